// The machine's folders of PEM files: authorities, client certificates with their keys, and servers.
#include <zp/ErrorQueueGuard.h>
#include <zp/Pem.h>

#include "fuzz/Harness.h"
#include "tests/support/CertBuilder.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/Certificates/ConfirmReasons.h"
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace zp::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kServer[] = "vpn.example";
const Bytes kHash(32, 0x5A);

// Made afresh by each run, so that no input of an earlier one holds the key.
struct Authority {
    test::TestCert root = test::CertBuilder("CN=Fuzz Root").Authority().SelfSigned();
    test::TestCert server = test::CertBuilder("CN=Gateway")
                                .Extension("subjectAltName", std::string("DNS:") + kServer)
                                .Extension("extendedKeyUsage", "serverAuth")
                                .SignedBy(root);
};

const Authority& TheAuthority() {
    static const Authority authority;
    return authority;
}

std::string StorePath(const std::string& relative) {
    return test::RootPath("opt/.pellandra/certificates/" + relative);
}

X509Ptr X509Of(const CCertificate& certificate) {
    uint32_t length = 0;
    uint8_t* der = nullptr;
    if (certificate.GetCertDERAlloc(length, der) != 0)
        return nullptr;
    const std::unique_ptr<uint8_t[]> owned(der);
    return DecodeDer<X509Ptr>(d2i_X509, der, length);
}

// Whether `signature` of kHash was made with the certificate's key.
bool IsSignedBy(const CCertificate& certificate, Bytes signature) {
    const ErrorQueueGuard errors;
    const X509Ptr x509 = X509Of(certificate);
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        const Bytes raw = signature;
        if (COpenSSLCertUtils::GetECDSASigFromRawSig(raw, signature) != 0)
            return false;
    }
    const EvpPkeyCtxPtr context(key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(context.get(), signature.data(), signature.size(), kHash.data(), kHash.size()) ==
               1;
}

// Whether the first private key of `pem` is whole: its private half the pair of its public half. The
// store checks only the public half against the certificate, so a damaged private half signs wrongly.
bool IsWholeKey(std::string_view pem) {
    const ErrorQueueGuard errors;
    const EvpPkeyPtr key = PemReader(pem).NextPrivateKey();
    const EvpPkeyCtxPtr context(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    return context && EVP_PKEY_pairwise_check(context.get()) == 1;
}

void SignWithEach(CFileCertStore& store, std::string_view keyPem) {
    OwnedCertificates clients;
    if (store.Enumerate(CERT_TYPE_CLIENT, clients.list) != 0)
        return;
    for (CCertificate* client : clients.list) {
        Bytes signature(1024);
        auto length = static_cast<uint32_t>(signature.size());
        if (client->SignHash(kHash.data(), kHash.size(), signature.data(), length, HASH_ALG_SHA256,
                             RSA_PADDING_PKCS1) != 0)
            continue;
        signature.resize(length);
        Expect(IsSignedBy(*client, signature) || !IsWholeKey(keyPem), "a client signs with its own key");
    }
}

bool HoldsRoot(std::string_view pem) {
    const ErrorQueueGuard errors;
    PemReader reader(pem);
    while (const X509Ptr certificate = reader.NextCertificate()) {
        if (EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), TheAuthority().root.key.get()) == 1)
            return true;
    }
    return false;
}

void FeedFolders(std::string_view input) {
    const std::string authorities = TakeField(input);
    const std::string client = TakeField(input);
    const std::string key = TakeField(input);
    const std::string servers(input);
    WriteInput(StorePath("ca/a.pem"), authorities);
    WriteInput(StorePath("client/a.pem"), client);
    WriteInput(StorePath("client/private/a.key"), key);
    WriteInput(StorePath("server/a.pem"), servers);

    long result = 0;
    CFileCertStore store(result, "", CERT_STORE_FILE_MACHINE);
    Expect(result == 0, "the machine's store opens");
    SignWithEach(store, key);
    for (const eCertType type : {CERT_TYPE_SERVER, CERT_TYPE_CA}) {
        OwnedCertificates listed;
        store.Enumerate(type, listed.list);
    }

    const Bytes der = TheAuthority().server.Der();
    uint32_t reasons = 0;
    const bool isTrusted =
        store.VerifyServerCertificate(der.size(), der.data(), CERT_CONTEXT_TLS_SERVER, kServer, reasons,
                                      eCertVerifyRevocationType{}, true) == 0 &&
        reasons == 0;
    Expect(!isTrusted || HoldsRoot(authorities) || HoldsRoot(servers) || HoldsRoot(client),
           "only the root's certificate makes its server trusted");
}

Seeds Folders() {
    const Authority& authority = TheAuthority();
    const test::TestCert curve = test::CertBuilder("CN=Client").SelfSigned();
    const test::TestCert rsa = test::CertBuilder("CN=Client").Rsa().SelfSigned();
    return {Fields({authority.root.Pem(), curve.Pem(), curve.KeyPem(), authority.server.Pem()}),
            Fields({rsa.Pem() + authority.root.Pem(), rsa.Pem(), rsa.KeyPem() + curve.KeyPem(),
                    authority.server.Pem() + authority.root.Pem()})};
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {{FeedFolders, Folders}};
}

}  // namespace zp::fuzz
