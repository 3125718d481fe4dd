#pragma once

#include <string>

#include <zp/Roots.h>

namespace zp {

// The main installation folder, without a final slash. Most code asks CStoragePath instead.
inline std::string InstallFolder() {
    return SystemRoot() + "/opt/pellandra/orvanta";
}

}  // namespace zp
