#include "vpn/Common/Utility/EnvVar.h"

#include <cstdlib>

std::string EnvVar::Get(const std::string& name) {
    const char* bareName = name.c_str();
    if (*bareName == '$')
        ++bareName;
    const char* value = *bareName == '\0' ? nullptr : std::getenv(bareName);
    return value ? value : "";
}
