#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/Logging/ErrorTables.h"
#include "vpn/Common/Logging/Logger.h"

class CAppLogCustomConfig;

// The logging front end. An object only counts as a user of the process-wide logger: the first one
// creates the logger and reads the debug-log configuration, the last one removes both, and lines
// logged while there is none are dropped.
//
// Any thread may log, also while another replaces the logger or destroys the last object: a line takes
// no lock, and what it may still be using is freed only once no line is. A caller's text is cut at 2,048
// characters, and errno survives every logging call. The library's own code goes through the macros of
// Log.h. While a zp::LogOperation of a line's file runs on the thread, the line names that operation in
// place of `function`.
class ZP_EXPORT CAppLog {
public:
    static constexpr size_t kLongestText = 2048;

    // `name` is the log's category. `logger` is taken over only if the process has no logger yet;
    // otherwise it stays the caller's.
    CAppLog(long& result, const char* name, ILogger* logger = nullptr);
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;
    ~CAppLog();

    // These return the logger's result. `format` may be null.
    static long LogDebugMessage(const char* function, const char* file, uint32_t line,
                                Logging::DebugImportance importance, const char* format, ...) ZP_PRINTF(5, 6);

    // A null `description` stands for the system's or the registry's text for `code`.
    static long LogReturnCode(const char* function, const char* file, uint32_t line,
                              Logging::DebugImportance importance, const char* invokedFunction, uint32_t code,
                              const char* description, const char* format, ...) ZP_PRINTF(8, 9);

    // `component` is what IsLogVerboseMessage returned.
    static long LogVerboseMessage(const char* function, const char* file, uint32_t line,
                                  Logging::DebugImportance importance, const std::string& component,
                                  CUST_LOG_LEVEL level, const char* format, ...) ZP_PRINTF(7, 8);

    // A catalogued message, with the arguments that its format asks for.
    static long LogMessage(Logging::MessageID id, ...);
    static long log(Logging::MessageID id, Logging::DebugImportance importance, ...);
    static long logV(Logging::MessageID id, Logging::DebugImportance importance, va_list arguments);

    // The component's name if its lines of this level are wanted, else an empty string.
    static std::string IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level);
    // The names of those components whose lines are wanted, separated by blanks.
    static std::string IsLogAggVerboseMessage(const std::list<CUST_LOG_COMPONENT>& components,
                                              CUST_LOG_LEVEL level);
    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);

    static bool HasLogger();
    // Replaces the logger, whatever its class, by a unified-log logger with this name.
    static long UpdateLogger(const char* name);
    // The hash code of the logger's dynamic type; 0 when there is no logger.
    static size_t GetLoggerTypeId();

    static void getFormattedMessage(const char* format, va_list arguments, char* buffer, size_t size)
        ZP_PRINTF(1, 0);
    // The caller owns the new logger.
    static long createLogger(const char* name, ILogger*& logger);

private:
    static CManualLock& getLock();
    static void retire(ILogger* logger, CAppLogCustomConfig* config) ZP_REQUIRES(getLock());
    static CUST_LOG_LEVEL levelIn(const CAppLogCustomConfig* config, CUST_LOG_COMPONENT component);
    static const char* findErrorName(uint32_t code);

    // Written under the lock. The logging calls read the atomic ones without it.
    static uint32_t sm_instanceCount ZP_GUARDED_BY(getLock());
    static std::atomic<ILogger*> sm_pLogger;
    static std::atomic<CAppLogCustomConfig*> sm_pCustomConfig;
    static std::atomic<const TRKAGENT::ErrorTableInfo*> sm_pErrorTables;
    static std::atomic<uint32_t> sm_errorTablesCount;
};
