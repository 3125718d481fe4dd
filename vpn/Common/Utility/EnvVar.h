#pragma once

#include <string>

#include <zp/Export.h>

class ZP_EXPORT EnvVar {
public:
    // The value of the variable "NAME" or "$NAME"; empty if it is not set. No other thread may be
    // changing the environment.
    static std::string Get(const std::string& name);
};
