#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

class CCodeSignTlv;

// A file that carries its own signature: a signed body, which holds a time stamp and the file's name,
// and after it a code-signing block. Only Open and Write touch the disk, so all that the getters give
// comes from one reading of the file. Nothing here checks the signature.
class ZP_EXPORT ISignFileInterface {
public:
    virtual ~ISignFileInterface() = default;

    virtual long Open(const char* path) = 0;
    // The bytes that the signature covers. They belong to this object, and last until the next Open.
    virtual long GetBinary(const uint8_t*& data, uint32_t& length) const = 0;
    virtual long GetTlv(CCodeSignTlv& block) const = 0;
    virtual long SetTlv(const CCodeSignTlv& block) = 0;
    virtual long Write(const char* path) const = 0;

    // In seconds since 1970. These setters change the body, so they come before the signing.
    virtual long SetTimestamp(unsigned long long value) = 0;
    virtual long GetTimestamp(unsigned long long& value) const = 0;
    virtual long SetObjname(const std::string& name) = 0;
    virtual long GetObjname(std::string& name) const = 0;
};
