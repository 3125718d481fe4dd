// Files and commands for tests. A failure throws, which fails the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zp::test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view text);
std::string ToText(const Bytes& bytes);

// Makes the missing folders too. Returns `path`.
std::string WriteFile(const std::string& path, std::string_view contents, mode_t mode = 0644);
std::string ReadFile(const std::string& path);

// Runs a shell command that must succeed, and returns its standard output.
std::string RunCommand(const std::string& command);

}  // namespace zp::test
