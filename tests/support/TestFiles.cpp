#include "tests/support/TestFiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <zp/Files.h>

namespace zp::test {

Bytes ToBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string ToText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string WriteFile(const std::string& path, std::string_view contents, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary);
    file << contents;
    file.close();
    if (!file || chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::string contents;
    if (ReadRegularFile(path, contents) != 0)
        throw std::runtime_error("cannot read " + path);
    return contents;
}

std::string RunCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "re");
    if (!pipe)
        throw std::runtime_error("cannot start: " + command);
    std::string output;
    const int error = ReadAll(fileno(pipe), output);
    if (pclose(pipe) != 0 || error != 0)
        throw std::runtime_error("failed: " + command + "\n" + output);
    return output;
}

}  // namespace zp::test
