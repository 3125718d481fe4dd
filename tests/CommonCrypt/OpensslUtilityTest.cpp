/*
 * Drives COpensslUtility through loading its configuration, reporting errors and making keys. The
 * tests that write a configuration file do so in a fresh process, because OpenSSL initializes
 * itself once per process and keeps what it has loaded, so one test's settings would show up in
 * the next. OpenSSL's error queue belongs to the thread and outlives a call, so the tests also
 * peek at it to show that nothing stays behind.
 */
#include <gmock/gmock.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "tests/support/BrokenRandom.h"
#include "tests/support/CertBuilder.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

namespace zp::test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

std::string ConfigurationNaming(const std::string& name) {
    // Registers a short name that OpenSSL does not have by itself, so OBJ_sn2nid(name) finds it
    // only if this configuration has been loaded.
    return "openssl_conf = init\n[init]\noid_section = names\n[names]\n" + name + " = 1.3.6.1.4.1.99999.1\n";
}

// The configuration is optional: without it OpenSSL keeps its defaults, and nothing fails.
TEST(OpensslUtility, WorksWithItsDefaultsWhenTheConfigurationIsMissing) {
    InFreshProcess([] {
        LogCapture log;
        EXPECT_EQ(COpensslUtility::InitOpenSSL(true), 0U);
        EXPECT_TRUE(log.Has('T', "No OpenSSL configuration file at " + InstallPath("lib/openssl.cnf") +
                                     "; using OpenSSL's defaults"));
        EXPECT_FALSE(log.Has('E', ""));
        EXPECT_EQ(ERR_peek_error(), 0U);
        EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
        EXPECT_NO_THROW(CertBuilder("CN=Works").SelfSigned());

        // The file appears only after the first call. The second call neither loads nor logs
        // anything, so the name stays unknown.
        WriteFile(InstallPath("lib/openssl.cnf"), ConfigurationNaming("tooLate"));
        log.Clear();
        EXPECT_EQ(COpensslUtility::InitOpenSSL(false), 0U);
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(OBJ_sn2nid("tooLate"), NID_undef);
    });
}

TEST(OpensslUtility, ReportsAConfigurationThatItCannotLoad) {
    InFreshProcess([] {
        // The section header lacks its closing bracket, so parsing fails. That is logged, but
        // InitOpenSSL still returns 0 and leaves no error queued.
        WriteFile(InstallPath("lib/openssl.cnf"), "openssl_conf = init\n[init\n");
        const LogCapture log;
        EXPECT_EQ(COpensslUtility::InitOpenSSL(true), 0U);
        EXPECT_TRUE(log.Has('E', "OSSL_LIB_CTX_load_config() failed: error:"));
        EXPECT_TRUE(log.Has('E', "Failed to load OpenSSL configuration"));
        EXPECT_EQ(ERR_peek_error(), 0U);
    });
}

TEST(OpensslUtility, LoadsTheProductsConfigurationAndNotTheEnvironments) {
    InFreshProcess([] {
        WriteFile(InstallPath("lib/openssl.cnf"), ConfigurationNaming("ours"));
        setenv("OPENSSL_CONF", WriteFile(RootPath("other.cnf"), ConfigurationNaming("theirs")).c_str(), 1);
        const LogCapture log;
        COpensslUtility::InitOpenSSL(false);

        EXPECT_TRUE(log.Has(
            'T', "Successfully loaded OpenSSL configuration from: " + InstallPath("lib/openssl.cnf")));
        EXPECT_NE(OBJ_sn2nid("ours"), NID_undef);
        EXPECT_EQ(OBJ_sn2nid("theirs"), NID_undef);

        // The load fails, and the detail of the queued error shows the path that was tried, which
        // lies under the install path.
        EXPECT_EQ(OSSL_PROVIDER_try_load(nullptr, "legacy", 1), nullptr);
        const char* detail = "";
        ERR_peek_error_data(&detail, nullptr);
        EXPECT_THAT(detail, HasSubstr(InstallPath("lib/ossl-modules/legacy")));
    });
}

TEST(OpensslUtility, ReportsTheOldestErrorAndEmptiesTheQueue) {
    COpensslUtility::InitOpenSSL(true);
    const auto raiseTwo = [] {
        ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
        ERR_raise(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
    };
    raiseTwo();
    EXPECT_THAT(COpensslUtility::GetLastOpenSSLError(), HasSubstr("bad decrypt"));
    // The first call returned the older error and dropped the newer one with it, so the second
    // call finds code 0.
    EXPECT_THAT(COpensslUtility::GetLastOpenSSLError(), HasSubstr("error:00000000:"));

    raiseTwo();
    uint64_t code = 0;
    char text[8];
    // Refused arguments leave the queue alone: the third call still gets the first error.
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, nullptr, 8), 0xFE590002);
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, text, 0), 0xFE590002);
    EXPECT_EQ(COpensslUtility::GetLastOpenSSLError(code, text, sizeof text), 0);
    EXPECT_EQ(ERR_GET_REASON(code), EVP_R_BAD_DECRYPT);
    EXPECT_THAT(text, MatchesRegex("err.{3}"));
    EXPECT_EQ(ERR_peek_error(), 0U);
}

TEST(OpensslUtility, GeneratesKeysAsHexText) {
    char first[33];
    char second[33];
    // 16 bytes make 32 hex digits, and the terminator brings the buffer to 33.
    ASSERT_EQ(COpensslUtility::GenerateKey(first, sizeof first, 16), 0);
    ASSERT_EQ(COpensslUtility::GenerateKey(second, sizeof second, 16), 0);
    EXPECT_THAT(first, MatchesRegex("[0-9A-F]{32}"));
    EXPECT_STRNE(first, second);

    EXPECT_EQ(COpensslUtility::GenerateKey(nullptr, 33, 16), 0xFE590002);
    EXPECT_EQ(COpensslUtility::GenerateKey(first, 32, 16), 0xFE590002);
    // Twice 0x80000001 plus 1 is 3 in 32-bit arithmetic, which would seem to fit into 33 bytes.
    EXPECT_EQ(COpensslUtility::GenerateKey(first, 33, 0x80000001), 0xFE590002);

    WithBrokenRandom([&] { EXPECT_EQ(COpensslUtility::GenerateKey(first, sizeof first, 16), 0xFE59000A); });
    // The buffer held a key until now; a failure must empty it, or the caller could take the old
    // key for a new one.
    EXPECT_STREQ(first, "");
}

}  // namespace
}  // namespace zp::test
