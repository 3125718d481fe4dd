#pragma once

#include <string>

#include <zp/Export.h>

namespace zp {

// What stands before every absolute product path: the system root that the build was configured with,
// normally empty.
ZP_EXPORT std::string SystemRoot();

// What stands before every home folder taken from the account database: always empty in the product.
//
// Neither root can be changed at run time. A test program defines both functions itself, and the
// linker prefers its definitions.
ZP_EXPORT std::string HomeRoot();

}  // namespace zp
