#include "vpn/Common/Utility/BoundedJson.h"

#include <algorithm>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

namespace zp {
namespace {

// The deepest nesting of the text's brackets, counted no further than `bound`. Brackets in strings do
// not count. The parser gives up at the first thing that is not JSON, so this may count brackets that
// it would never reach, but never fewer than it does.
size_t DepthOf(std::string_view text, size_t bound) {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
        } else if (character == '"') {
            inString = true;
        } else if (character == '[' || character == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > bound)
                break;
        } else if ((character == ']' || character == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

void ReadBoundedJson(std::string_view text, boost::property_tree::ptree& tree) {
    if (DepthOf(text, kDeepestJson) > kDeepestJson) {
        throw boost::property_tree::json_parser_error(
            "nested more than " + std::to_string(kDeepestJson) + " levels deep", "", 0);
    }
    std::istringstream stream{std::string(text)};
    boost::property_tree::read_json(stream, tree);
}

}  // namespace zp
