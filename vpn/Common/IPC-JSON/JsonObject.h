#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zp {

// A flat JSON object whose members are strings, as every message of the browser IPC is. Malformed
// text makes it throw, and so does text nested deeper than zp::kDeepestJson.
class JsonObject {
public:
    static JsonObject Parse(const std::string& text);

    // The first member of the name; a member that is an object or an array reads as empty.
    std::string Get(const char* name, const char* whenMissing = "") const;

    // Members are written in the order in which they were added.
    void Add(const char* name, const std::string& value);
    void AddUnlessEmpty(const char* name, const std::string& value);

    // Without white space, but with a newline at the end. Every byte of 0x80 and above stays as it is;
    // control characters, the quote, the backslash and the slash are escaped.
    std::string ToString() const;

private:
    std::vector<std::pair<std::string, std::string>> m_members;
};

}  // namespace zp
