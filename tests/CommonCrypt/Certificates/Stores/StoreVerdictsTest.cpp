// Answers that the library's own stores do not give, but that the merging must still get right.
#include "tests/CommonCrypt/Certificates/Stores/StoreFixture.h"
#include "vpn/CommonCrypt/Certificates/StoreVerdicts.h"

namespace zp::test {
namespace {

// Each row feeds its answers to one StoreVerdicts in turn and then asks for the conclusion. In
// "trusted by the first" the first store answers 0 with reason 0x4 and the second refuses with
// 0x14; the result keeps 0x4 and drops the 0x10, since one store did find trust.
TEST(StoreVerdicts, MergesTheAnswersAndStopsWhenOneIsDecisive) {
    const struct {
        const char* name;
        // Reason bits known before any store is asked. With no answers at all they still reach the
        // conclusion, as the first row shows.
        uint32_t screened;
        std::vector<Verdict> answers;  // all that are asked for
        // Whether the last answer settles the matter. Every answer before it must leave the
        // question open.
        bool stops;
        Verdict expected;
    } cases[] = {
        {"nobody asked", 0x2, {}, false, {0xFE210009, 0x2}},
        {"a store's name check does not count", 0, {{0xFE210013, 0x2}}, false, kTrusted},
        {"trusted by the second", 0, {{0xFE210012, 0x10}, kTrusted}, true, kTrusted},
        {"trusted by the first", 0, {{0, 0x4}, {0xFE210012, 0x14}}, false, {0xFE21002A, 0x4}},
        {"pin found by the second", 0, {{0xFE21003A, 0x20000}, kTrusted}, true, kTrusted},
        {"revocation is the last store's", 0, {{0, 0x800}, kTrusted}, true, kTrusted},
        {"a known date replaces an invalid one", 0x4, {{0, 0x200}}, false, {0xFE21002A, 0x4}},
        {"unrecoverable reason", 0, {{0xFE210011, 0x80}}, true, {0xFE210036, 0x80}},
        {"breakdown", 0x2, {{0xFE21000A, 0x10}}, true, {0xFE21000A, 0}},
        {"revoked without a reason", 0, {{0xFE21000F, 0}}, true, {0xFE21000F, 0}},
        {"the same beside a wrong name", 0x2, {{0xFE21000F, 0}}, true, {0xFE21000F, 0x2}},
        {"final with only a name reason", 0, {{0xFE210038, 0x2}}, true, {0xFE210038, 0}},
        {"mispinned without a reason", 0, {{0xFE21003A, 0}}, true, {0xFE21003A, 0}},
        {"overrulable without a reason", 0, {{0, 0x10}, {0xFE210012, 0}}, true, {0xFE210012, 0}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreVerdicts verdicts(row.screened);
        // Add returns true as long as another store should be asked. The last answer is recognised
        // by its address, so the loop has to take references; a copy would never match.
        for (const Verdict& answer : row.answers)
            EXPECT_EQ(verdicts.Add(answer.code, answer.reasons),
                      !row.stops || &answer != &row.answers.back());
        Verdict verdict{};
        verdict.code = verdicts.Conclude(verdict.reasons);
        EXPECT_EQ(verdict, row.expected);
    }
}

}  // namespace
}  // namespace zp::test
