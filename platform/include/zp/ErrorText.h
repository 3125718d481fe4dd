#pragma once

#include <string>

#include <zp/Export.h>

namespace zp {

// The system's text for an errno value, or an empty string if it has none. Unlike strerror it is safe
// on any thread, and it leaves errno alone.
ZP_EXPORT std::string ErrorText(int error);

}  // namespace zp
