#pragma once

#include <string>

#include <boost/property_tree/ptree.hpp>

namespace zp {

// A flat JSON object whose members are strings, as every message of the browser IPC is. Malformed
// text makes it throw, and so does text nested deeper than zp::kDeepestJson.
class JsonObject {
public:
    static JsonObject Parse(const std::string& text);

    std::string Get(const char* name, const char* whenMissing = "") const;

    // Members are written in the order in which they were added.
    void Add(const char* name, const std::string& value);
    void AddUnlessEmpty(const char* name, const std::string& value);

    // Without white space, but with a newline at the end.
    std::string ToString() const;

private:
    boost::property_tree::ptree m_members;
};

}  // namespace zp
