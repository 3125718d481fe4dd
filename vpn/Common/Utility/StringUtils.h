#pragma once

#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/include/VpnTypes.h"

// Functions on the bytes of a text. Case matters in every comparison. Those whose names end in A, and
// toLower, read their argument as a C string: they drop everything from its first NUL on.
class ZP_EXPORT CStringUtils {
public:
    virtual ~CStringUtils();

    // A '*' in the pattern matches any run of bytes, also an empty one. Nothing else is special.
    static bool compareWithWildStr(const std::string& text, const std::string& pattern);
    static bool beginsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);

    // White space is blank, tab, form feed, vertical tab, line feed and carriage return.
    static std::string removeLeadingAndTrailingWhitespaces(const std::string& text);
    static std::string removeLeadingAndTrailingWhitespacesA(const std::string& text);
    static std::string removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly);
    static std::string removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly);

    // These three follow the process's locale.
    static std::string& removeLeadingAndTrailingWhitespacesNoCopy(std::string& text);
    static bool hasAnyNonWhitespace(const std::string& text);
    static std::string toLower(const std::string& text);

    // The result is cut at 1,023 characters.
    static std::string formatString(const char* format, ...) ZP_PRINTF(1, 2);

    // Replaces every occurrence, from the left. What it inserts is not searched again.
    static std::string stringReplace(std::string text, const std::string& from, const std::string& to);

    // Empty pieces are kept, so there is always one more than there are separators.
    static std::vector<std::string> tokenize(const std::string& text, char separator);

    // Replaces the five characters for which XML has entities.
    static void EscapeXML(std::string& text);

    // "CONNECTED", or "CONNECTED(1)" unless `nameOnly`.
    static std::string VpnSessionStateToString(STATE state, bool nameOnly);
    static std::string VpnSessionSubstateToString(VPNCON_SUBSTATE substate, bool nameOnly);
    static std::string IpcMessageIdToString(IPC_MESSAGE_ID id, bool nameOnly);
    static std::string TunnelScopeToString(VPN_TUNNEL_SCOPE scope, bool nameOnly);
};
