#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gmock/gmock.h>

#include <zp/Accounts.h>

#include "tests/CommonCrypt/Certificates/Keychain/Interposing.h"
#include "tests/support/FailingCalls.h"
#include "tests/support/Keychains.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"

using zp::test::Real;

namespace {
// With a card in the reader, the login keychain plays the token and the system's the dynamic keychain.
bool g_cardInserted = false;
}  // namespace

OSStatus SecKeychainCopyDomainSearchList(SecPreferencesDomain domain, CFArrayRef* keychains) {
    const bool staged = g_cardInserted && domain == kSecPreferencesDomainDynamic;
    return Real(SecKeychainCopyDomainSearchList)(staged ? kSecPreferencesDomainSystem : domain, keychains);
}

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
    if (!g_cardInserted || CFDictionaryGetValue(query, kSecAttrAccessGroup) != kSecAttrAccessGroupToken)
        return Real(SecItemCopyMatching)(query, result);
    auto_cfref<CFArrayRef> token;
    SecKeychainCopyDomainSearchList(kSecPreferencesDomainUser, token.receive());
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, kSecMatchSearchList};
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, token.get()};
    const auto_cfref<CFDictionaryRef> staged(CFDictionaryCreate(nullptr, keys, values, 4, nullptr, nullptr));
    return Real(SecItemCopyMatching)(staged.get(), result);
}

namespace zp::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

std::string NameOf(const CCertificate& certificate) {
    std::list<std::string> names;
    certificate.GetCNList(names);
    return names.empty() ? "" : names.front();
}

std::vector<std::string> NamesOf(const OwnedCertificates& certificates) {
    std::vector<std::string> names;
    for (const CCertificate* certificate : certificates.list)
        names.push_back(NameOf(*certificate));
    return names;
}

std::vector<std::string> Listed(CCertStore& store, long expectedResult) {
    OwnedCertificates found;
    EXPECT_EQ(store.Enumerate(CERT_TYPE_CLIENT, found.list), expectedResult);
    return NamesOf(found);
}

class MacCertStore : public testing::Test {
protected:
    void TearDown() override { g_cardInserted = false; }

    long Import(CCertStore& store, const Bytes& bundle, const std::string& password = "secret") {
        CCertificate* imported = nullptr;
        const long result = store.ImportPKCS12(bundle.size(), bundle.data(), password, "", imported);
        m_imported.reset(imported);
        return result;
    }

    LogCapture m_log;
    const std::string m_login = MakeHomeForKeychain();
    const TestCert m_root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert m_issuer = CertBuilder("CN=Issuer").Authority().SignedBy(m_root);
    const TestCert m_ann = CertBuilder("CN=Ann").SignedBy(m_issuer);
    const TestCert m_bob = CertBuilder("CN=Bob").SignedBy(m_issuer);
    long m_result = -1;
    CMacCertStore m_store{m_result, "", CERT_STORE_MAC};
    std::unique_ptr<CCertificate> m_imported;
};

TEST_F(MacCertStore, ABundleIsImportedListedUsedToSignAndDeleted) {
    ASSERT_EQ(m_result, 0);
    EXPECT_THAT(Listed(m_store, 0xFE20000E), IsEmpty());
    const std::string password = "gr\xC3\xBCn";
    ASSERT_EQ(Import(m_store, MakePkcs12(password, {&m_ann}, {&m_issuer}), password), 0);
    EXPECT_EQ(NameOf(*m_imported), "Ann");
    EXPECT_TRUE(m_store.FindCertInStore(m_issuer.Der(), CERT_TYPE_CA));

    OwnedCertificates listed;
    ASSERT_EQ(m_store.Enumerate(CERT_TYPE_CLIENT, listed.list), 0);
    ASSERT_THAT(NamesOf(listed), ElementsAre("Ann"));
    CCertificate& ann = *listed.list.front();
    EXPECT_EQ(ann.GetStoreType(), 4U);

    OwnedCertificates chain;
    AddToSystemKeychain(m_root);
    EXPECT_EQ(m_store.GetCertChain(&ann, chain.list), 0);
    EXPECT_THAT(NamesOf(chain), ElementsAre("Ann", "Issuer", "Root"));

    const Bytes data = ToBytes("handshake");
    uint8_t signature[72];
    uint32_t length = sizeof signature;
    ASSERT_EQ(
        ann.HashAndSignData(data.data(), data.size(), signature, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
        0);
    EXPECT_EQ(ann.VerifySignature(data.data(), data.size(), signature, length), 0);

    EXPECT_EQ(chain.list.front()->DeleteFromStore(), 0xFE210005);
    EXPECT_EQ(ann.DeleteFromStore(), 0);
    EXPECT_EQ(ann.DeleteFromStore(), 0xFE21000A);
    EXPECT_THAT(Listed(m_store, 0xFE20000E), IsEmpty());
    EXPECT_FALSE(m_store.FindCertInStore(m_ann.Der(), CERT_TYPE_CLIENT));
    EXPECT_TRUE(m_log.Has('W', "SecKeychainSearchCopyNext"));
    EXPECT_THAT(m_log.Text(), testing::Not(testing::HasSubstr(password)));

    EXPECT_EQ(m_store.ImportCertificate(m_ann.Der(), "", CERT_TYPE_CLIENT, nullptr), 0);
    EXPECT_THAT(Listed(m_store, 0), ElementsAre("Ann")) << "the key has stayed";
}

TEST_F(MacCertStore, AnImportHandsOutTheBundlesLastIdentity) {
    ASSERT_EQ(Import(m_store, MakePkcs12("secret", {}, {&m_issuer})), 0);
    EXPECT_FALSE(m_imported);
    ASSERT_EQ(Import(m_store, MakePkcs12("secret", {&m_ann, &m_bob}, {&m_issuer})), 0);
    EXPECT_EQ(NameOf(*m_imported), "Bob");
    EXPECT_THAT(Listed(m_store, 0), UnorderedElementsAre("Ann", "Bob"));
}

TEST_F(MacCertStore, AnImportThatCannotBeMadeSaysWhy) {
    const Bytes bundle = MakePkcs12("secret", {&m_ann});
    CMacCertStore card(m_result, "", CERT_STORE_MAC_SCARD);
    CMacCertStore stranger(m_result, "../no such user", CERT_STORE_MAC);
    EXPECT_EQ(Import(m_store, {}), 0xFE200002);
    EXPECT_EQ(Import(m_store, bundle, "guess"), 0xFE200010);
    EXPECT_EQ(Import(card, bundle), 0xFE200009);
    EXPECT_EQ(Import(stranger, bundle), 0xFE200005);
    EXPECT_EQ(m_store.ImportCertificate(ToBytes("junk"), "", CERT_TYPE_CA, nullptr), 0xFE21000A);
    EXPECT_FALSE(std::filesystem::exists(m_login));
}

TEST_F(MacCertStore, ImportingARootDoesNotMakeItTrusted) {
    CMacCertStore system(m_result, FindAccount(geteuid())->name, CERT_STORE_MAC_SYSTEM);
    for (CMacCertStore* store : {&m_store, &system}) {
        EXPECT_EQ(store->ImportCertificate(m_root.Der(), "", CERT_TYPE_SELF_SIGNED, nullptr), 0);
        EXPECT_EQ(Import(*store, MakePkcs12("secret", {&m_root}, {&m_issuer})), 0);
        EXPECT_TRUE(store->FindCertInStore(m_root.Der(), CERT_TYPE_SELF_SIGNED));

        const Bytes der = m_ann.Der();
        uint32_t reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(der.size(), der.data(), CERT_CONTEXT_CODE_SIGNING, nullptr,
                                                 reasons, {}, false),
                  0);
        EXPECT_EQ(reasons, 0x30U) << "an untrusted source, and no code signer";
    }
}

TEST_F(MacCertStore, ALoginKeychainLinkedToTheSystemsTakesNoImport) {
    std::filesystem::create_directories(SystemKeychain());
    std::filesystem::create_directories(std::filesystem::path(m_login).parent_path());
    std::filesystem::create_directory_symlink(SystemKeychain(), m_login);
    EXPECT_EQ(m_store.ImportCertificate(m_root.Der(), "", CERT_TYPE_SELF_SIGNED, nullptr), 0xFE20000B);
    EXPECT_EQ(Import(m_store, MakePkcs12("secret", {&m_root})), 0xFE200010);
    EXPECT_TRUE(std::filesystem::is_empty(SystemKeychain()));
}

TEST_F(MacCertStore, EachTypeListsItsOwnKeychainsAndATokenComesFirst) {
    ASSERT_EQ(Import(m_store, MakePkcs12("secret", {&m_bob})), 0);
    for (const auto& [name, identity] : {std::pair{"/a", &m_ann}, std::pair{"/b", &m_bob}}) {
        WriteFile(SystemKeychain() + name + ".pem", identity->Pem());
        WriteFile(SystemKeychain() + name + ".key", identity->KeyPem());
    }
    CMacCertStore system(m_result, "", CERT_STORE_MAC_SYSTEM);
    CMacCertStore card(m_result, "", CERT_STORE_MAC_SCARD);
    CMacCertStore other(m_result, "", CERT_STORE_FILE_MACHINE);
    EXPECT_THAT(Listed(m_store, 0), ElementsAre("Bob"));
    EXPECT_THAT(Listed(system, 0), ElementsAre("Ann", "Bob"));
    EXPECT_THAT(Listed(card, 0xFE20000E), IsEmpty());
    EXPECT_THAT(Listed(other, 0xFE200002), IsEmpty());

    g_cardInserted = true;
    OwnedCertificates onCard;
    ASSERT_EQ(card.Enumerate(CERT_TYPE_CLIENT, onCard.list), 0);
    ASSERT_THAT(NamesOf(onCard), ElementsAre("Bob", "Ann"));
    bool fromSmartcard = false;
    EXPECT_EQ(onCard.list.front()->FromSmartcard(fromSmartcard), 0);
    EXPECT_TRUE(fromSmartcard);
}

TEST_F(MacCertStore, VerificationCertificatesServeUntilTheyAreCleared) {
    AddToSystemKeychain(m_root);
    const auto verify = [&, der = m_ann.Der()] {
        uint32_t reasons = 0;
        EXPECT_EQ(m_store.VerifyServerCertificate(der.size(), der.data(), CERT_CONTEXT_TLS_SERVER, "ann",
                                                  reasons, {}, false),
                  0);
        return reasons;
    };
    for (const Bytes& der : {ToBytes("junk"), m_issuer.Der()})
        EXPECT_EQ(m_store.AddVerificationCertificate(der.size(), der.data()), 0);
    EXPECT_EQ(verify(), 0U);
    EXPECT_TRUE(m_log.Has('W', "CMacCertificate::AddVerificationCert"));
    EXPECT_EQ(m_store.ClearVerificationCertificates(), 0);
    EXPECT_EQ(verify(), 0x10U);
}

TEST_F(MacCertStore, ACertificateThatCannotBeReadShowsInWhatTheSearchesLog) {
    ASSERT_EQ(Import(m_store, MakePkcs12("secret", {&m_ann})), 0);
    const auto readOfTheCertificate = [](const std::vector<MadeCall>& calls) {
        return FindCall(calls, SystemCall::Read, {}, FindCall(calls, SystemCall::OpenAt, ".pem"));
    };
    const auto find = [&] { return m_store.FindCertInStore(m_ann.Der(), CERT_TYPE_CLIENT); };
    OwnedCertificates listed;
    const auto list = [&] { return m_store.Enumerate(CERT_TYPE_CLIENT, listed.list); };

    size_t position = readOfTheCertificate(CallsOf(find));
    {
        const FailingCalls failing(position, Fault::InputOutput);
        EXPECT_FALSE(find());
    }
    EXPECT_TRUE(m_log.Has('W', "Invoked Function: SecKeychainSearchCopyNext\nReturn Code: -36 "));

    position = readOfTheCertificate(CallsOf(list));
    CCertStore::FreeCertList(listed.list);
    {
        const FailingCalls failing(position, Fault::InputOutput);
        EXPECT_EQ(list(), 0xFE20000E);
    }
    EXPECT_THAT(listed.list, IsEmpty());
    EXPECT_TRUE(m_log.Has('E', "SecItemCopyMatching returned no results (ret = -36)"));
}

}  // namespace
}  // namespace zp::test
