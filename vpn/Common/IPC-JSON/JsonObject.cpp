#include "vpn/Common/IPC-JSON/JsonObject.h"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "vpn/Common/Utility/BoundedJson.h"

namespace zp {

JsonObject JsonObject::Parse(const std::string& text) {
    JsonObject object;
    ReadBoundedJson(text, object.m_members);
    return object;
}

std::string JsonObject::Get(const char* name, const char* whenMissing) const {
    const auto member = m_members.find(name);
    return member == m_members.not_found() ? whenMissing : member->second.data();
}

void JsonObject::Add(const char* name, const std::string& value) {
    m_members.push_back({name, boost::property_tree::ptree(value)});
}

void JsonObject::AddUnlessEmpty(const char* name, const std::string& value) {
    if (!value.empty())
        Add(name, value);
}

std::string JsonObject::ToString() const {
    std::ostringstream stream;
    boost::property_tree::write_json(stream, m_members, /*pretty=*/false);
    return stream.str();
}

}  // namespace zp
