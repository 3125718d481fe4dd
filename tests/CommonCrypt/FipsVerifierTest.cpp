#include <gmock/gmock.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "tests/support/EmptyProvider.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/FipsVerifier.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"

namespace zp::test {
namespace {

long StartMd5() {
    long result = 0;
    const COpenSSLHash hash(result, "md5");
    return result;
}

TEST(FipsVerifier, WithoutAProviderSwitchingOnFailsAndChangesNothing) {
    InFreshProcess([] {
        const LogCapture log;
        CFipsVerifier verifier;
        EXPECT_EQ(verifier.EnableFips(), 0xFE35000D);
        EXPECT_TRUE(log.Has('E', "FIPS_mode_set(1) failed with error "));
        EXPECT_EQ(ERR_peek_error(), 0U);
        EXPECT_FALSE(verifier.IsFipsEnabled());
        EXPECT_EQ(StartMd5(), 0);

        EXPECT_EQ(verifier.DisableFips(), 0);
        EXPECT_TRUE(log.Has('E', "FIPS mode already disabled"));
    });
}

TEST(FipsVerifier, WithAProviderOnlyApprovedAlgorithmsRunUntilSwitchedOff) {
    InFreshProcess([] {
        const LogCapture log;
        ASSERT_EQ(OSSL_PROVIDER_add_builtin(nullptr, "fips", StartEmptyProvider), 1);
        CFipsVerifier verifier;
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(verifier.EnableFips(), 0);
            EXPECT_TRUE(verifier.IsFipsEnabled());
            EXPECT_EQ(StartMd5(), 0xFE30000B);
            EXPECT_EQ(verifier.EnableFips(), 0);
            EXPECT_TRUE(log.Has('I', "FIPS mode already enabled"));

            ASSERT_EQ(verifier.DisableFips(), 0);
            EXPECT_FALSE(verifier.IsFipsEnabled());
            EXPECT_EQ(StartMd5(), 0);
        }
    });
}

TEST(FipsVerifier, AnUnfitEnvironmentStopsBothSwitches) {
    struct Unfit : CFipsVerifier {
        long VerifyOSEnvironment() override { return 0xFE35000A; }
    } verifier;
    EXPECT_EQ(verifier.EnableFips(), 0xFE35000A);
    EXPECT_EQ(verifier.DisableFips(), 0xFE35000A);
    EXPECT_STREQ(CFipsVerifier::MapStatusToString(0xFE35000A),
                 "FIPS is not currently supported on this platform.");
    EXPECT_STREQ(CFipsVerifier::MapStatusToString(0), "Failed to verify FIPS mode.");
}

}  // namespace
}  // namespace zp::test
