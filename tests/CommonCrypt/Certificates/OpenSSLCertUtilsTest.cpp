/*
 * Exercises the static helpers of COpenSSLCertUtils, which read names and extensions, build stacks
 * and chains, rewrite a PKCS#12 bundle, and convert digests, ECDSA signatures and times. The
 * certificates come from CertBuilder, and several expected values come from the openssl command or
 * the C library, so the helpers are not judged by their own output. Results travel through
 * reference arguments next to a returned code, so the tests also look at what a failed call leaves
 * in those arguments.
 */
#include <climits>
#include <thread>

#include <gmock/gmock.h>

#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace zp::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using Utils = COpenSSLCertUtils;
using CertUtils = CertFixture;

std::vector<X509*> ChainOf(const TestCert& leaf, std::initializer_list<const TestCert*> candidates) {
    // sk_X509_push adds no reference, so this stack must release just itself: the candidates still
    // belong to their TestCerts, and freeing them here would free them twice.
    const BorrowingX509StackPtr pool(sk_X509_new_null());
    for (const TestCert* candidate : candidates)
        sk_X509_push(pool.get(), candidate->x509.get());
    const X509StackPtr owner(sk_X509_new_null());
    STACK_OF(X509)* chain = owner.get();
    EXPECT_EQ(Utils::GetCertChain(leaf.x509.get(), pool.get(), chain), 0);
    std::vector<X509*> links;
    for (int i = 0; i < sk_X509_num(chain); ++i)
        links.push_back(sk_X509_value(chain, i));
    return links;
}

TEST_F(CertUtils, ListsNameEntriesWholeAndInOrder) {
    // The s suffix keeps the NUL bytes, where a plain literal would end at "good". The lists keep
    // a NUL inside a value with all that follows it, but drop one at the end.
    const TestCert source = CertBuilder("OU=c/CN=good\0.evil/OU=a/CN=ended\0/OU=b"s).SelfSigned();
    std::list<std::string> texts;
    EXPECT_EQ(Utils::GetDistNameListByNID(source.x509.get(), NID_organizationalUnitName, texts), 0);
    EXPECT_THAT(texts, ElementsAre("c", "a", "b"));
    EXPECT_EQ(Utils::GetCNList(source.x509.get(), texts), 0);
    EXPECT_THAT(texts, ElementsAre("good\0.evil"s, "ended"));
    EXPECT_EQ(Utils::GetDistNameListByNID(source.x509.get(), NID_countryName, texts), 0xFE21001C);
    EXPECT_TRUE(texts.empty());

    const X509_NAME* subject = X509_get_subject_name(source.x509.get());
    std::string text;
    int position = -1;
    // Unlike the list, the single string ends at the first NUL. The position is a zero-based index
    // over all entries: OU=c is 0, so this first CN is 1.
    EXPECT_EQ(Utils::GetDistNameStringByNID(subject, NID_commonName, text, position), 0);
    EXPECT_EQ(text, "good");
    EXPECT_EQ(position, 1);

    const Bytes der = EncodeDer(i2d_X509_NAME, subject);
    EXPECT_EQ(Utils::GetX509NameString(der.size(), der.data(), text), 0);
    EXPECT_EQ(text, R"(OU=c, CN=good\00.evil, OU=a, CN=ended\00, OU=b)");
    EXPECT_EQ(Utils::GetX509NameString(der.size() - 1, der.data(), text), 0xFE210005);
    static_assert(Utils::kNameFlags == 0x2031F);
}

TEST_F(CertUtils, ReadsExtensions) {
    const TestCert source = CertBuilder("CN=a")
                                .Extension("keyUsage", "digitalSignature,keyEncipherment,decipherOnly")
                                .Extension("extendedKeyUsage", "clientAuth,1.2.3.4")
                                .Extension("authorityInfoAccess", "OCSP;URI:http://a,caIssuers;URI:http://b")
                                .SelfSigned();
    unsigned long usage = 0;
    EXPECT_EQ(Utils::GetKUFromCert(source.x509.get(), usage), 0);
    // digitalSignature is 0x80, keyEncipherment 0x20 and decipherOnly 0x8000, together 0x80A0. The
    // last lies in the second byte of the bit string, so reading one byte would give 0xA0.
    EXPECT_EQ(usage, 0x80A0U);
    std::list<std::string> texts;
    EXPECT_EQ(Utils::GetEKUFromCert(source.x509.get(), texts), 0);
    // This call adds to the list instead of replacing it, so the two usages stay in front. The
    // caIssuers address is left out.
    EXPECT_EQ(Utils::GetOCSPExtensions(source.x509.get(), texts), 0);
    EXPECT_THAT(texts, ElementsAre("1.3.6.1.5.5.7.3.2", "1.2.3.4", "http://a"));

    const TestCert bare = CertBuilder("CN=a").SelfSigned();
    EXPECT_EQ(Utils::GetKUFromCert(bare.x509.get(), usage), 0xFE21001C);
    EXPECT_EQ(Utils::GetEKUFromCert(bare.x509.get(), texts), 0xFE21001C);
    EXPECT_EQ(Utils::GetOCSPExtensions(bare.x509.get(), texts), 0xFE21001A);
}

// The text of each usage is the one OpenSSL writes, also for numbers past 64 bits and first numbers past 79.
TEST_F(CertUtils, WritesUsagesAsOpenSSLDoes) {
    // These numbers sit at the edges of the base-128 encoding: 127 is the last to fit one byte,
    // 16383 the last to fit two. The first two numbers are stored as one, 40 times the first plus
    // the second, so 2.999 becomes 1079 and 2.18446744073709551536 becomes exactly 2^64. The last
    // two entries end in 2^64 and 2^128.
    const std::vector<std::string> identifiers = {"1.3.6.1.5.5.7.3.1",
                                                  "0.0",
                                                  "0.39.127.128",
                                                  "1.0.16383.16384",
                                                  "2.5.29.37.0",
                                                  "2.999.18446744073709551615",
                                                  "2.18446744073709551536.1",
                                                  "1.2.18446744073709551616",
                                                  "1.2.340282366920938463463374607431768211456"};
    std::string list;
    for (const std::string& identifier : identifiers)
        list += (list.empty() ? "" : ",") + identifier;
    const TestCert source = CertBuilder("CN=a").Extension("extendedKeyUsage", list).SelfSigned();
    std::list<std::string> texts;
    ASSERT_EQ(Utils::GetEKUFromCert(source.x509.get(), texts), 0);
    EXPECT_THAT(texts, testing::ElementsAreArray(identifiers));
}

TEST_F(CertUtils, TheCallersObjectSurvivesAFailedDecoding) {
    const TestCert source = CertBuilder("CN=a").SelfSigned();
    const Bytes der = source.Der();
    // The object must still be the caller's after the failure. If decoding freed it, the
    // destructor of spoiled would free it a second time.
    const X509Ptr spoiled(X509_new());
    EXPECT_EQ(Utils::GetX509FromDER(der.size() - 1, der.data(), spoiled.get()), 0xFE21000A);

    const X509Ptr owner(X509_new());
    X509* into = owner.get();
    ASSERT_EQ(Utils::GetX509(Opened(source).get(), into), 0);
    EXPECT_EQ(X509_cmp(owner.get(), source.x509.get()), 0);

    COpenSSLCertificate* made = nullptr;
    EXPECT_EQ(Utils::GetOpenSSLCertFromDER(der.size() - 1, der.data(), made), 0xFE21000A);
    // An object is handed out even when decoding fails, and the caller must delete it. It holds no
    // certificate, so comparing it gives -2, even with itself.
    const std::unique_ptr<COpenSSLCertificate> empty(made);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Utils::CompareX509(empty.get(), empty.get()), -2);
}

TEST_F(CertUtils, AStackGetsOnlyWhatDecodes) {
    STACK_OF(X509)* stack = nullptr;
    ASSERT_EQ(Utils::CreateX509Stack(stack), 0);
    EXPECT_EQ(Utils::AddToX509Stack({{}, ToBytes("junk"), CertBuilder("CN=a").SelfSigned().Der()}, stack), 0);
    EXPECT_EQ(sk_X509_num(stack), 1);
    Utils::FreeX509Stack(stack);
    EXPECT_EQ(stack, nullptr);
}

TEST_F(CertUtils, AChainEndsAtARootAGapOrALoop) {
    const TestCert b = CertBuilder("CN=B").Authority().SelfSigned();
    const TestCert a = CertBuilder("CN=A").Authority().SignedBy(b);
    const TestCert bFromA = CertBuilder("CN=B").Authority().SignedBy(a);
    const TestCert leaf = CertBuilder("CN=Leaf").SignedBy(a);

    // Leaf names A as issuer, and A names B. With b in front the chain ends there, as b issued
    // itself. Without A it ends at the leaf, still with success. With bFromA it stops after B,
    // whose issuer A is already a link; following it again would never end.
    EXPECT_THAT(ChainOf(leaf, {&b, &bFromA, &a}), ElementsAre(leaf.x509.get(), a.x509.get(), b.x509.get()));
    EXPECT_THAT(ChainOf(leaf, {&b}), ElementsAre(leaf.x509.get()));
    EXPECT_THAT(ChainOf(leaf, {&bFromA, &a}), ElementsAre(leaf.x509.get(), a.x509.get(), bFromA.x509.get()));
}

TEST_F(CertUtils, NamesAProviderInABundle) {
    const TestCert root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert leaf = CertBuilder("CN=Leaf").SignedBy(root);
    const std::string pem = WriteFile(RootPath("identity.pem"), leaf.KeyPem() + leaf.Pem() + root.Pem());
    const Bytes bundle = ToBytes(RunCommand("openssl pkcs12 -export -CSP Old -passout pass:pw -in " + pem));

    Bytes rebuilt;
    EXPECT_EQ(Utils::ChangeCSPName(bundle.size(), bundle.data(), "wrong", "New", rebuilt), 0xFE21000A);
    EXPECT_EQ(Utils::ChangeCSPName(bundle.size() / 2, bundle.data(), "pw", "New", rebuilt), 0xFE21000A);
    ASSERT_EQ(Utils::ChangeCSPName(bundle.size(), bundle.data(), "pw", "New", rebuilt), 0);
    const std::string shown = RunCommand("openssl pkcs12 -noenc -passin pass:pw -in " +
                                         WriteFile(RootPath("rebuilt.p12"), ToText(rebuilt)));
    for (const std::string& part : {"Microsoft CSP Name: New"s, leaf.KeyPem(), leaf.Pem(), root.Pem()})
        EXPECT_THAT(shown, testing::HasSubstr(part));
}

TEST_F(CertUtils, WrapsADigestAsAnRsaSignatureDoes) {
    const std::string key =
        WriteFile(RootPath("key.pem"), CertBuilder("CN=a").Rsa(1024).SelfSigned().KeyPem());
    const Bytes hash = ToBytes(RunCommand("printf data | openssl dgst -binary -sha384"));
    Bytes wrapped;
    // The -verifyrecover option strips the RSA padding and returns the DigestInfo that was signed:
    // 19 bytes of header and the 48 of SHA-384, 67 in all.
    ASSERT_EQ(Utils::GetX509SIGFromHashInfo(hash.size(), hash.data(), HASH_ALG_SHA384, wrapped), 0);
    EXPECT_EQ(ToText(wrapped), RunCommand("printf data | openssl dgst -sha384 -sign " + key +
                                          " | openssl pkeyutl -verifyrecover -inkey " + key));

    EXPECT_EQ(Utils::GetX509SIGFromHashInfo(hash.size(), hash.data(), HASH_ALG_MD5_SHA1, wrapped), 0);
    EXPECT_EQ(wrapped, hash);
    EXPECT_EQ(Utils::GetX509SIGFromHashInfo(hash.size(), hash.data(), eHashAlg{7}, wrapped), 0xFE210002);
    EXPECT_EQ(Utils::HashEnumToOpenSSLMD(HASH_ALG_MD5, CERT_KEY_EC), nullptr);
    EXPECT_EQ(Utils::HashEnumToOpenSSLNid(HASH_ALG_SHA256, CERT_KEY_UNKNOWN), -1);
}

TEST_F(CertUtils, FitsADigestToItsCurve) {
    Bytes digest(32, 1);
    digest.resize(48, 2);
    EXPECT_EQ(Utils::AdjustECDSADigest(digest, 256, HASH_ALG_SHA384), 0);
    EXPECT_EQ(digest, Bytes(32, 1));

    Bytes padded(32, 0);
    padded.resize(64, 1);
    // For 521 bits the goal is the 64 bytes of SHA-512, not the 66 of a field element. The 32
    // bytes get 32 zeros in front, which keeps their value as a number.
    EXPECT_EQ(Utils::AdjustECDSADigest(digest, 521, HASH_ALG_SHA256), 0);
    EXPECT_EQ(digest, padded);
    EXPECT_EQ(Utils::AdjustECDSADigest(digest, 224, HASH_ALG_SHA256), 0xFE210009);
}

TEST_F(CertUtils, ConvertsEcdsaSignaturesWithinTheirHalves) {
    Bytes der;
    // Five bytes make halves of two, and the odd 0xFF is left out. r is 00 01, which DER shortens
    // to 01. s is 80 02, whose high bit would make it negative, so a 00 goes in front. The
    // sequence then holds 3 + 5 = 8 bytes.
    ASSERT_EQ(Utils::GetECDSASigFromRawSig({0x00, 0x01, 0x80, 0x02, 0xFF}, der), 0);
    EXPECT_THAT(der, ElementsAre(0x30, 8, 2, 1, 0x01, 2, 3, 0x00, 0x80, 0x02));

    Bytes raw;
    Bytes expected(132, 0);
    expected[65] = 0x01;
    expected[130] = 0x80;
    expected[131] = 0x02;
    ASSERT_EQ(Utils::GetRawSigFromECDSASig(521, der, raw), 0);
    EXPECT_EQ(raw, expected);
    EXPECT_EQ(Utils::GetRawSigFromECDSASig(224, der, raw), 0xFE210002);
    EXPECT_EQ(Utils::GetRawSigFromECDSASig(256, {}, raw), 0xFE21000A);

    // The halves are 33 bytes here, so a 1 at index 0 makes r = 2^256 and one at index 33 makes s
    // = 2^256. Either is one bit too long for 32 bytes and must be refused, not cut.
    for (const size_t tooHigh : {0, 33}) {
        Bytes wide(66, 0);
        wide[tooHigh] = 1;
        ASSERT_EQ(Utils::GetECDSASigFromRawSig(wide, der), 0);
        EXPECT_EQ(Utils::GetRawSigFromECDSASig(256, der, raw), 0xFE21000A);
        EXPECT_TRUE(raw.empty());
    }
}

TEST_F(CertUtils, JudgesValidityAgainstTheClock) {
    const auto verify = [](const CertBuilder& builder) {
        return Utils::VerifyCertDate(builder.SelfSigned().x509.get());
    };
    // Both ends are offsets from now. A time equal to now counts as past, so a start of 0 has
    // begun and an end of 0 has expired.
    EXPECT_EQ(verify(CertBuilder("CN=a").Valid(0, kDay)), 0);
    EXPECT_EQ(verify(CertBuilder("CN=a").Valid(-kDay, 0)), 0xFE21002D);
    EXPECT_EQ(verify(CertBuilder("CN=a").Valid(kDay, 2 * kDay)), 0xFE21002E);
    for (const auto field : {X509_getm_notBefore, X509_getm_notAfter}) {
        const auto spoil = [field](X509* x509) { ASN1_STRING_set(field(x509), "209901000000Z", -1); };
        EXPECT_EQ(verify(CertBuilder("CN=a").Edit(spoil)), 0xFE210026);
    }
}

// Only the strict forms compare, and a time at the reference counts as before it.
TEST_F(CertUtils, ComparesOnlyStrictTimes) {
    time_t noon = 1577880000;  // on 1 January 2020
    // The atNoon column is the answer against noon, and now the one against the current clock: -1
    // for at or before, 1 for after, 0 for a time that cannot be compared. The now column holds
    // while the clock is between 2020 and 2050.
    const struct {
        int type;
        const char* text;
        int atNoon;
        int now;
    } cases[] = {
        {V_ASN1_UTCTIME, "200101120000Z", -1, -1},
        {V_ASN1_UTCTIME, "200101115959Z", -1, -1},
        {V_ASN1_UTCTIME, "200101120001Z", 1, -1},
        {V_ASN1_GENERALIZEDTIME, "20200101120000Z", -1, -1},
        {V_ASN1_GENERALIZEDTIME, "19991231235959Z", -1, -1},
        {V_ASN1_GENERALIZEDTIME, "20500101000000Z", 1, 1},
        {V_ASN1_UTCTIME, "2001011200Z", 0, 0},
        {V_ASN1_UTCTIME, "200101120000+0100", 0, 0},
        {V_ASN1_GENERALIZEDTIME, "20200101120000.5Z", 0, 0},
        {V_ASN1_UTCTIME, "201301120000Z", 0, 0},
        {V_ASN1_UTCTIME, "2001011200a0Z", 0, 0},
        {V_ASN1_UTCTIME, "200101120000z", 0, 0},
        {V_ASN1_GENERALIZEDTIME, "200101120000Z", 0, 0},
        {V_ASN1_OCTET_STRING, "200101120000Z", 0, 0},
    };
    for (const auto& [type, text, atNoon, now] : cases) {
        const Asn1StringPtr time(ASN1_STRING_type_new(type));
        ASSERT_EQ(ASN1_STRING_set(time.get(), text, -1), 1);
        EXPECT_EQ(Utils::CompareTime(time.get(), &noon), atNoon) << text;
        EXPECT_EQ(Utils::CompareTime(time.get(), nullptr), now) << text;
    }
    EXPECT_EQ(Utils::CompareTime(nullptr, &noon), 0);
}

TEST_F(CertUtils, ParsesTimes) {
    constexpr long long kNoon = 1577880000;  // on 1 January 2020
    // An unreadable time gives 0, and so does one before 1970: year 50 means 1950, and midnight at
    // +0100 on 1 January 1970 is 3600 seconds too early. An offset is subtracted, so +0130 takes
    // 90 * 60 = 5400 seconds off, but a bare +01 without minutes changes nothing.
    const struct {
        int type;
        const char* text;
        long long seconds;
    } cases[] = {
        {V_ASN1_UTCTIME, "200101120000Z", kNoon},
        {V_ASN1_GENERALIZEDTIME, "20200101120000Z", kNoon},
        {V_ASN1_UTCTIME, "200101120000+0130", kNoon - 5400},
        {V_ASN1_GENERALIZEDTIME, "20200101120000-0130", kNoon + 5400},
        {V_ASN1_UTCTIME, "200101120000+01", kNoon},
        {V_ASN1_UTCTIME, "491231235959Z", 2524607999},
        {V_ASN1_UTCTIME, "000229000000Z", 951782400},
        {V_ASN1_GENERALIZEDTIME, "99991231235959Z", 253402300799},
        {V_ASN1_UTCTIME, "500101000000Z", 0},
        {V_ASN1_UTCTIME, "700101000000+0100", 0},
        {V_ASN1_UTCTIME, "2001011200Z", 0},
        {V_ASN1_UTCTIME, "200101120000", 0},
        {V_ASN1_UTCTIME, "209901120000Z", 0},
        {V_ASN1_UTCTIME, "200001120000Z", 0},
        {V_ASN1_UTCTIME, "20\xFF!01120000Z", 0},
        {V_ASN1_UTCTIME, "200101240000Z", 0},
        {V_ASN1_UTCTIME, "200101120000+01x0", 0},
        {V_ASN1_GENERALIZEDTIME, "21000229000000Z", 0},
        {V_ASN1_IA5STRING, "200101120000Z", 0},
    };
    for (const auto& [type, text, seconds] : cases) {
        const Asn1StringPtr time(ASN1_STRING_type_new(type));
        ASN1_STRING_set(time.get(), text, -1);
        EXPECT_EQ(Utils::ASN1_UTCTIME_get(time.get()), seconds) << text;
    }
}

TEST_F(CertUtils, TheCalendarAgreesWithTheSystems) {
    // Each step is seven seconds short of a day, so the time of day shifts as the dates advance.
    // The range reaches past 2100, 2200 and 2300, which are not leap years, and 2400, which is.
    for (long long seconds = 0; seconds < 500 * 365 * kDay; seconds += kDay - 7) {
        const time_t count = seconds;
        tm expected{};
        gmtime_r(&count, &expected);
        const tm* fields = Utils::GMTime(&seconds);
        ASSERT_EQ(
            std::tie(fields->tm_year, fields->tm_mon, fields->tm_mday, fields->tm_hour, fields->tm_min),
            std::tie(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour, expected.tm_min));
        // The seconds are not among the fields compared above; this round trip checks them.
        ASSERT_EQ(Utils::TimeGM(fields), seconds);
    }

    const long long latest = LLONG_MAX;
    tm* mine = Utils::GMTime(&latest);
    // The other thread's call, where null stands for the epoch, must leave the December in mine
    // alone, so two threads cannot be sharing one result.
    std::thread([] { EXPECT_EQ(Utils::GMTime(nullptr)->tm_year, 70); }).join();
    EXPECT_EQ(mine->tm_mon, 11);
    mine->tm_mon = 99;
    EXPECT_EQ(Utils::TimeGM(mine), 0);
    EXPECT_EQ(Utils::TimeGM(nullptr), -1);
}

}  // namespace
}  // namespace zp::test
