#pragma once

#include <list>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/Utility/SecureString.h"

// An English text with printf-style conversions, and the texts that MsgCatalog::getMessage puts in their
// places. All of them are wiped when they are released. It belongs to one thread at a time.
class ZP_EXPORT MsgWithArg {
public:
    MsgWithArg();
    MsgWithArg(const char* text);
    virtual ~MsgWithArg();

    // The arguments stay.
    void setMessage(const char* text);
    bool isMessageEmpty() const;
    const char* getMessage() const;

    void addArgument(const char* argument);
    void addArgument(const std::string& argument);

private:
    friend class MsgCatalog;

    SecureString<std::string> m_message;
    std::list<SecureString<std::string>> m_arguments;
};
