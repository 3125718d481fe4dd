// Certificates, the rules and server names that they are matched against, and PKCS #12 bundles.
//
// OpenSSL is not instrumented, so libFuzzer cannot learn how to keep a certificate's nested lengths right.
// That is why an extension and a name each have an entrance of their own, which wraps them soundly.
#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

#include "fuzz/Harness.h"
#include "fuzz/KeptSigner.h"
#include "platform/linux/Security/Pkcs12Contents.h"
#include "tests/support/Keychains.h"
#include "tests/support/ObfuscationManager.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/VerifyServerName.h"

namespace zp::fuzz {
namespace {

constexpr char kServer[] = "vpn.example.com";
constexpr char kPassword[] = "";  // the only one with which PKCS12_parse does without an integrity check

// It has something of all that the library reads.
test::CertBuilder RichBuilder() {
    // Returns the builder unsigned, so that the same contents can be signed by the kept issuer or
    // by their own key.
    return test::CertBuilder(
               "CN=vpn.example.com/emailAddress=a@example.com/DC=example/OU=Sales/O=Acme/ST=Bern/C=CH")
        .Extension("basicConstraints", "CA:FALSE")
        .Extension("keyUsage", "digitalSignature,keyEncipherment")
        .Extension("extendedKeyUsage", "serverAuth,1.3.6.1.5.5.8.2.2")
        .Extension("subjectAltName", "DNS:*.example.com,IP:10.0.0.1,IP:2001:db8::1,email:a@example.com")
        .Extension("crlDistributionPoints", "URI:http://example.com/a.crl,URI:ldap://example.com/cn=a")
        .Extension("authorityInfoAccess", "OCSP;URI:http://example.com/")
        .Extension("1.3.6.1.4.1.311.20.2", "ASN1:BMPSTRING:User")
        .Extension("1.3.6.1.4.1.311.21.7", "DER:300806032A0304020101");
}

// Made on first use and kept for the process. FeedEdited works on a duplicate, so one input's edit
// does not reach the next.
const test::TestCert& Rich() {
    static const test::TestCert certificate = RichBuilder().SignedBy(KeptSigner().Issuer());
    return certificate;
}

// The same text goes to all five matchers, whichever syntax it was written for. An arbitrary rule
// may match or not, so the results are dropped.
void ApplyRule(const COpenSSLCertificate& certificate, const char* rule) {
    certificate.VerifyKeyUsage(rule);
    certificate.VerifyExtKeyUsage(rule);
    certificate.VerifyDistName(rule);
    certificate.VerifyTemplateIdentifier(rule);
    COpenSSLCertUtils::VerifyCertName(certificate.GetX509Cert(), rule);
}

// These start FeedRule, which varies the rule against one certificate; RunChecks also applies them
// as they are to a varied certificate.
Seeds Rules() {
    return {"8,6",
            "serverAuth,1.3.6.1.5.5.8.2.2",
            "CN=a,^VPN.example.com,ISSUER-O!*b,OU*ale,EA!c",
            "User=,Machine,Test!,2.3>",
            kServer,
            "10.0.0.1",
            "2001:db8::1"};
}

void FeedRule(std::string_view input) {
    static const COpenSSLCertificate certificate(Share(Rich().x509.get()));
    ApplyRule(certificate, TakeField(input).c_str());
}

void ReadRecords(COpenSSLCertificate& certificate) {
    ScopedProperties(certificate).Fetch();
    // Every bit of the argument is set.
    certificate.ToString(UINT32_MAX);
    // Starts as null, so that freeing it does nothing if GetEntry gives no entry.
    CERT_ENTRY* entry = nullptr;
    certificate.GetEntry(entry);
    std::free(entry);

    std::list<std::string> responders;
    std::string algorithms;
    bool given = false;
    COpenSSLCertUtils::GetOCSPExtensions(certificate.GetX509Cert(), responders);
    certificate.GetClientSignCapabilities(algorithms, given);
}

void RunChecks(COpenSSLCertificate& certificate) {
    uint32_t reasons = 0;
    std::string pin;
    std::string names;
    certificate.IsFIPSCompliant(reasons);
    certificate.AnalyzeForSecurityThreat();
    certificate.VerifyUsagePolicy(CERT_CONTEXT_IPSEC_SERVER);
    certificate.VerifySignDate(settings::kDefaultKillDate);
    COpenSSLCertUtils::VerifyCertDate(certificate.GetX509Cert());
    // The other outcomes depend on the certificate, but the pin "00" must never match, whatever
    // the input.
    Expect(certificate.VerifyCertificatePinPolicy({"00"}, pin, names) != 0, "a wrong pin does not match");
    for (const std::string& rule : Rules())
        ApplyRule(certificate, rule.c_str());
}

void FeedCertificate(std::string_view der) {
    long result = 0;
    COpenSSLCertificate certificate(result);
    // Bytes that do not open as a certificate end here, which includes the empty ones that
    // FeedEdited passes on when an edit fails.
    if (certificate.Open(der.size(), BytesOf(der)) != 0)
        return;
    ReadRecords(certificate);
    RunChecks(certificate);
}

Seeds Certificates() {
    // The rich certificate from the kept issuer, the same contents self-signed with an RSA key,
    // and an authority on P-521 whose common name is an address.
    return {test::ToText(Rich().Der()), test::ToText(RichBuilder().Rsa().SelfSigned().Der()),
            test::ToText(test::CertBuilder("CN=10.0.0.1").Curve("P-521").Authority().SelfSigned().Der())};
}

// Feeds the rich certificate after `edit`, if that succeeds.
template <typename Edit>
void FeedEdited(Edit edit) {
    test::Bytes der;
    {
        // The block ends the guard before FeedCertificate is called. It covers only the edit and
        // the encoding, so errors that the library leaves behind still reach the check in
        // Host::Feed.
        const ErrorQueueGuard errors;
        const X509Ptr x509(X509_dup(Rich().x509.get()));
        // OpenSSL keeps the encoding of the signed part from when it was read. Without encoding it
        // again, i2d_X509 could write the old bytes and lose the edit. The signature is not
        // renewed, so it no longer fits a changed certificate.
        if (edit(x509.get()) && i2d_re_X509_tbs(x509.get(), nullptr) > 0)
            der = EncodeDer(i2d_X509, x509.get());
    }
    FeedCertificate(test::ToText(der));
}

// The number of an extension, and its value.
void FeedExtension(std::string_view input) {
    const int number = TakeByte(input);
    FeedEdited([&](X509* x509) {
        // The remainder keeps any byte in range: with eight extensions, 10 picks number 2. The
        // count is not zero, since the rich certificate has extensions. Only the value is
        // replaced; the identifier and the critical flag stay.
        X509_EXTENSION* extension = X509_get_ext(x509, number % X509_get_ext_count(x509));
        return ASN1_STRING_set(X509_EXTENSION_get_data(extension), input.data(),
                               static_cast<int>(input.size()));
    });
}

Seeds Extensions() {
    Seeds extensions;
    // X509_get_ext returns null past the last extension, which ends the loop. The number in front
    // is below the count, so FeedExtension comes back to the same extension and at first sets the
    // value it already has.
    for (int number = 0; X509_EXTENSION* extension = X509_get_ext(Rich().x509.get(), number); ++number) {
        const ASN1_STRING* value = X509_EXTENSION_get_data(extension);
        extensions.push_back(static_cast<char>(number) +
                             std::string(value->data, value->data + value->length));
    }
    return extensions;
}

// The string type and the bytes of a common name, which becomes the certificate's only name.
void FeedCommonName(std::string_view input) {
    // A byte is too small to hold OpenSSL's MBSTRING flag (0x1000), so the name takes the bytes
    // under this type as they are, without conversion. That lets type and contents disagree.
    const int type = TakeByte(input);
    FeedEdited([&](X509* x509) {
        // X509_delete_ext hands the removed extension to the caller, so it is held here to be
        // freed.
        const X509ExtensionPtr altNames(
            X509_delete_ext(x509, X509_get_ext_by_NID(x509, NID_subject_alt_name, -1)));
        const X509NamePtr name(X509_NAME_new());
        // The -1 appends the entry and the 0 gives it a relative name of its own.
        // X509_set_subject_name then copies the name, so `name` can be freed on return.
        return X509_NAME_add_entry_by_NID(name.get(), NID_commonName, type, BytesOf(input),
                                          static_cast<int>(input.size()), -1, 0) &&
               X509_set_subject_name(x509, name.get());
    });
}

Seeds CommonNames() {
    // A BMPString has two bytes to a character, so the second name is 300 characters long.
    return {char{V_ASN1_UTF8STRING} + std::string(kServer), char{V_ASN1_BMPSTRING} + std::string(600, 'v')};
}

void FeedServerName(std::string_view input) {
    // The name ends at the first NUL; the pattern is all the rest and may itself contain NULs.
    const std::string name = TakeField(input);
    const std::string pattern(input);
    if (CVerifyServerName::VerifyCertName(name, CSubjectAltName(), {pattern}) != 0 ||
        name.find(':') != std::string::npos)  // IPv6 addresses have many spellings
        return;
    // The part after the first star: "v*.example.com" gives ".example.com". Without a star, npos +
    // 1 wraps to 0 and the domain is the whole pattern, so the name must then end with all of it.
    const std::string domain = pattern.substr(pattern.find('*') + 1);
    // The sizes are compared first, because the subtraction would wrap around for a name shorter
    // than the domain.
    Expect(
        name.size() >= domain.size() && EqualsIgnoringCase(name.substr(name.size() - domain.size()), domain),
        "a name matches only within the certificate's domain");
}

Seeds ServerNames() {
    return {Fields({kServer, "VPN.example.com"}), Fields({kServer, "v*.example.com"}),
            Fields({"10.0.0.1", "*.0.0.1"}), Fields({"2001:db8::1", "2001:DB8:0:0:0:0:0:1"})};
}

// Looks for the part that the signature covers, anywhere in `der`. Comparing whole certificates
// would be too strict, since bytes outside that part can differ while the signature still holds.
bool HoldsSignedPart(std::string_view der, const test::TestCert& genuine) {
    uint8_t* encoded = nullptr;
    const int length = i2d_re_X509_tbs(genuine.x509.get(), &encoded);
    // i2d allocates the buffer when it is given a null pointer, so it has to be freed here. If the
    // encoding fails, the length test below keeps the null pointer from being read.
    const OpenSSLMemoryPtr<uint8_t> part(encoded);
    return length > 0 && der.find(std::string(part.get(), part.get() + length)) != std::string_view::npos;
}

void FeedTrust(std::string_view der) {
    // The first call also installs the anchor and the keychain entry, so it has to come before
    // Verify.
    const test::CodeSigner& signer = KeptSigner();
    long result = 0;
    uint32_t reasons = 0;
    CMacCertificate certificate(result, CERT_STORE_MAC_SYSTEM);
    // The certificate must open and verify, and no reason may be reported; Verify returning 0 is
    // not enough by itself.
    const bool isTrusted = certificate.Open(der.size(), BytesOf(der)) == 0 &&
                           certificate.Verify(CERT_CONTEXT_CODE_SIGNING, false, nullptr, reasons) == 0 &&
                           reasons == 0;
    // The two checks bound the answer from both sides: the genuine bytes must be accepted, and
    // what is accepted must hold the signed part of the genuine certificate or of its issuer. For
    // other bytes, a refusal passes both.
    Expect(isTrusted || der != test::ToText(signer.Certificate().Der()),
           "the genuine certificate is trusted");
    Expect(!isTrusted || HoldsSignedPart(der, signer.Certificate()) || HoldsSignedPart(der, signer.Issuer()),
           "only what the anchor has signed is trusted");
}

// The genuine one, and a stranger's with the same names.
Seeds Signers() {
    return {test::ToText(KeptSigner().Certificate().Der()),
            test::ToText(test::CodeSigner().Certificate().Der())};
}

void CrackBundle(std::string_view der) {
    static const test::ObfuscationManager manager;
    long result = 0;
    CCertPKCS12OpenSSL bundle(result, test::ToBytes(der), kPassword);
    CCertPKCS12Base::Der leaf;
    CCertPKCS12Base::Der key;
    CCertPKCS12Base::DerList certificates;
    CCertPKCS12Base::DerList roots;
    const bool isCracked = bundle.GetPKCS12Cracked(leaf, key, certificates, roots) == 0;
    // After success both must be filled, and after failure both must be empty. A leaf without its
    // key breaks this either way.
    Expect(leaf.empty() != isCracked && key.empty() != isCracked, "a bundle gives its identity or nothing");
}

// The keychain has a reader of its own.
void UnpackBundle(std::string_view der) {
    // Spans the whole function, because d2i_PKCS12 puts errors on the queue for bytes that do not
    // parse, and Host::Feed insists on an empty queue.
    const ErrorQueueGuard errors;
    const auto bundle = DecodeDer<Pkcs12Ptr>(d2i_PKCS12, BytesOf(der), der.size());
    if (const auto contents =
            bundle ? security::Pkcs12Contents::Unpack(bundle.get(), kPassword) : std::nullopt) {
        // Nothing is asserted about the keys. Looking one up for each certificate takes the
        // matching through whatever the bundle paired.
        for (const X509Ptr& certificate : contents->certificates)
            contents->KeyOf(certificate.get());
    }
}

// Only without the integrity check and the encryption does a change get as far as the bags.
Seeds Bundles() {
    constexpr int kNone = -1;
    const X509StackPtr issuers(sk_X509_new_null());
    Push(issuers.get(), Share(KeptSigner().Issuer().x509.get()));
    // The first two kNone leave the key and the certificates unencrypted, and the third, in the
    // place of the MAC's iteration count, leaves out the MAC.
    const Pkcs12Ptr bare(PKCS12_create(kPassword, "name", Rich().key.get(), Rich().x509.get(), issuers.get(),
                                       kNone, kNone, 0, kNone, 0));
    return {test::ToText(EncodeDer(i2d_PKCS12, bare.get())),
            test::ToText(test::MakePkcs12(kPassword, {&Rich()}, {&KeptSigner().Issuer()})),
            // Each would take minutes to open.
            test::ToText(test::MakeCostlyPkcs12(kPassword, Rich(), test::CostlyPart::Mac)),
            test::ToText(test::MakeCostlyPkcs12(kPassword, Rich(), test::CostlyPart::Safe)),
            test::ToText(test::MakeCostlyPkcs12(kPassword, Rich(), test::CostlyPart::Key))};
}

}  // namespace

std::vector<Entrance> Entrances() {
    // The position is the byte that leads an input, so 6 is CrackBundle and 7 is UnpackBundle.
    // Both start from the same bundles, which puts the two readers through the same material.
    return {
        {FeedCertificate, Certificates}, {FeedExtension, Extensions},
        {FeedCommonName, CommonNames},   {FeedRule, Rules},
        {FeedServerName, ServerNames},   {FeedTrust, Signers},
        {CrackBundle, Bundles},          {UnpackBundle, Bundles},
    };
}

}  // namespace zp::fuzz
