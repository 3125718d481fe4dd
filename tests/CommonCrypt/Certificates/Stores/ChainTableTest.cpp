// The same chains through every road that a server certificate can take.
#include "tests/CommonCrypt/Certificates/Stores/StoreFixture.h"
#include "tests/support/Keychains.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"

namespace zp::test {
namespace {

// One row of the table: a leaf, the issuers handed over with it, the settings, and the verdict
// expected from each kind of store.
struct Chain {
    const char* name;
    // A reference, like the pointers below, so the certificates must be named variables that
    // outlive the table; a temporary would leave it dangling.
    const TestCert& leaf;
    std::vector<const TestCert*> presented;
    // From each store on its own, then from the collective store over the files alone and over the
    // keychain, with or without the files.
    Verdict files, keychain, collectedFiles, collected;
    // With no pins, no pin is demanded. Rows that set strict must write out an empty list here,
    // since the members are filled in order.
    std::list<std::string> pins{};
    bool strict = false;
};

// The issuers have to be presented before the verification that builds a chain from them. The pins
// are set even when the row has none.
void ExpectFrom(CCertStore& store, const Chain& chain, Verdict expected) {
    for (const TestCert* issuer : chain.presented)
        EXPECT_EQ(Present(store, *issuer), 0);
    store.SetCertificatePinList(chain.pins);
    EXPECT_EQ(Verify(store, chain.leaf), expected) << "store type " << store.GetStoreType();
}

// The holder is local and the only one, so the collective store ends with this function. The next
// call therefore starts with just the stores in its own mask, and without the issuers and pins of
// this one.
void ExpectCollected(uint32_t storeMask, const Chain& chain, Verdict expected) {
    CInstanceSmartPtr<CCollectiveCertStore> store;
    ASSERT_EQ(CCollectiveCertStore::AcquireStore(store, storeMask, "", CERT_CONTEXT_TLS_SERVER), 0);
    SCOPED_TRACE("collective");
    ExpectFrom(*store, chain, expected);
}

using ChainTable = StoreFixture;

TEST_F(ChainTable, EveryRoadGivesTheRightCodeAndReasons) {
    // Both roots are trusted in the files and in the keychain alike, so differences between the
    // columns come from the stores and not from what they trust. The issuer is in neither and has
    // to be presented.
    const TestCert weakRoot = CertBuilder("CN=Weak root").Rsa(1024).Authority().SelfSigned();
    WriteFile(MachineStorePath("ca/roots.pem"), m_root.Pem() + weakRoot.Pem());
    AddToSystemKeychain(m_root);
    AddToSystemKeychain(weakRoot);

    const TestCert expired = ServerCert().Valid(-2 * kDay, -kDay).SignedBy(m_issuer);
    const TestCert early = ServerCert().Valid(kDay, 2 * kDay).SignedBy(m_issuer);
    const TestCert elsewhere = CertBuilder("CN=other.example").SignedBy(m_issuer);
    const TestCert client = ServerCert().Extension("extendedKeyUsage", "clientAuth").SignedBy(m_issuer);
    // Expired itself but signed by a good root, so that the leaf below it is within its dates and
    // the fault lies higher up.
    const TestCert expiredIssuer = CertBuilder("CN=Old").Authority().Valid(-2 * kDay, -kDay).SignedBy(m_root);
    const TestCert underExpired = ServerCert().SignedBy(expiredIssuer);
    const TestCert strangeRoot = CertBuilder("CN=Stranger").Authority().SelfSigned();
    const TestCert strange = ServerCert().SignedBy(strangeRoot);
    // Signed by another key under the name of the real issuer: the chain is found by name, and
    // then the signature does not fit.
    const TestCert forged = ServerCert().SignedBy(CertBuilder("CN=Issuer").Authority().SelfSigned());
    // Signed by an ordinary server certificate, which was built without Authority().
    const TestCert underLeaf = ServerCert().SignedBy(elsewhere);
    const TestCert weak = ServerCert().Rsa(1024).SignedBy(m_issuer);
    const TestCert underWeak = ServerCert().SignedBy(weakRoot);

    // Builds a row for faults that the collective store reports as 0xFE21002A. The file store
    // fails with a code of its own, while the keychain store returns 0 and shows the fault in the
    // reasons alone. "wrong name" thus becomes {0xFE210013, 0x2}, {0, 0x2} and twice {0xFE21002A,
    // 0x2}.
    const auto overrulable = [](const char* name, const TestCert& leaf,
                                std::vector<const TestCert*> presented, uint32_t reasons,
                                long filesCode = 0xFE210012) {
        const Verdict askUser{0xFE21002A, reasons};
        return Chain{name, leaf, std::move(presented), {filesCode, reasons}, {0, reasons}, askUser, askUser};
    };
    // The file store gives no reason for a bad signature, while the keychain store gives 0x400,
    // from which the collective store makes the code of the next verdict.
    const Verdict broken{0xFE210011, 0};
    const Verdict distrusted{0xFE21002F, 0x400};
    const Verdict mispinned{0xFE21003A, 0x20000};
    const Verdict notCompliant{0xFE21001F, 0x100};
    // 0x2100 is 0x2000 with 0x100, and the code is that of 0x100, the graver of the two.
    const Verdict weakKey{0xFE21001F, 0x2100};
    // Fits no certificate in the chain of m_server. The "pinned root" row lists it before the
    // right pin, which shows that one fitting pin is enough.
    const std::string strangePin = OpenSSLPin(strangeRoot);

    // clang-format off
    const Chain chains[] = {
        {"good", m_server, {&m_issuer}, kTrusted, kTrusted, kTrusted, kTrusted},
        overrulable("expired", expired, {&m_issuer}, 0x4),
        overrulable("expired issuer", underExpired, {&expiredIssuer}, 0x4),
        overrulable("not yet valid", early, {&m_issuer}, 0x8),
        overrulable("wrong name", elsewhere, {&m_issuer}, 0x2, 0xFE210013),
        overrulable("wrong purpose", client, {&m_issuer}, 0x20),
        overrulable("unknown root", strange, {&strangeRoot}, 0x10),
        overrulable("missing intermediate", m_server, {}, 0x10),
        {"broken signature", forged, {&m_issuer}, broken, {0, 0x400}, broken, distrusted},
        {"issuer that is no CA", underLeaf, {&elsewhere, &m_issuer},
         {0xFE210012, 0x30}, {0, 0x400}, {0xFE21002A, 0x30}, distrusted},
        {"pinned root", m_server, {&m_issuer}, kTrusted, kTrusted, kTrusted, kTrusted,
         {strangePin, OpenSSLPin(m_root)}},
        {"pinned leaf", m_server, {&m_issuer}, kTrusted, kTrusted, kTrusted, kTrusted, {OpenSSLPin(m_server)}},
        {"mispinned", m_server, {&m_issuer}, mispinned, mispinned, mispinned, mispinned, {strangePin}},
        {"pin presented but not in the chain", m_server, {&m_issuer, &expiredIssuer},
         mispinned, mispinned, mispinned, mispinned, {OpenSSLPin(expiredIssuer)}},
        {"weak", weak, {&m_issuer}, kTrusted, kTrusted, kTrusted, kTrusted},
        {"good in strict mode", m_server, {&m_issuer}, kTrusted, kTrusted, kTrusted, kTrusted, {}, true},
        {"weak in strict mode", weak, {&m_issuer}, notCompliant, {0, 0x2100}, notCompliant, weakKey, {}, true},
        {"weak root in strict mode", underWeak, {}, notCompliant, {0, 0x2100}, notCompliant, weakKey, {}, true},
    };
    // clang-format on
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.name);
        // Static, so it applies to all the stores below and has to be set anew for every row.
        CFipsVerifier::SetStrict(chain.strict);
        long result = -1;
        // Both stores are built afresh for each row, so issuers presented for an earlier one
        // cannot complete this chain.
        CFileCertStore files(result, "", CERT_STORE_FILE_MACHINE);
        ExpectFrom(files, chain, chain.files);
        CMacCertStore keychain(result, "", CERT_STORE_MAC_SYSTEM);
        ExpectFrom(keychain, chain, chain.keychain);
        ExpectCollected(CERT_STORE_FILE_MACHINE, chain, chain.collectedFiles);
        ExpectCollected(CERT_STORE_MAC_SYSTEM, chain, chain.collected);
        // The same verdict as for the keychain alone: adding the files must neither soften nor
        // change it.
        ExpectCollected(CERT_STORE_MAC_SYSTEM | CERT_STORE_FILE_MACHINE, chain, chain.collected);
    }
}

}  // namespace
}  // namespace zp::test
