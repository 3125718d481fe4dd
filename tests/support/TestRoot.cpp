#include "tests/support/TestRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <zp/Roots.h>

#include "vpn/Common/Utility/InstallFolder.h"

namespace fs = std::filesystem;

namespace zp::test {
namespace {

struct TemporaryFolder {
    TemporaryFolder() {
        if (!mkdtemp(path.data()) || chmod(path.c_str(), 0755) != 0)
            std::abort();
    }

    ~TemporaryFolder() {
        std::error_code ignored;
        if (getpid() == creator)  // not in a forked child
            fs::remove_all(path, ignored);
    }

    std::string path = fs::canonical(fs::temp_directory_path()) / "zp-test-XXXXXX";
    pid_t creator = getpid();
};

}  // namespace

const std::string& Root() {
    static const TemporaryFolder folder;
    return folder.path;
}

std::string RootPath(const std::string& relative) {
    return Root() + "/" + relative;
}

std::string InstallPath(const std::string& relative) {
    return InstallFolder() + "/" + relative;
}

void ClearRoot() {
    for (const fs::directory_entry& entry : fs::directory_iterator(Root()))
        fs::remove_all(entry);
}

}  // namespace zp::test

std::string zp::SystemRoot() {
    return test::Root();
}

std::string zp::HomeRoot() {
    return test::Root();
}
