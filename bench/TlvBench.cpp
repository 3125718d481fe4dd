#include <vector>

#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/Common/TLV/TLV.h"

namespace zp::bench {
namespace {

constexpr uint32_t kFewAttributes = 10'000;
constexpr uint32_t kManyAttributes = 100'000;
constexpr uint16_t kDataLength = 16;
constexpr int kRunsPerTurn = 10;

uint16_t TypeAt(uint32_t index) {
    return index % CSingleTLV::kLargestType;
}

// Basic and data attributes by turns.
std::vector<uint8_t> MakeRecord(uint32_t attributes) {
    const uint8_t data[kDataLength] = {};
    CTLV record;
    for (uint32_t index = 0; index < attributes; ++index) {
        const long result = index % 2 == 0 ? record.AddAttribute(TypeAt(index), 1)
                                           : record.AddAttribute(TypeAt(index), kDataLength, data);
        Check(result == 0, "CTLV::AddAttribute");
    }

    uint32_t size = 0;
    record.GetTLV(nullptr, size);
    std::vector<uint8_t> bytes(size);
    Check(record.GetTLV(bytes.data(), size) == 0, "CTLV::GetTLV");
    return bytes;
}

void ParseAndWalk(const std::vector<uint8_t>& bytes, uint32_t attributes) {
    CTLV record;
    Check(record.SetTLV(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0, "CTLV::SetTLV");

    uint32_t index = 0;
    long result = 0;
    while (result == 0) {
        bool basic = false;
        uint16_t type = 0;
        uint16_t value = 0;
        uint16_t length = kDataLength;
        uint8_t data[kDataLength];
        result = record.GetNextAttribute(index, basic, type, value, length, data);
        Check(type == TypeAt(index - 1), "an attribute's type");
    }
    Check(result == TLV_ERROR_NO_MORE_DATA && index == attributes, "walking to the end");
}

Job ParseAndWalkJob(uint32_t attributes) {
    return Timed([bytes = MakeRecord(attributes), attributes] { ParseAndWalk(bytes, attributes); });
}

}  // namespace

void TlvGrowth(benchmark::State& state) {
    // Ten runs a turn, so that each side runs with its own data in the caches, as it would on its own.
    Compare(state, ParseAndWalkJob(kManyAttributes), ParseAndWalkJob(kFewAttributes), kRunsPerTurn);
}

}  // namespace zp::bench
