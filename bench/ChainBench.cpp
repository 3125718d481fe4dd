#include <filesystem>

#include <zp/Der.h>

#include "bench/Baselines.h"
#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "tests/support/CertBuilder.h"
#include "tests/support/Keychains.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Logging/AppLog.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"

namespace zp::bench {
namespace {

using test::Bytes;
using test::CertBuilder;

constexpr char kServerName[] = "vpn.example";

// The root lies in a file. The other two are bytes, as a server sends them.
struct Chain {
    test::TestCert root;
    Bytes issuer;
    Bytes leaf;
};

// RSA signatures are the quickest to verify, and so hide the least of the library's own work.
Chain MakeChain() {
    test::TestCert root = CertBuilder("CN=Root").Rsa().Authority().SelfSigned();
    const test::TestCert issuer = CertBuilder("CN=Issuer").Rsa().Authority().SignedBy(root);
    const test::TestCert leaf = CertBuilder(std::string("CN=") + kServerName)
                                    .Rsa()
                                    .Extension("subjectAltName", std::string("DNS:") + kServerName)
                                    .Extension("keyUsage", "critical,digitalSignature,keyEncipherment")
                                    .Extension("extendedKeyUsage", "serverAuth")
                                    .SignedBy(issuer);
    return {std::move(root), issuer.Der(), leaf.Der()};
}

void VerifyThrough(CCollectiveCertStore& store, const Chain& chain) {
    Check(store.AddVerificationCertificate(static_cast<uint32_t>(chain.issuer.size()), chain.issuer.data()) ==
              0,
          "CCollectiveCertStore::AddVerificationCertificate");
    uint32_t reasons = 0;
    const long result = store.VerifyServerCertificate(static_cast<uint32_t>(chain.leaf.size()),
                                                      chain.leaf.data(), CERT_CONTEXT_TLS_SERVER, kServerName,
                                                      reasons, {}, /*collectReasons=*/true);
    Check(result == 0 && reasons == 0, "CCollectiveCertStore::VerifyServerCertificate");
    Check(store.ClearVerificationCertificates() == 0, "CCollectiveCertStore::ClearVerificationCertificates");
}

X509Ptr Decode(const Bytes& der) {
    return DecodeDer<X509Ptr>(d2i_X509, der.data(), der.size());
}

// A plain client that, like the library, sees at every connection what the folder of its anchors holds
// then, but reads a file again only when its stamp has changed. The system's trust, as the keychain has
// it, is the system keychain and the distribution's folder of anchors.
class PlainClient {
public:
    PlainClient(const std::string& rootPath, bool withSystemFolder)
        : m_anchors(std::filesystem::path(rootPath).parent_path(), withSystemFolder) {}

    void Verify(const Chain& chain) {
        const X509Ptr leaf = Decode(chain.leaf);
        const X509StackPtr issuers(sk_X509_new_null());
        Check(leaf && Push(issuers.get(), Decode(chain.issuer)), "decoding the chain");

        const X509StoreCtxPtr context(X509_STORE_CTX_new());
        Check(context &&
                  X509_STORE_CTX_init(context.get(), m_anchors.Current(), leaf.get(), issuers.get()) == 1,
              "X509_STORE_CTX_init");
        X509_VERIFY_PARAM* const parameters = X509_STORE_CTX_get0_param(context.get());
        Check(X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER) == 1 &&
                  X509_VERIFY_PARAM_set1_host(parameters, kServerName, 0) == 1,
              "setting the policy");
        Check(X509_verify_cert(context.get()) == 1, "X509_verify_cert");
    }

private:
    AnchorsFolder m_anchors;
};

void CompareVerification(benchmark::State& state, uint32_t storeType, const std::string& rootPath,
                         const Chain& chain) {
    long result = 0;
    const CAppLog log(result, "benchmarks");  // Without it, log lines would cost nothing.
    Check(result == 0, "CAppLog");
    CInstanceSmartPtr<CCollectiveCertStore> store;
    Check(CCollectiveCertStore::AcquireStore(store, storeType, {}, CERT_CONTEXT_TLS_SERVER) == 0,
          "CCollectiveCertStore::AcquireStore");

    LetSettle({rootPath});
    PlainClient client(rootPath, storeType == CERT_STORE_MAC_SYSTEM);
    Compare(state, Timed([&] { VerifyThrough(*store, chain); }), Timed([&] { client.Verify(chain); }));
}

}  // namespace

void ChainInPemFolder(benchmark::State& state) {
    const Chain chain = MakeChain();
    const std::string rootPath =
        test::WriteFile(test::RootPath("opt/.pellandra/certificates/ca/root.pem"), chain.root.Pem());
    CompareVerification(state, CERT_STORE_FILE_MACHINE, rootPath, chain);
}

void ChainInKeychain(benchmark::State& state) {
    const Chain chain = MakeChain();
    CompareVerification(state, CERT_STORE_MAC_SYSTEM, test::AddToSystemKeychain(chain.root), chain);
}

}  // namespace zp::bench
