/*
 * Times the library's SHA-256 of one large file against the plain read loop, and compares both
 * digests with one computed beforehand.
 */
#include <boost/algorithm/string/predicate.hpp>

#include "bench/Baselines.h"
#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"

namespace zp::bench {
namespace {

constexpr size_t kFileSize = size_t{100} * 1024 * 1024;

std::string HashWithLibrary(const std::string& path) {
    long result = 0;
    COpenSSLHash hash(result, "sha256");
    std::string hex;
    Check(result == 0 && hash.HashFile(path, hex) == 0, "CHash::HashFile");
    return hex;
}

}  // namespace

void Hash(benchmark::State& state) {
    const std::string path = test::WriteFile(test::RootPath("large"), std::string(kFileSize, 'x'));
    // Computed before Compare starts, so it adds to neither side's time.
    const std::string expected = Sha256OfFile(path);

    const auto hashFile = [&] {
        // Ignores case, because the baseline writes lower-case hex and the library's digits need
        // only match in value.
        Check(boost::iequals(HashWithLibrary(path), expected), "the library's digest");
    };
    const auto plainLoop = [&] { Check(Sha256OfFile(path) == expected, "the baseline's digest"); };
    Compare(state, Timed(hashFile), Timed(plainLoop));
}

}  // namespace zp::bench
