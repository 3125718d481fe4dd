/*
 * Sends log lines to the unified log under one log object, which is held from construction to
 * destruction. Each line first gets an entry type from its severity, importance and message id; if
 * the system has that type switched off, the work ends there. Otherwise the text is cut into
 * pieces, and each is flattened to one line and written as its own entry.
 */
#include "vpn/Common/Logging/AppleUnifiedLoggingLogger.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <zp/ProductSettings.h>

#include "vpn/Common/Logging/ResultCodes.h"

namespace {

constexpr size_t kLongestPiece = 1000;

// Takes the next entry's text off `rest`, cutting between words where it can.
std::string TakePiece(std::string_view& rest) {
    // With 1,500 bytes and the last blank of the first 1,000 at index 990, the piece is bytes 0 to
    // 989 plus the mark, and `rest` goes on at 991: the blank itself is dropped. With no blank or
    // line break, all 1,000 bytes are taken and none is lost.
    std::string piece(rest.substr(0, kLongestPiece));
    if (rest.size() <= kLongestPiece) {
        rest = {};
        return piece;
    }
    const size_t separator = piece.find_last_of(" \n");
    rest.remove_prefix(separator == std::string::npos ? kLongestPiece : separator + 1);
    return piece.substr(0, separator) + " -->";
}

bool IsVerbose(Logging::MessageID id) {
    using namespace Logging;
    return id == MID_VERBOSE_MESSAGE || id == MID_VERBOSE_MESSAGE_WITH_PID ||
           id == MID_VERBOSE_MESSAGE_WITH_TID || id == MID_VERBOSE_MESSAGE_WITH_TID_PID;
}

}  // namespace

CAppleUnifiedLoggingLogger::CAppleUnifiedLoggingLogger(const char* name)
    : m_log(os_log_create(zp::settings::kLogSubsystem, name)) {
    if (m_log)
        return;
    m_log = OS_LOG_DEFAULT;
    if (os_log_type_enabled(m_log, OS_LOG_TYPE_FAULT))
        os_log_with_type(m_log, OS_LOG_TYPE_FAULT, "Pellandra Orvanta failed to create custom log object.");
}

CAppleUnifiedLoggingLogger::~CAppleUnifiedLoggingLogger() {
    // OS_LOG_DEFAULT is the system's shared object, not one created here, so it must not be
    // released.
    if (m_log != OS_LOG_DEFAULT)
        os_release(m_log);
}

long CAppleUnifiedLoggingLogger::Log(Logging::Severity severity, const char* text, const char* /*name*/,
                                     Logging::MessageID id, Logging::DebugImportance importance) {
    if (!text)
        return GLOBAL_ERROR_BAD_PARAMETER;
    os_log_type_t type = getLevel(severity, importance);
    // What an administrator switched on is debugging output, which the log's readers filter by its type.
    if (IsVerbose(id) && type == OS_LOG_TYPE_DEFAULT)
        type = OS_LOG_TYPE_DEBUG;
    if (!os_log_type_enabled(m_log, type))
        return 0;

    std::string_view rest = text;
    for (const char* mark = ""; !rest.empty(); mark = "<-- ") {
        std::string entry = mark + TakePiece(rest);
        // Done after the cutting, because TakePiece also cuts at line breaks.
        std::replace(entry.begin(), entry.end(), '\n', ' ');
        // Without "public" the log would show a placeholder for a string made at run time.
        os_log_with_type(m_log, type, "%{public}s", entry.c_str());
    }
    return 0;
}

os_log_type_t CAppleUnifiedLoggingLogger::getLevel(Logging::Severity severity,
                                                   Logging::DebugImportance importance) {
    if (severity == Logging::Severity::Fault)
        return OS_LOG_TYPE_FAULT;
    // Only messages of severity Debug go by the caller's importance. A catalogued Warning (4)
    // stays a default entry even with importance Error, since 4 is above Error's 3.
    const bool isError = severity >= Logging::Severity::Debug ? importance == Logging::DebugImportance::Error
                                                              : severity <= Logging::Severity::Error;
    return isError ? OS_LOG_TYPE_ERROR : OS_LOG_TYPE_DEFAULT;
}
