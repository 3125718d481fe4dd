#include <openssl/evp.h>
#include <openssl/provider.h>

#include <zp/Fips.h>
#include <zp/Owner.h>

namespace {

constexpr char kFipsProvider[] = "fips";

// The default provider must stay available: it has the encoders, and serves again after switching off.
constexpr int kRetainFallbacks = 1;

}  // namespace

int FIPS_mode() {
    return EVP_default_properties_is_fips_enabled(nullptr) && OSSL_PROVIDER_available(nullptr, kFipsProvider);
}

int FIPS_mode_set(int on) {
    if (!on || OSSL_PROVIDER_available(nullptr, kFipsProvider))
        return EVP_default_properties_enable_fips(nullptr, on != 0);

    zp::Owner<OSSL_PROVIDER, OSSL_PROVIDER_unload> provider(
        OSSL_PROVIDER_try_load(nullptr, kFipsProvider, kRetainFallbacks));
    if (!provider || !EVP_default_properties_enable_fips(nullptr, 1))
        return 0;

    // Keys that the provider makes may outlive the mode, so it stays loaded for good.
    [[maybe_unused]] static const OSSL_PROVIDER* const loaded = provider.release();
    return 1;
}
