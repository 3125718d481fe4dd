/*
 * Checks which client certificates a file store selects for a filter or an issuer list, which one
 * it opens, and how status codes, reason bits and texts are converted. The selection tests share a
 * fixture with four certificates of different usages and issuers; Select and Open query its store
 * and reduce the answer to a code and names. The store is a member and so is built before the
 * constructor body writes the files, which means it has to read them when queried. The reason
 * tests need no store and call static functions of CCertStore.
 */
#include <cstring>

#include "tests/CommonCrypt/Certificates/Stores/StoreFixture.h"
#include "vpn/CommonCrypt/Certificates/CertNameList.h"
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"

namespace zp::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Lists "bare", "signer", "encrypter" and "outsider", in that order.
class CertSelection : public StoreFixture {
protected:
    CertSelection() {
        // Returns an unsigned builder, so that each caller picks the signer: m_issuer for "signer"
        // and "encrypter", the certificate itself for "outsider".
        const auto withUsages = [](const char* subject, const char* usage, const char* purpose) {
            return CertBuilder(subject).Extension("keyUsage", usage).Extension("extendedKeyUsage", purpose);
        };
        // Lets a chain go on from a client certificate to its issuer, which in turn names the root
        // as its own issuer.
        WriteFile(MachineStorePath("ca/issuer.pem"), m_issuer.Pem());
        InstallClient("1", m_bare);
        InstallClient("2",
                      withUsages("CN=signer/OU=Sales", "digitalSignature", "clientAuth").SignedBy(m_issuer));
        InstallClient("3", withUsages("CN=encrypter", "keyEncipherment", "clientAuth").SignedBy(m_issuer));
        InstallClient("4", withUsages("CN=outsider", "digitalSignature", "emailProtection").SelfSigned());
    }

    Names Select(const CERT_ENTRY* filter, const CCertNameList* issuers = nullptr, long expected = 0) {
        std::list<CCertificate*> selection;
        EXPECT_EQ(m_store.GetCertificates(filter, issuers, selection), expected);
        return TakeNames(selection);
    }

    // Key is a filter pointer, with no further argument, or a thumbprint string followed by its
    // hash algorithm, so one helper reaches both forms of OpenCertificate.
    template <typename Key, typename... Algorithm>
    std::pair<long, Names> Open(const Key& key, Algorithm... algorithm) {
        CCertificate* certificate = nullptr;
        const long result = m_store.OpenCertificate(key, certificate, algorithm...);
        // Holds one element or none, so a null pointer never reaches TakeNames and a failed call
        // gives an empty list of names.
        std::list<CCertificate*> opened(certificate ? 1 : 0, certificate);
        return {result, TakeNames(opened)};
    }

    const TestCert m_bare = CertBuilder("CN=bare").SignedBy(m_issuer);
    // Has to stay above m_store: members are initialised in order of declaration, and the store's
    // constructor is given this one.
    long m_result = -1;
    CFileCertStore m_store{m_result, "", CERT_STORE_FILE_MACHINE};
    CERT_ENTRY m_filter{};
};

// Full matches come out in reverse order of installation, and those without the extension follow
// in that order. With the key usage rule, 4 and 2 match and 1 and 5 have no extension, which gives
// 4, 2, 1, 5.
TEST_F(CertSelection, FullMatchesComeFirstAndThoseWithoutTheExtensionLast) {
    // A null filter is refused when there is no issuer list either, whereas an empty filter
    // matches everything.
    EXPECT_THAT(Select(nullptr, nullptr, 0xFE200002), IsEmpty());
    EXPECT_THAT(Select(&m_filter), ElementsAre("outsider", "encrypter", "signer", "bare"));

    // Drops "outsider", whose purpose is emailProtection. "bare" names no purpose at all and stays
    // until dropWithoutEKU is set.
    std::strcpy(m_filter.extKeyUsageRule, "clientAuth");
    EXPECT_THAT(Select(&m_filter), ElementsAre("encrypter", "signer", "bare"));
    EXPECT_TRUE(m_log.Has('I', "does not contain the required EKU extension"));
    m_filter.dropWithoutEKU = true;
    EXPECT_THAT(Select(&m_filter), ElementsAre("encrypter", "signer"));

    m_filter = {};
    std::strcpy(m_filter.keyUsageRule, "8");
    // A second certificate without the extension is needed to show the order among those at the
    // end.
    InstallClient("5", CertBuilder("CN=last").SignedBy(m_issuer));
    EXPECT_THAT(Select(&m_filter), ElementsAre("outsider", "signer", "bare", "last"));
    m_filter.dropWithoutKU = true;
    EXPECT_THAT(Select(&m_filter), ElementsAre("outsider", "signer"));
    EXPECT_TRUE(m_log.Has('I', "does not have KU extension. Certificate details:\n Store: PEM File Machine"));
}

TEST_F(CertSelection, AnEmptySelectionHasTheCodeOfTheLastCheck) {
    std::strcpy(m_filter.distNameRule, "OU=Sales");
    EXPECT_THAT(Select(&m_filter), ElementsAre("signer"));
    // Both rules must hold for the same certificate: "signer" has the unit but not this name, and
    // "bare" the reverse.
    std::strcpy(m_filter.commonName, "bare");
    EXPECT_THAT(Select(&m_filter, nullptr, 0xFE210018), IsEmpty());

    m_filter = {};
    // Fills the field to its last byte and leaves no terminating zero, so a comparison has to stop
    // at the field's size. Select then returns 0 with an empty list while Open fails for the same
    // filter, so a caller of GetCertificates must look at the list as well as the code.
    std::memset(m_filter.commonName, 'x', sizeof m_filter.commonName);
    EXPECT_THAT(Select(&m_filter), IsEmpty());
    EXPECT_EQ(Open(&m_filter), std::pair(0xFE20000EL, Names{}));
}

TEST_F(CertSelection, AnyIssuerInTheChainWillDo) {
    CCertNameList issuers(m_result);
    // An empty issuer list matches nothing, unlike a null one, which sets no condition.
    EXPECT_THAT(Select(nullptr, &issuers, 0xFE20000E), IsEmpty());
    // The root signed none of the client certificates directly, so a match shows that the names
    // further up the chain are compared too. "outsider" signed itself and never leads there.
    issuers.AddName(new CCertDistName(m_result, X509_get_subject_name(m_root.x509.get())));
    EXPECT_THAT(Select(nullptr, &issuers), ElementsAre("encrypter", "signer", "bare"));

    // When no chain can be had, the issuer condition is waived instead of failing: even "outsider"
    // is selected, and the result is 0.
    struct Chainless : CFileCertStore {
        using CFileCertStore::CFileCertStore;
        long GetCertChain(CCertificate* /*leaf*/, std::list<CCertificate*>& /*chain*/) override {
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
    } chainless(m_result, "", CERT_STORE_FILE_MACHINE);
    std::list<CCertificate*> selection;
    EXPECT_EQ(chainless.GetCertificates(nullptr, &issuers, selection), 0);
    EXPECT_THAT(TakeNames(selection), ElementsAre("outsider", "encrypter", "signer", "bare"));
}

TEST_F(CertSelection, OpensByEntryAndByThumbprint) {
    const std::pair<long, Names> found{0, {"bare"}};
    const std::pair<long, Names> absent{0xFE20000E, {}};
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(Opened(m_bare)->GetEntry(entry), 0);
    // The MallocPtr is a temporary that ends with this statement, so entry must not be used after
    // it.
    m_filter.hash = MallocPtr<CERT_ENTRY>(entry)->hash;
    EXPECT_EQ(Open(&m_filter), found);
    // The hash still belongs to "bare" but the subject to "signer", and both must fit the same
    // certificate.
    std::strcpy(m_filter.subject, "CN=signer, OU=Sales");
    EXPECT_EQ(Open(&m_filter), absent);

    const std::string sha512 = OpenSSLFingerprint(m_bare, "sha512");
    EXPECT_EQ(Open(OpenSSLFingerprint(m_bare, "sha1"), HASH_ALG_SHA1), found);
    // A SHA-512 thumbprint has 64 bytes. One digit too many makes no whole byte and is ignored,
    // two make a 65th byte and are refused, and the first 20 bytes alone are well formed but match
    // nothing.
    EXPECT_EQ(Open(sha512 + "0", HASH_ALG_SHA512), found);
    EXPECT_EQ(Open(sha512.substr(0, 40), HASH_ALG_SHA512), absent);
    EXPECT_EQ(Open(sha512 + "00", HASH_ALG_SHA512).first, 0xFE200002);
    EXPECT_EQ(Open(std::string(), HASH_ALG_SHA1).first, 0xFE200002);
    EXPECT_EQ(Open(std::string("xy"), HASH_ALG_SHA1).first, 0xFE000002);
}

TEST(ConfirmReasons, TheGravestReasonMakesTheCode) {
    // Each reason is added to all the milder ones.
    const Verdict ladder[] = {
        {0, 0},
        {0xFE210029, 0x1000200},
        {0xFE21002A, 0x14},
        {0xFE21003A, 0x20000},
        {0xFE210036, 0x80},
        {0xFE210039, 0x10000},
        {0xFE210038, 0x8000},
        {0xFE210037, 0x4000},
        {0xFE210033, 0x1000},
        {0xFE21002F, 0x400},
        {0xFE210034, 0x2000},
        {0xFE21000F, 0x40},
        {0xFE21001F, 0x100},
    };
    // Keeps the bits of the rungs already passed, so each step shows that the new reason outranks
    // them. After the third rung it is 0x1000214 and gives 0xFE21002A; the fourth makes it
    // 0x1020214, and the code becomes 0xFE21003A. The order of the rows therefore matters.
    uint32_t reasons = 0;
    for (const Verdict& rung : ladder) {
        reasons |= rung.reasons;
        EXPECT_EQ(CCertStore::GetStatusCodeFromConfirmReasons(reasons), rung.code);
    }
}

TEST(ConfirmReasons, ACodeWithoutAReasonIsUnspecified) {
    const LogCapture log;
    for (const Verdict& row : {kTrusted,
                               {0xFE21000F, 0x40},
                               {0xFE21001B, 0x10},
                               {0xFE210027, 0x2},
                               {0xFE210017, 0x20},
                               {0xFE21003C, 0x400000},
                               {0xFE21003F, 0x80000}})
        EXPECT_EQ(CCertStore::GetConfirmReasonFromStatusCode(row.code), row.reasons);
    // Must come before the next call, which does write to the log.
    EXPECT_THAT(log.Lines(), IsEmpty());
    // The two conversions are not inverses: reason 0x400 gives this code in the ladder above, but
    // the code gives back 0x1.
    EXPECT_EQ(CCertStore::GetConfirmReasonFromStatusCode(0xFE21002F), 0x1U);
    EXPECT_TRUE(log.Has('I', "unhandled status code conversion"));
}

TEST(ConfirmReasons, TheTextsEndAtABitThatHasNone) {
    const LogCapture log;
    const char* const expired = "Certificate has expired.";
    // Has to be changed together with the map when a text is added or removed.
    EXPECT_EQ(CCertStore::sm_certErrorStringMap.size(), 18U);
    // 0x16 is 0x2, 0x4 and 0x10, and the texts come in the order of the bits, lowest first.
    EXPECT_THAT(CCertStore::GetConfirmReasonStrings(0x16, false),
                ElementsAre("Certificate does not match the server name.", expired,
                            "Certificate is from an untrusted source."));
    // 0x5 is 0x1 and 0x4. The lowest bit has no text, so the walk ends before it gets to the
    // expiry. In 0x21004 the expiry comes first and is kept, and the walk ends at 0x1000.
    EXPECT_THAT(CCertStore::GetConfirmReasonStrings(0x5, false), IsEmpty());
    EXPECT_THAT(CCertStore::GetConfirmReasonStrings(0x21004, false), ElementsAre(expired));
    // The highest bit of the word must not upset the walk.
    EXPECT_THAT(CCertStore::GetConfirmReasonStrings(0x80000004, true), ElementsAre(expired));
    // Of 0x4, 0x100, 0x1000 and 0x2000 in this mask, the expiry at 0x4 is left out, although it
    // has a text.
    EXPECT_THAT(CCertStore::GetFIPSReasonStrings(0x3104),
                ElementsAre("Certificate is not compliant with FIPS policy."));

    CCertStore::LogConfirmReasonStrings(0xC, false);
    EXPECT_TRUE(log.Has('T', "errors: \n\tCertificate has expired.\n\tCertificate is not yet valid.\n"));
    CCertStore::LogConfirmReasonStrings(0, false);
    EXPECT_TRUE(log.Has('T', "Server certificate validation was successful"));
}

}  // namespace
}  // namespace zp::test
