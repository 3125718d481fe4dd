#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "vpn/CommonCrypt/Certificates/CertNameList.h"

namespace zp::test {
namespace {

X509NamePtr CommonName(const std::string& text, int type = V_ASN1_UTF8STRING) {
    X509NamePtr name(X509_NAME_new());
    const Bytes value = ToBytes(text);
    Require(
        X509_NAME_add_entry_by_NID(name.get(), NID_commonName, type, value.data(), value.size(), -1, 0) == 1,
        text);
    return name;
}

long Find(const CCertNameList& list, const X509NamePtr& name) {
    long result = 0;
    const CCertDistName wanted(result, name.get());
    return list.FindName(&wanted);
}

using DistinguishedNames = CertFixture;

TEST_F(DistinguishedNames, KeepTheirEncoding) {
    const X509NamePtr source = CommonName("Issuer");
    long result = -1;
    CCertDistName name(result, source.get());
    ASSERT_EQ(result, 0);

    Bytes der;
    ASSERT_EQ(name.GetDER(der), 0);
    EXPECT_EQ(der, EncodeDer(i2d_X509_NAME, source.get()));
    EXPECT_TRUE(name == CCertDistName(result, der));
    X509_NAME* decoded = nullptr;
    ASSERT_EQ(name.GetName(decoded), 0);
    EXPECT_EQ(EncodeDer(i2d_X509_NAME, X509NamePtr(decoded).get()), der);

    ASSERT_EQ(name.setName(der.data(), der.size() - 1), 0);
    EXPECT_EQ(name.GetName(decoded), 0xFE200004);
    EXPECT_EQ(decoded, nullptr);
}

TEST_F(DistinguishedNames, AnEmptyOneEqualsNothing) {
    long result = 0;
    const CCertDistName empty(result, Bytes());
    EXPECT_EQ(result, 0xFE200002);
    EXPECT_FALSE(empty == empty);
    Bytes der;
    EXPECT_EQ(empty.GetDER(der), 0xFE200005);
}

TEST_F(DistinguishedNames, AreFoundOnlyByteForByte) {
    long result = -1;
    CCertNameList list(result);
    EXPECT_EQ(Find(list, CommonName("One")), 0xFE20000E);

    const X509NamePtr one = CommonName("One");
    STACK_OF(X509_NAME)* stack = sk_X509_NAME_new_null();
    sk_X509_NAME_push(stack, nullptr);
    sk_X509_NAME_push(stack, one.get());
    EXPECT_EQ(list.AddStack(stack), 0);
    sk_X509_NAME_free(stack);
    EXPECT_EQ(list.AddName(new CCertDistName(result, CommonName("Two").get())), 0);

    EXPECT_EQ(Find(list, CommonName("One")), 0);
    EXPECT_EQ(Find(list, CommonName("Two")), 0);
    EXPECT_EQ(Find(list, CommonName("one")), 0xFE20000E);
    EXPECT_EQ(Find(list, CommonName("One", V_ASN1_PRINTABLESTRING)), 0xFE20000E);
    EXPECT_EQ(list.AddName(nullptr), 0xFE200005);
    EXPECT_EQ(list.AddStack(nullptr), 0xFE200002);
}

}  // namespace
}  // namespace zp::test
