#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

namespace zp::test {
namespace {

constexpr auto kOpenSSL = CHash::HASH_PROVIDER_OPENSSL;
constexpr uint8_t kAbc[] = {'a', 'b', 'c'};
constexpr char kSha256OfAbc[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

TEST(Hash, EveryFormAgreesWithTheOpensslCommand) {
    const std::pair<CHash::CommonHashAlgorithm, const char*> algorithms[] = {
        {CHash::HASH_ALGORITHM_SHA1, "sha1"},     {CHash::HASH_ALGORITHM_MD5, "md5"},
        {CHash::HASH_ALGORITHM_SHA256, "sha256"}, {CHash::HASH_ALGORITHM_SHA384, "sha384"},
        {CHash::HASH_ALGORITHM_SHA512, "sha512"},
    };
    for (const uint32_t size : {0U, 65536U, 200001U}) {
        Bytes data(size);
        for (size_t index = 0; index < size; ++index)
            data[index] = static_cast<uint8_t>(index % 251);
        const std::string path = WriteFile(RootPath("data"), ToText(data));

        for (const auto& [algorithm, name] : algorithms) {
            SCOPED_TRACE(std::string(name) + " of " + std::to_string(size));
            const std::string command = std::string("openssl dgst -") + name;
            const std::string expected =
                RunCommand(command + " -r " + path + " | cut -d' ' -f1 | tr -d '\\n' | tr a-f A-F");

            long result = 0;
            std::string ofFile;
            std::string ofString;
            std::string ofBuffer;
            EXPECT_EQ(COpenSSLHash(result, name).HashFile(path, ofFile), 0);
            EXPECT_EQ(COpenSSLHash(result, name).HashString(ToText(data), ofString), 0);
            EXPECT_EQ(CHash::GetHash(kOpenSSL, name, data.data(), size, ofBuffer), 0);
            EXPECT_THAT((std::vector{ofFile, ofString, ofBuffer}), testing::Each(expected));

            Bytes digest(CHash::kLongestDigest);
            uint32_t length = CHash::kLongestDigest;
            EXPECT_EQ(CHash::GetHash(kOpenSSL, algorithm, data.data(), size, digest.data(), length), 0);
            digest.resize(length);
            EXPECT_EQ(ToText(digest), RunCommand(command + " -binary " + path));
        }
    }
}

TEST(Hash, AnObjectSurvivesASizeQueryAndGivesOneDigest) {
    long result = -1;
    COpenSSLHash hash(result, "sha256");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(hash.Update(kAbc, 1), 0);
    EXPECT_EQ(hash.Update(nullptr, 1), 0xFE300005);

    uint32_t length = 31;
    EXPECT_EQ(hash.GetHash(nullptr, length), 0xFE300006);
    EXPECT_EQ(length, 32U);
    EXPECT_EQ(hash.GetHash(nullptr, length), 0xFE300005);

    std::string hex;
    EXPECT_EQ(hash.HashString("bc", hex), 0);
    EXPECT_EQ(hash.GetHash(hex), 0xFE300007);
    EXPECT_EQ(hash.Update(kAbc, 1), 0xFE300007);
    EXPECT_EQ(hex, kSha256OfAbc);
}

TEST(Hash, RefusesWhatItDoesNotKnow) {
    long result = 0;
    EXPECT_EQ(COpenSSLHash(result, nullptr).Update(kAbc, 3), 0xFE300007);
    EXPECT_EQ(result, 0xFE300005);

    std::string hex;
    EXPECT_EQ(CHash::GetHash(kOpenSSL, "sha257", kAbc, 3, hex), 0xFE30000A);
    EXPECT_EQ(CHash::GetHash(CHash::HashProvider{1}, "sha256", kAbc, 3, hex), 0xFE300001);
    EXPECT_EQ(CHash::GetHash(CHash::HashProvider{2}, "sha256", kAbc, 3, hex), 0xFE300002);
    uint32_t length = 0;
    EXPECT_EQ(CHash::GetHash(kOpenSSL, CHash::CommonHashAlgorithm{5}, kAbc, 3, nullptr, length), 0xFE300002);
}

TEST(Hash, AskingForTheSizeLogsNothing) {
    COpensslUtility::InitOpenSSL(true);
    const LogCapture log;
    uint8_t digest[16];
    uint32_t length = sizeof digest;
    EXPECT_EQ(CHash::GetHash(kOpenSSL, "sha256", kAbc, 3, digest, length), 0xFE300006);
    EXPECT_EQ(length, 32U);
    EXPECT_EQ(log.Text(), "");
}

TEST(Hash, AFileThatCannotBeReadGivesNoDigest) {
    const LogCapture log;
    long result = 0;
    std::string hex;
    EXPECT_EQ(COpenSSLHash(result, "sha256").HashFile(RootPath("missing"), hex), 0xFE30000E);
    EXPECT_TRUE(log.Has('E', "std::ifstream::open"));
    EXPECT_EQ(COpenSSLHash(result, "sha256").HashFile(Root(), hex), 0xFE30000E);
    EXPECT_TRUE(log.Has('E', "std::ifstream::read"));
    EXPECT_EQ(hex, "");
}

}  // namespace
}  // namespace zp::test
