#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zp/Export.h>

// Reads a whole file.
class ZP_EXPORT FileUtility {
public:
    explicit FileUtility(const std::string& path);

    // All of a regular file of at most 16 MiB, or nothing and GLOBAL_ERROR_UNKNOWN in `result`. Neither
    // logs.
    std::vector<uint8_t> readBytes(long& result) const;
    std::string readString(long& result) const;

    // What follows the last dot of `name`, even one in a folder's name, in lower case.
    static std::string getFileExtension(const std::string& name);

private:
    std::string m_path;
};
