/*
 * Carries the bytes that libFuzzer supplies to one of the entrances a fuzzer defines. A single
 * Host is built at initialization, which also writes seeds if asked; after that, each input
 * reaches Host::Feed, where the first byte picks an entrance and the rest is fed to it. Expect
 * turns a broken rule into an abort, and the field and byte helpers let an entrance cut its input
 * into parts.
 */
#include "fuzz/Harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <openssl/err.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace zp::fuzz {
namespace {

constexpr std::string_view kSeedsOption = "--seeds=";  // libFuzzer passes over what has two dashes

class Host {
public:
    // This body runs after m_entrances is filled, so Entrances() must not need the storage paths,
    // which are created only here.
    Host() {
        CStoragePath* paths = nullptr;
        CStoragePath::CreateSingletonInstance(paths);
        m_paths.reset(paths);
    }

    void WriteSeeds(const std::string& folder) const {
        size_t count = 0;
        // The index goes in front as the byte that Feed will take off, so a seed comes back to its
        // own entrance: 2 % 8 is 2. The count runs on across entrances, which keeps the file names
        // distinct.
        for (size_t index = 0; index < m_entrances.size(); ++index) {
            for (const std::string& seed : m_entrances[index].seeds())
                test::WriteFile(folder + "/seed-" + std::to_string(++count), static_cast<char>(index) + seed);
        }
    }

    void Feed(std::string_view input) {
        // TakeByte moves `input` on, so the entrance sees only what follows. With 8 entrances,
        // byte 10 selects number 2; an empty input selects number 0.
        const Entrance& entrance = m_entrances[TakeByte(input) % m_entrances.size()];
        entrance.feed(input);
        // The queue outlives a run, so an error left here would otherwise be blamed on a later
        // input.
        Expect(ERR_peek_error() == 0, "no error stays on OpenSSL's queue");
        m_log.Clear();
    }

private:
    test::LogCapture m_log;
    CInstanceSmartPtr<CStoragePath> m_paths;
    const std::vector<Entrance> m_entrances = Entrances();
};

Host& TheHost() {
    static Host host;
    return host;
}

}  // namespace

void Expect(bool holds, const char* invariant) {
    if (holds)
        return;
    std::fprintf(stderr, "Broken invariant: %s\n", invariant);
    ERR_print_errors_fp(stderr);
    std::abort();
}

std::string Fields(std::initializer_list<std::string> fields) {
    std::string input;
    for (const std::string& field : fields)
        input += field + '\0';
    // Drops the NUL after the last field, so the list must hold at least one.
    input.pop_back();
    return input;
}

std::string TakeField(std::string_view& input) {
    const std::string_view field = input.substr(0, input.find('\0'));
    // Without a NUL the field is the whole rest and there is no separator to skip: for "ab",
    // min(3, 2) removes 2.
    input.remove_prefix(std::min(field.size() + 1, input.size()));
    return std::string(field);
}

uint8_t TakeByte(std::string_view& input) {
    if (input.empty())
        return 0;
    const uint8_t byte = input.front();
    input.remove_prefix(1);
    return byte;
}

std::string WriteInput(const std::string& path, std::string_view contents) {
    unlink(path.c_str());  // ext4 sends a file to the disk at once if it was emptied and written again
    return test::WriteFile(path, contents);
}

}  // namespace zp::fuzz

// Takes the place of the C library's: no file here needs to last, and the wait would be most of a run.
extern "C" int fsync(int /*descriptor*/) {
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int* count, char*** arguments) {
    using namespace zp::fuzz;
    const Host& host = TheHost();
    for (int index = 1; index < *count; ++index) {
        const std::string argument = (*arguments)[index];
        if (argument.rfind(kSeedsOption, 0) == 0)
            host.WriteSeeds(argument.substr(kSeedsOption.size()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zp::fuzz::TheHost().Feed({reinterpret_cast<const char*>(data), size});
    return 0;
}
