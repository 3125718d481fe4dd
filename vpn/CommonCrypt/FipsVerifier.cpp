#include "vpn/CommonCrypt/FipsVerifier.h"

#include <zp/Fips.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

std::atomic<bool> CFipsVerifier::m_bStrictMode{false};

CFipsVerifier::~CFipsVerifier() = default;

long CFipsVerifier::VerifyOSEnvironment() {
    return 0;
}

long CFipsVerifier::EnableFips() {
    RETURN_IF_FAILED("FipsVerifier::VerifyOSEnvironment", VerifyOSEnvironment());
    COpensslUtility::InitOpenSSL(false);

    if (FIPS_mode()) {
        LOG_NOTE("FIPS mode already enabled");
    } else if (!FIPS_mode_set(1)) {
        const zp::OpenSSLError error = zp::TakeOpenSSLError();
        return FAIL_WITH(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED,
                         "FIPS_mode_set(1) failed with error %Xh, '%s'", static_cast<unsigned>(error.code),
                         error.text);
    }
    return 0;
}

long CFipsVerifier::DisableFips() {
    RETURN_IF_FAILED("FipsVerifier::VerifyOSEnvironment", VerifyOSEnvironment());

    if (!FIPS_mode()) {
        LOG_ERROR("FIPS mode already disabled");
    } else if (!FIPS_mode_set(0)) {
        const zp::OpenSSLError error = zp::TakeOpenSSLError();
        return FAIL_WITH(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED,
                         "FIPS_mode_set(0) failed with error %Xh, '%s'", static_cast<unsigned>(error.code),
                         error.text);
    }
    return 0;
}

bool CFipsVerifier::IsFipsEnabled() {
    return FIPS_mode() != 0;
}

void CFipsVerifier::SetStrict(bool strict) {
    m_bStrictMode = strict;
}

bool CFipsVerifier::IsStrict() {
    return m_bStrictMode;
}

const char* CFipsVerifier::MapStatusToString(long status) {
    switch (status) {
    case FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM:
        return "FIPS is not currently supported on this platform.";
    case FIPSVERIFIER_ERROR_REGISTRY_ACCESS:
        return "Unable to verify the necessary registry keys for FIPS.";
    case FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY:
        return "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this "
               "system.";
    case FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED:
        return "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Pellandra Orvanta "
               "might fix this issue.";
    default:
        return "Failed to verify FIPS mode.";
    }
}
