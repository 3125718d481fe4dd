/*
 * Converts between JSON text and an ordered list of name and value pairs. Parse reads through
 * Boost's property tree, while ToString does its own quoting and escaping and writes each value as
 * a string. Repeated names are all kept and written; Get returns the first.
 */
#include "vpn/Common/IPC-JSON/JsonObject.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <boost/property_tree/ptree.hpp>

#include "vpn/Common/Utility/BoundedJson.h"

namespace zp {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr unsigned char kFirstPlainCharacter = 0x20;
constexpr std::pair<char, const char*> kShortEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'/', "\\/"},  {'\b', "\\b"},
    {'\f', "\\f"}, {'\n', "\\n"},  {'\r', "\\r"}, {'\t', "\\t"},
};

// The short escapes, and \u00XX for the other control characters.
void AppendEscaped(const std::string& text, std::string& out) {
    for (const char character : text) {
        const auto escape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                         [character](const auto& known) { return known.first == character; });
        // Where char is signed, a byte such as 0xC3 would compare as negative and be escaped as a
        // control character.
        const auto byte = static_cast<unsigned char>(character);
        if (escape != std::end(kShortEscapes)) {
            out += escape->second;
        } else if (byte >= kFirstPlainCharacter) {
            out += character;
        } else {
            out += "\\u00";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        }
    }
}

void AppendQuoted(const std::string& text, std::string& out) {
    out += '"';
    AppendEscaped(text, out);
    out += '"';
}

}  // namespace

JsonObject JsonObject::Parse(const std::string& text) {
    boost::property_tree::ptree tree;
    ReadBoundedJson(text, tree);
    JsonObject object;
    object.m_members.reserve(tree.size());
    // Only the top level is read. A nested object or array has no data of its own, and so gives an
    // empty value.
    for (auto& [name, member] : tree)
        object.m_members.emplace_back(name, std::move(member.data()));
    return object;
}

std::string JsonObject::Get(const char* name, const char* whenMissing) const {
    const auto member = std::find_if(m_members.begin(), m_members.end(),
                                     [name](const auto& named) { return named.first == name; });
    return member == m_members.end() ? whenMissing : member->second;
}

void JsonObject::Add(const char* name, const std::string& value) {
    m_members.emplace_back(name, value);
}

void JsonObject::AddUnlessEmpty(const char* name, const std::string& value) {
    if (!value.empty())
        Add(name, value);
}

std::string JsonObject::ToString() const {
    std::string out = "{";
    for (const auto& [name, value] : m_members) {
        // One character means that only the brace is there, so the first member gets no comma.
        if (out.size() > 1)
            out += ',';
        AppendQuoted(name, out);
        out += ':';
        AppendQuoted(value, out);
    }
    out += "}\n";
    return out;
}

}  // namespace zp
