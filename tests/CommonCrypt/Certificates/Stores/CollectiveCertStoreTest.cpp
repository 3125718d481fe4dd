/*
 * Tests the one collective store that all holders in the process share and that passes each
 * request on to file and keychain stores. AcquireStore fills a holder and sets which stores serve
 * a context; a verification then names a context and is answered by the stores set for it. Stores,
 * presented issuers and pins belong to the shared instance and not to a holder, so they last until
 * the last holder lets go. Most tests therefore acquire first and then follow how one call changes
 * the next. A static lock guards the instance and can be kept by a caller who borrows a member
 * store.
 */
#include <malloc.h>

#include <future>

#include <openssl/provider.h>

#include "tests/CommonCrypt/Certificates/Stores/StoreFixture.h"
#include "tests/support/EmptyProvider.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/Keychains.h"
#include "tests/support/ObfuscationManager.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Holder = CInstanceSmartPtr<CCollectiveCertStore>;

constexpr uint32_t kFiles = CERT_STORE_FILE_MACHINE;
constexpr uint32_t kKeychain = CERT_STORE_MAC_SYSTEM;
// What comes back when the stores that were asked do not trust the root; 0x10 is also the reason
// for an unknown root in ChainTable.
constexpr Verdict kUntrusted{0xFE21002A, 0x10};

// The holder may be empty or already filled; in the second case the call sets the stores of the
// given context on the instance that exists.
long Acquire(Holder& holder, uint32_t storeMask, eCertContextID context = CERT_CONTEXT_TLS_SERVER) {
    return CCollectiveCertStore::AcquireStore(holder, storeMask, OwnName(), context);
}

// Only the machine's file store trusts the authority.
class CollectiveCertStore : public StoreFixture {
protected:
    // With the issuer in the file as well, m_server can be verified without presenting anything.
    // The keychain gets nothing here, so a verdict tells which store was asked.
    CollectiveCertStore() { WriteFile(MachineStorePath("ca/ours.pem"), m_root.Pem() + m_issuer.Pem()); }

    Holder m_store;
};

TEST_F(CollectiveCertStore, LivesAsLongAsItsHolders) {
    EXPECT_EQ(Acquire(m_store, CERT_STORE_NSS), 0xFE200014);
    EXPECT_EQ(CCollectiveCertStore::AcquireStore(m_store, CERT_STORE_FILE_USER, "../x", CERT_CONTEXT_ANY),
              0xFE200014);
    // Refused requests, for an unsupported store or for a name that is a path, leave the holder
    // empty.
    EXPECT_FALSE(m_store);

    ASSERT_EQ(Acquire(m_store, kFiles), 0);
    // Here the holder being filled has the only reference, so the instance must survive the
    // exchange.
    ASSERT_EQ(Acquire(m_store, kFiles), 0) << "into the only holder";
    Holder second;
    // A refusal must not harm the instance that m_store still holds.
    EXPECT_EQ(Acquire(second, CERT_STORE_NSS), 0xFE200014);
    ASSERT_EQ(Acquire(second, kKeychain, CERT_CONTEXT_CODE_SIGNING), 0);
    EXPECT_EQ(second.get(), m_store.get());
    m_store.reset(nullptr);
    // The files were acquired through the first holder, which is gone, yet they still serve the
    // TLS context.
    EXPECT_EQ(Verify(*second, m_server), kTrusted);

    // Ends the instance. The next one knows just the code signing context, so a TLS verification
    // finds no store at all.
    second.reset(nullptr);
    ASSERT_EQ(Acquire(m_store, kKeychain, CERT_CONTEXT_CODE_SIGNING), 0);
    EXPECT_FALSE(m_store->haveStore(kFiles));
    EXPECT_EQ(Verify(*m_store, m_server), (Verdict{0xFE210009, 0}));
    EXPECT_TRUE(m_log.Has('E', "No store type defined for context ID 1"));
}

TEST_F(CollectiveCertStore, AStaticHolderIsReleasedSafelyAtExit) {
    // The holder is released when the process ends, so the test needs a process of its own to end;
    // the allocator setting stays in there too.
    InFreshProcess([&] {
        // Without this, freed memory often still reads as it did.
        mallopt(M_PERTURB, 0xA5);
        // Constructed before the first AcquireStore, and statics are destroyed in reverse order.
        // Function statics first created inside that call are therefore gone when this holder lets
        // go, and the release must not depend on them.
        static Holder holder;
        for (const auto context : {CERT_CONTEXT_ANY, CERT_CONTEXT_TLS_SERVER, CERT_CONTEXT_CODE_SIGNING})
            ASSERT_EQ(Acquire(holder, kKeychain | kFiles, context), 0);
        EXPECT_EQ(Present(*holder, m_issuer), 0);
    });
}

// A context without stores of its own falls back on those of CERT_CONTEXT_ANY, but that context
// cannot itself be named in a verification.
TEST_F(CollectiveCertStore, OnlyTheStoresOfTheContextAreAsked) {
    ASSERT_EQ(Acquire(m_store, kFiles, CERT_CONTEXT_ANY), 0);
    EXPECT_EQ(Verify(*m_store, m_server), kTrusted);
    EXPECT_EQ(Verify(*m_store, m_server, CERT_CONTEXT_ANY), (Verdict{0xFE210002, 0}));

    // Gives the TLS context its own store, which is now asked instead of the files and does not
    // know the root. The IPsec context has none and still falls back on the files.
    ASSERT_EQ(Acquire(m_store, kKeychain), 0);
    EXPECT_EQ(Verify(*m_store, m_server), kUntrusted);
    EXPECT_EQ(Verify(*m_store, m_server, CERT_CONTEXT_IPSEC_SERVER), kTrusted);

    ASSERT_EQ(Acquire(m_store, kKeychain | kFiles), 0);
    EXPECT_TRUE(m_log.Has('I', "Changing cert stores for context ID 1 from 0x2000 to 0x2800"));
    EXPECT_EQ(Verify(*m_store, m_server), kTrusted) << "one store's trust is enough";
}

TEST_F(CollectiveCertStore, ScreensTheLeafBeforeAskingAnyStore) {
    ASSERT_EQ(Acquire(m_store, kFiles, CERT_CONTEXT_ANY), 0);
    // Passes false as the last argument, so the verification stops at the first fault and returns
    // its own code. The issuer is trusted, which leaves just the leaf to object to.
    const auto first = [&](const CertBuilder& builder, const char* name = kServer) {
        return Verify(*m_store, builder.SignedBy(m_issuer), CERT_CONTEXT_IPSEC_SERVER, name, false);
    };
    // Wrong in its dates and its purpose, and in its name too when asked for "other.example". The
    // checks run in the order name, dates, purpose: each correction brings out the next fault.
    const CertBuilder hopeless =
        ServerCert().Valid(-2 * kDay, -kDay).Extension("extendedKeyUsage", "clientAuth");
    EXPECT_EQ(first(hopeless, "other.example"), (Verdict{0xFE210013, 0x2}));
    EXPECT_EQ(first(hopeless), (Verdict{0xFE21002D, 0x4}));
    EXPECT_EQ(first(ServerCert().Valid(kDay, 2 * kDay)), (Verdict{0xFE21002E, 0x8}));
    EXPECT_EQ(first(ServerCert().Extension("extendedKeyUsage", "clientAuth")), (Verdict{0xFE210028, 0x20}));
    EXPECT_EQ(first(ServerCert(), nullptr), (Verdict{0xFE200002, 0}));
    // The length of 20 counts the zero byte within the name: 3 for "CN=", 11, 1 and 5. Without it
    // the string would end at "vpn.example". Such a name is refused with a code of its own and not
    // as a mismatch.
    EXPECT_EQ(first(CertBuilder(std::string("CN=vpn.example\0.evil", 20))), (Verdict{0xFE210021, 0}));
    // Without the false, all the faults are gathered: 0x2, 0x4 and 0x20 make 0x26, and the code is
    // the common 0xFE21002A.
    EXPECT_EQ(Verify(*m_store, hopeless.SignedBy(m_issuer), CERT_CONTEXT_IPSEC_SERVER, "other.example"),
              (Verdict{0xFE21002A, 0x26}));

    // Starts at zero, so the 0x100 below must come from the call, which sets a reason even for
    // data that cannot be parsed.
    uint32_t reasons = 0;
    const Bytes rubbish = ToBytes("rubbish");
    EXPECT_EQ(m_store->VerifyServerCertificate(rubbish.size(), rubbish.data(), CERT_CONTEXT_TLS_SERVER,
                                               kServer, reasons, kAnyRevocation, true),
              0xFE21000A);
    EXPECT_EQ(reasons, 0x100U);
    EXPECT_EQ(m_store->AddVerificationCertificate(rubbish.size(), rubbish.data()), 0xFE21000A);
}

// The pin names the issuer. A bad signature and a chain without the issuer both fail and leave the
// pin in force; m_server passes and uses it up, after which the same unpinned certificate is
// accepted.
TEST_F(CollectiveCertStore, PinsAreSpentOnlyByAVerificationThatPassedThem) {
    AddToSystemKeychain(m_root);
    // Signed by the root directly, so its chain is good but does not contain the pinned issuer.
    const TestCert unpinned = ServerCert().SignedBy(m_root);
    const TestCert forged = ServerCert().SignedBy(CertBuilder("CN=Issuer").Authority().SelfSigned());
    for (const uint32_t storeMask : {kFiles, kKeychain}) {
        SCOPED_TRACE(storeMask);
        ASSERT_EQ(Acquire(m_store, storeMask), 0);
        // The keychain holds only the root, so the issuer has to be handed over for m_server to
        // verify there.
        Present(*m_store, m_issuer);
        m_store->SetCertificatePinList({OpenSSLPin(m_issuer)});
        // Compares no exact code, because the file and keychain stores report a bad signature
        // differently.
        EXPECT_NE(Verify(*m_store, forged).code, 0);
        EXPECT_EQ(Verify(*m_store, unpinned), (Verdict{0xFE21003A, 0x20000}));
        EXPECT_EQ(Verify(*m_store, m_server), kTrusted);
        EXPECT_EQ(Verify(*m_store, unpinned), kTrusted);
    }

    // Pins do not apply to code signing: the certificate that lacks the pinned issuer passes at
    // once.
    ASSERT_EQ(Acquire(m_store, kFiles, CERT_CONTEXT_CODE_SIGNING), 0);
    m_store->SetCertificatePinList({OpenSSLPin(m_issuer)});
    EXPECT_EQ(Verify(*m_store, unpinned, CERT_CONTEXT_CODE_SIGNING), kTrusted);
}

// The files know the issuer and the root, the keychain knows neither, and the longer of the two
// chains is returned. An incomplete chain is no error: the call returns 0 even when it gives the
// leaf alone.
TEST_F(CollectiveCertStore, GivesTheLongestChainAndTakesNoRootForIt) {
    ASSERT_EQ(Acquire(m_store, kKeychain | kFiles), 0);
    const auto chainOf = [&](const TestCert& leaf) {
        const Bytes der = leaf.Der();
        OwnedCertificates opened;
        // emplace_back returns a reference to the new null element, so the opened certificate
        // lands directly in the list that owns it.
        EXPECT_EQ(m_store->OpenCertificate(der.size(), der.data(), opened.list.emplace_back()), 0);
        std::list<CCertificate*> chain;
        EXPECT_EQ(m_store->GetCertChain(opened.list.front(), chain), 0);
        return TakeNames(chain);
    };
    EXPECT_THAT(chainOf(m_server), ElementsAre("Gateway", "Issuer", "Root"));

    const TestCert stranger = CertBuilder("CN=Stranger").Authority().SelfSigned();
    const TestCert middle = CertBuilder("CN=Middle").Authority().SignedBy(stranger);
    // A presented root is accepted without an error but is not used, so the chain stops at
    // "Middle". After clearing, "Middle" is gone as well.
    EXPECT_EQ(Present(*m_store, stranger), 0);
    EXPECT_EQ(Present(*m_store, middle), 0);
    EXPECT_THAT(chainOf(ServerCert().SignedBy(middle)), ElementsAre("Gateway", "Middle"));
    EXPECT_EQ(m_store->ClearVerificationCertificates(), 0);
    EXPECT_THAT(chainOf(ServerCert().SignedBy(middle)), ElementsAre("Gateway"));
}

// The authority, the root and the certificate with the Edwards key lie in the client directory too
// but are left out, so the place alone does not make a client certificate.
TEST_F(CollectiveCertStore, ListsOnlyTheTypeAskedFor) {
    InstallClient("authority", m_issuer);
    InstallClient("client", CertBuilder("CN=client").SignedBy(m_issuer));
    InstallClient("edwards", WithEdwardsKey(CertBuilder("CN=edwards")));
    InstallClient("root", m_root);
    WriteFile(MachineStorePath("server/gateway.pem"), m_server.Pem());
    ASSERT_EQ(Acquire(m_store, kKeychain | kFiles), 0);
    EXPECT_THAT(Listed(*m_store), ElementsAre("client"));
    EXPECT_THAT(Listed(*m_store, CERT_TYPE_SERVER), ElementsAre("Gateway"));
}

TEST_F(CollectiveCertStore, FipsModeDropsWeakCertificatesFromAList) {
    // FIPS mode and the provider registered for it apply to the whole process and would reach the
    // tests that follow.
    InFreshProcess([&] {
        InstallClient("strong", CertBuilder("CN=strong").SignedBy(m_issuer));
        InstallClient("weak", CertBuilder("CN=weak").Rsa(1024).SignedBy(m_issuer));
        ASSERT_EQ(Acquire(m_store, kFiles), 0);
        std::list<CCertificate*> listed;
        EXPECT_EQ(m_store->Enumerate(CERT_TYPE_CLIENT, listed), 0);
        EXPECT_EQ(listed.size(), 2U);

        // Stands in for a real FIPS module under the name "fips", and must be registered before
        // EnableFips looks for it.
        ASSERT_EQ(OSSL_PROVIDER_add_builtin(nullptr, "fips", StartEmptyProvider), 1);
        ASSERT_EQ(CFipsVerifier().EnableFips(), 0);
        // Works on the list it is given: "weak", with its 1024-bit key, is taken out, and "strong"
        // stays.
        EXPECT_EQ(CCollectiveCertStore::filterFIPS(listed), 0);
        EXPECT_THAT(TakeNames(listed), ElementsAre("strong"));
    });
}

TEST_F(CollectiveCertStore, ABundleIsImportedListedUsedToSignAndDeleted) {
    MakeHomeForKeychain();
    const ObfuscationManager manager;
    const TestCert alice = CertBuilder("CN=alice").SignedBy(m_issuer);
    const Bytes bundle = MakePkcs12("sesame", {&alice}, {&m_issuer, &m_root});
    constexpr uint32_t kUsers = CERT_STORE_MAC | CERT_STORE_FILE_USER;
    ASSERT_EQ(Acquire(m_store, kUsers | kKeychain), 0);

    // One null element to start with, which the import fills through front().
    std::list<CCertificate*> imported(1);
    const auto import = [&](const char* password, uint32_t storeMask) {
        return m_store->ImportPKCS12(bundle.size(), bundle.data(), password, "", imported.front(), storeMask);
    };
    EXPECT_EQ(import("wrong", kUsers), 0xFEB3000A);
    // One store that cannot take the import spoils the whole request: nothing appears in the
    // user's files either, although the mask names them.
    EXPECT_EQ(import("sesame", kKeychain | CERT_STORE_FILE_USER), 0xFE200010);
    EXPECT_THAT(Listed(*m_store), IsEmpty());
    ASSERT_EQ(import("sesame", kUsers), 0);
    EXPECT_THAT(TakeNames(imported), ElementsAre("alice"));
    // Of the two authorities in the bundle, the intermediate is stored and the root is not.
    EXPECT_TRUE(m_store->FindCertInStore(m_issuer.Der(), CERT_TYPE_CA));
    EXPECT_FALSE(m_store->FindCertInStore(m_root.Der(), CERT_TYPE_CA));

    // All fields are empty, so every client certificate fits, and a size of 1 shows that alice is
    // not offered twice.
    const CERT_ENTRY anything{};
    OwnedCertificates selection;
    ASSERT_EQ(m_store->GetCertificates(&anything, nullptr, selection.list), 0);
    ASSERT_EQ(selection.list.size(), 1U);
    const Bytes data = ToBytes("to be signed");
    Bytes signature;
    // Signs with the certificate taken from the store, which works only if its private key was
    // imported too. The signature is then checked with the original alice, so both must belong to
    // the same key pair.
    const auto sign = [&](uint8_t* buffer, uint32_t& length) {
        return selection.list.front()->HashAndSignData(data.data(), data.size(), buffer, length,
                                                       HASH_ALG_SHA256, RSA_PADDING_PKCS1);
    };
    ASSERT_EQ(FetchSized(signature, 0xFE210006, sign), 0);
    EXPECT_EQ(Opened(alice)->VerifySignature(data.data(), data.size(), signature.data(), signature.size()),
              0);

    const std::string thumbprint = OpenSSLFingerprint(alice, "sha1");
    // Gives the same code as for a certificate that is already gone, and alice is still there for
    // the next call to delete.
    EXPECT_EQ(m_store->DeleteCertificate(thumbprint, kKeychain | CERT_STORE_FILE_USER, ""), 0xFE200015);
    EXPECT_EQ(m_store->DeleteCertificate(thumbprint, kUsers, ""), 0);
    EXPECT_THAT(Listed(*m_store), IsEmpty());
    EXPECT_EQ(m_store->DeleteCertificate(thumbprint, kUsers, ""), 0xFE200015);
}

TEST_F(CollectiveCertStore, AnImportedRootIsFoundButNotTrusted) {
    MakeHomeForKeychain();
    ASSERT_EQ(Acquire(m_store, CERT_STORE_MAC), 0);
    const Bytes root = m_root.Der();
    EXPECT_EQ(m_store->ImportCertificate({}, "", CERT_TYPE_CA, nullptr), 0xFE200002);
    // The machine's files were not acquired here, so they cannot be named as the target.
    EXPECT_EQ(m_store->ImportCertificate(root, "", kFiles, CERT_TYPE_CA, nullptr), 0xFE200010);
    EXPECT_EQ(m_store->ImportCertificate(root, "", CERT_TYPE_CA, nullptr), 0);
    EXPECT_TRUE(m_store->FindCertInStore(root, CERT_TYPE_CA));
    EXPECT_FALSE(m_store->FindCertInStore(root, kFiles, CERT_TYPE_CA));
    // The leaf is signed by the root itself, so nothing is missing from the chain. What fails is
    // trust, which an import does not grant.
    EXPECT_EQ(Verify(*m_store, ServerCert().SignedBy(m_root)), kUntrusted);
}

bool OthersCanLock() {
    CManualLock& lock = CCollectiveCertStore::getLock();
    // Tries from another thread, because the holder of a lock may be allowed to take it again.
    // launch::async forces that thread; a deferred task would run in the caller at get(). A lock
    // that was obtained is given back at once.
    return std::async(std::launch::async, [&] { return lock.TryLock() && lock.Unlock() == 0; }).get();
}

TEST_F(CollectiveCertStore, ALentMemberKeepsOtherThreadsOut) {
    ASSERT_EQ(Acquire(m_store, kFiles), 0);
    CCertStore* member = nullptr;
    CCertStore* second = nullptr;
    // No keychain store was acquired, and a failed loan must not keep the lock.
    EXPECT_EQ(m_store->GetCertStoreWithCollectiveLock(kKeychain, member), 0xFE20000E);
    EXPECT_TRUE(OthersCanLock());
    ASSERT_EQ(m_store->GetCertStoreWithCollectiveLock(kFiles, member), 0);
    // While a member is out, a second loan is refused even to the same thread.
    EXPECT_EQ(m_store->GetCertStoreWithCollectiveLock(kFiles, second), 0xFE200016);
    // Only the lent pointer ends the loan. Any other is refused and the lock stays taken, and the
    // same pointer is refused once it has been returned.
    EXPECT_EQ(m_store->ReleaseCollectiveLock(m_store.get()), 0xFE200002);
    EXPECT_FALSE(OthersCanLock());
    EXPECT_EQ(m_store->ReleaseCollectiveLock(member), 0);
    EXPECT_EQ(m_store->ReleaseCollectiveLock(member), 0xFE200002);
    EXPECT_TRUE(OthersCanLock());

    ASSERT_EQ(m_store->GetCertStoreWithCollectiveLock(kFiles, member), 0);
    // Dropping the last holder during a loan must free the lock as well, or other threads would be
    // shut out for good. member must not be used after this.
    m_store.reset(nullptr);
    EXPECT_TRUE(OthersCanLock());
}

}  // namespace
}  // namespace zp::test
