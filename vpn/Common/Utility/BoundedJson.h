// Reading JSON text from outside into a property tree.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/property_tree/ptree.hpp>

namespace zp {

// Far deeper than any document of ours, and shallow enough for the parser on the smallest thread stack.
inline constexpr size_t kDeepestJson = 64;

// Boost's read_json. Text whose arrays and objects nest more than kDeepestJson levels deep throws its
// json_parser_error before it is parsed, as malformed text does: the parser descends once for each
// level, and would run off the end of the stack.
void ReadBoundedJson(std::string_view text, boost::property_tree::ptree& tree);

}  // namespace zp
