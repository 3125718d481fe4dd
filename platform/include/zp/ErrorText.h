#pragma once

#include <string>

#include <zp/Export.h>

namespace zp {

// The system's text for an errno value, as strerror_r writes it: "Unknown error N" for a number that
// has none. Unlike strerror it is safe on any thread, and it leaves errno alone.
ZP_EXPORT std::string ErrorText(int error);

}  // namespace zp
