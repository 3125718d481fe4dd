// Nothing else belongs in this file: a caller compiled with it could bypass a test program's roots.

#include <zp/ProductSettings.h>
#include <zp/Roots.h>

namespace zp {

std::string SystemRoot() {
    return settings::kSystemRoot;
}

std::string HomeRoot() {
    return {};
}

}  // namespace zp
