#include "vpn/Common/Logging/AppLog.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <typeinfo>
#include <vector>

#include <zp/ErrorText.h>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/Logging/AppLogCustomConfig.h"
#include "vpn/Common/Logging/AppleUnifiedLoggingLogger.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Logging/LogOperation.h"
#include "vpn/Common/Logging/LoggingMessages.h"
#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/include/Join.h"

using Logging::DebugImportance;

namespace {

constexpr size_t kTextSize = CAppLog::kLongestText + 1;
constexpr size_t kLineSize = 2561;

// How many calls are reading the logger or the configuration at this moment, on all threads. A reader
// counts itself before it loads a pointer, so once a pointer has been swapped out and the count is seen
// at 0, nobody can still hold the old one.
std::atomic<uint32_t> s_readers{0};

class Reading {
public:
    Reading() { s_readers.fetch_add(1); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() { s_readers.fetch_sub(1, std::memory_order_release); }
};

// What was swapped out while a line might still be using it. Emptied by the first change of the logger or
// of the number of objects that sees no reader; at process exit only if none is left, since a thread that
// still logs then keeps what it holds.
struct Retired {
    std::vector<std::unique_ptr<ILogger>> loggers;
    std::vector<std::unique_ptr<CAppLogCustomConfig>> configs;

    ~Retired() {
        if (s_readers.load() == 0)
            return;
        for (auto& logger : loggers)
            static_cast<void>(logger.release());
        for (auto& config : configs)
            static_cast<void>(config.release());
    }
};

}  // namespace

uint32_t CAppLog::sm_instanceCount = 0;
std::atomic<ILogger*> CAppLog::sm_pLogger{nullptr};
std::atomic<CAppLogCustomConfig*> CAppLog::sm_pCustomConfig{nullptr};
std::atomic<const TRKAGENT::ErrorTableInfo*> CAppLog::sm_pErrorTables{nullptr};
std::atomic<uint32_t> CAppLog::sm_errorTablesCount{0};

CAppLog::CAppLog(long& result, const char* name, ILogger* logger) {
    const zp::ScopedLock lock(getLock());
    retire(nullptr, nullptr);
    ++sm_instanceCount;
    sm_pErrorTables = TRKAGENT::errorTableInfo;
    sm_errorTablesCount = TRKAGENT::kErrorTableCount;

    if (!sm_pLogger) {
        if (!logger)
            createLogger(name, logger);
        sm_pLogger = logger;
    }
    if (!sm_pCustomConfig)
        sm_pCustomConfig = new CAppLogCustomConfig;
    result = 0;
}

CAppLog::~CAppLog() {
    const zp::ScopedLock lock(getLock());
    if (sm_instanceCount == 0 || --sm_instanceCount > 0)
        return;
    retire(sm_pLogger.exchange(nullptr), sm_pCustomConfig.exchange(nullptr));
}

long CAppLog::LogDebugMessage(const char* function, const char* file, uint32_t line,
                              DebugImportance importance, const char* format, ...) {
    thread_local char text[kTextSize];
    va_list arguments;
    va_start(arguments, format);
    getFormattedMessage(format, arguments, text, sizeof text);
    va_end(arguments);
    return log(Logging::MID_DEBUG_MESSAGE, importance, zp::LogOperation::FunctionOf(file, function), file,
               line, text);
}

long CAppLog::LogReturnCode(const char* function, const char* file, uint32_t line, DebugImportance importance,
                            const char* invokedFunction, uint32_t code, const char* description,
                            const char* format, ...) {
    thread_local char text[kTextSize];
    va_list arguments;
    va_start(arguments, format);
    getFormattedMessage(format, arguments, text, sizeof text);
    va_end(arguments);

    std::string systemText;
    const char* lastField = text;
    if (!description) {
        if (code >= zp::codes::kFirstOwnCode) {
            description = findErrorName(code);
        } else if (code != 0) {
            systemText = zp::ErrorText(static_cast<int>(code));
            description = systemText.c_str();
        } else if (format) {
            description = text;
            lastField = "";
        }
    }
    return log(Logging::MID_DEBUG_RETURN_CODE, importance, zp::LogOperation::FunctionOf(file, function), file,
               line, invokedFunction, code, code, description ? description : "unknown", lastField);
}

long CAppLog::LogVerboseMessage(const char* function, const char* file, uint32_t line,
                                DebugImportance importance, const std::string& component,
                                CUST_LOG_LEVEL level, const char* format, ...) {
    thread_local char text[kTextSize];
    va_list arguments;
    va_start(arguments, format);
    getFormattedMessage(format, arguments, text, sizeof text);
    va_end(arguments);
    return log(Logging::MID_VERBOSE_MESSAGE, importance, level, component.c_str(), file, line,
               zp::LogOperation::FunctionOf(file, function), text);
}

long CAppLog::LogMessage(Logging::MessageID id, ...) {
    va_list arguments;
    va_start(arguments, id);
    const long result = logV(id, DebugImportance::Trace, arguments);
    va_end(arguments);
    return result;
}

long CAppLog::log(Logging::MessageID id, DebugImportance importance, ...) {
    va_list arguments;
    va_start(arguments, importance);
    const long result = logV(id, importance, arguments);
    va_end(arguments);
    return result;
}

long CAppLog::logV(Logging::MessageID id, DebugImportance importance, va_list arguments) {
    const Reading reading;
    ILogger* logger = sm_pLogger;
    if (!logger)
        return 0;

    const int callersError = errno;
    const CLoggingMessages::Message* message = CLoggingMessages::GetLogMessage(id);
    thread_local char line[kLineSize];
    getFormattedMessage(message->format, arguments, line, sizeof line);
    // Destructors and exception handlers log too: it must not throw, and has nowhere to say that it did.
    const long result = zp::Contain(zp::LogPlace{ZP_LOG_PLACE}, nullptr, long{GLOBAL_ERROR_UNEXPECTED}, [&] {
        return logger->Log(message->severity, line, message->name, id, importance);
    });
    errno = callersError;
    return result;
}

std::string CAppLog::IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level) {
    const Reading reading;
    const CAppLogCustomConfig* config = sm_pCustomConfig;
    if (level == CUST_LOG_LEVEL_OFF || !config || levelIn(config, component) < level)
        return {};
    return config->GetComponentName(component);
}

std::string CAppLog::IsLogAggVerboseMessage(const std::list<CUST_LOG_COMPONENT>& components,
                                            CUST_LOG_LEVEL level) {
    std::list<std::string> names;
    for (const CUST_LOG_COMPONENT component : components) {
        const std::string name = IsLogVerboseMessage(component, level);
        if (!name.empty())
            names.push_back(name);
    }
    return zp::Join(names, " ");
}

CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT component) {
    const Reading reading;
    return levelIn(sm_pCustomConfig, component);
}

CUST_LOG_LEVEL CAppLog::levelIn(const CAppLogCustomConfig* config, CUST_LOG_COMPONENT component) {
    if (!config)
        return CUST_LOG_LEVEL_OFF;
    const auto& levels = config->GetConfiguration();
    const auto found = levels.find(component);
    return found == levels.end() ? CUST_LOG_LEVEL_OFF : found->second;
}

bool CAppLog::HasLogger() {
    const zp::ScopedLock lock(getLock());
    return sm_pLogger != nullptr;
}

long CAppLog::UpdateLogger(const char* name) {
    const zp::ScopedLock lock(getLock());
    if (sm_instanceCount == 0)
        return GLOBAL_ERROR_NO_INSTANCE;
    ILogger* logger = nullptr;
    const long result = createLogger(name, logger);
    retire(sm_pLogger.exchange(logger), nullptr);
    return result;
}

size_t CAppLog::GetLoggerTypeId() {
    const zp::ScopedLock lock(getLock());
    const ILogger* logger = sm_pLogger;
    return logger ? typeid(*logger).hash_code() : 0;
}

void CAppLog::getFormattedMessage(const char* format, va_list arguments, char* buffer, size_t size) {
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    if (format)
        safe_vsnprintfA(buffer, size, format, arguments);
}

long CAppLog::createLogger(const char* name, ILogger*& logger) {
    logger = new CAppleUnifiedLoggingLogger(name);
    return 0;
}

CManualLock& CAppLog::getLock() {
    static CManualLock lock;
    return lock;
}

// Keeps what was swapped out until no line can be using it: at once when no call is reading.
void CAppLog::retire(ILogger* logger, CAppLogCustomConfig* config) {
    static Retired retired;
    if (logger)
        retired.loggers.emplace_back(logger);
    if (config)
        retired.configs.emplace_back(config);
    if (s_readers.load() == 0) {
        retired.loggers.clear();
        retired.configs.clear();
    }
}

const char* CAppLog::findErrorName(uint32_t code) {
    using zp::codes::kTemplateRuleRow;
    const uint32_t index = code & 0xFFFF;
    const uint32_t row =
        code - index == zp::codes::FirstCodeOfRow(kTemplateRuleRow) ? kTemplateRuleRow : (code >> 16) & 0xFF;
    if (row >= sm_errorTablesCount)
        return nullptr;
    const TRKAGENT::ErrorTableInfo& table = sm_pErrorTables.load()[row];
    return table.count > 0 ? table.names[std::min(index, table.count - 1)] : nullptr;
}
