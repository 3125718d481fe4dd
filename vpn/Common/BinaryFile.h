#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

// Whole files as bytes. An empty path gives GLOBAL_ERROR_BAD_PARAMETER, and a file that cannot be read
// or written GLOBAL_ERROR_BAD_HANDLE.
class ZP_EXPORT CBinaryFile {
public:
    static constexpr uint32_t kLargestFile = 100 * 1024 * 1024;
    static constexpr uint32_t kHeadSize = 64;

    // Reads a regular file of at most kLargestFile bytes; a pipe is refused without waiting. The caller
    // frees `data` with delete[]. After a failure it is null and `length` is 0.
    static long Read(const std::string& path, uint8_t*& data, uint32_t& length);

    // The same into a string. `isWanted`, if given, is shown the first kHeadSize bytes. When it turns
    // them down they are all that is read, so that a large file of the wrong kind costs no time.
    using HeadFilter = bool (*)(const std::string& head);
    static long Read(const std::string& path, std::string& contents, HeadFilter isWanted = nullptr);

    // A regular file is written whole or left as it was. Logs nothing.
    static long Write(const std::string& path, const uint8_t* data, uint32_t length);
};
