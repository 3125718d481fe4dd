// The FIPS switch of the product's OpenSSL build, over OpenSSL 3's FIPS provider. The mode belongs to
// the default library context, and so to the whole process: switch it before other threads use OpenSSL.
#pragma once

#include <zp/Export.h>

extern "C" {

// Not 0 while the FIPS provider is loaded and only approved algorithms are handed out.
ZP_EXPORT int FIPS_mode();

// Returns 0 on failure, with the reason on OpenSSL's error queue and nothing changed. Switching on
// fails where there is no FIPS provider.
ZP_EXPORT int FIPS_mode_set(int on);

}  // extern "C"
