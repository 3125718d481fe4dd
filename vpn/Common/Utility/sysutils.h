// Small jobs of the operating system.
#pragma once

#include <string>

#include <zp/Export.h>

// These follow symbolic links, and log every failure but a missing file.
ZP_EXPORT bool fileExists(const std::string& path);
ZP_EXPORT bool directoryExists(const std::string& path);
// True for a regular file that is not empty and that its owner may read, whoever the caller is.
ZP_EXPORT bool fileIsReadable(const std::string& path);
