#include "vpn/Common/Logging/ErrorTables.h"

#include <iterator>

#include "vpn/Common/Logging/ResultCodes.h"

namespace TRKAGENT {
namespace {

constexpr const char* errorTableDummy[] = {"DUMMY_ERROR_NOT_IMPLEMENTED"};

// clang-format off
#define MODULE(row, Name, PREFIX) \
    constexpr const char* errorTable##Name[] = {#PREFIX "_SUCCESS", ZP_COMMON_ERRORS(CODE, PREFIX)
#define CODE(NAME) #NAME,
#define DESCRIBED_CODE(NAME, sentence) #NAME ":" sentence,
#define END_MODULE() };
#define OTHER_MODULE(row, Name, PREFIX) OTHER_MODULE_ENDING(row, Name, PREFIX, PREFIX##_ERROR_UNKNOWN)
#define OTHER_MODULE_ENDING(row, Name, PREFIX, LAST) MODULE(row, Name, PREFIX) CODE(LAST) END_MODULE()
#define PLACEHOLDER(row)
#include "vpn/Common/Logging/ResultCodes.def"
// clang-format on

}  // namespace

constexpr ErrorTableInfo errorTableInfo[kErrorTableCount] = {
#define ROW(row, Name, PREFIX) {std::size(errorTable##Name), errorTable##Name},
#include "vpn/Common/Logging/ResultCodeRows.def"
    {0, nullptr},
};

// A row that is dropped from the table, or added to it, would shift the names of all later ones.
#define ROW(row, Name, PREFIX) static_assert(errorTableInfo[row].names == errorTable##Name);
#include "vpn/Common/Logging/ResultCodeRows.def"

}  // namespace TRKAGENT
