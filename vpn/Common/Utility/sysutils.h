// Small jobs of the operating system.
#pragma once

#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysctl.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include <zp/Export.h>

// A select that signals neither end nor prolong. `timeout` is left as it is; null waits without limit.
// Like select, it is only for descriptors below FD_SETSIZE.
ZP_EXPORT int trk_select(int count, fd_set* read, fd_set* write, fd_set* except, const timeval* timeout);

// At most 4,294,967 ms. A signal ends the sleep early, with -1.
ZP_EXPORT int milliseconds_sleep(uint32_t milliseconds);

// The wall clock, since 1970. The milliseconds wrap round at 32 bits.
ZP_EXPORT uint64_t GetCurrentTimeMicroseconds();
ZP_EXPORT uint32_t GetCurrentTimeMillis();
ZP_EXPORT time_t GetCurrentTimeSeconds();

// The local time. `format` is that of strftime; a text that is empty or does not fit is a failure.
ZP_EXPORT long TimeNow(tm* now);
ZP_EXPORT long TimeNowToString(const char* format, char* buffer, uint32_t size);

// All processes, in an array that the caller frees with free. Returns 0, or an errno value and no array.
ZP_EXPORT int GetBSDProcessList(kinfo_proc** list, size_t* count);

// Returns 0 or an errno value.
ZP_EXPORT int unlink_file(const char* path);

// These follow symbolic links, and log every failure but a missing file.
ZP_EXPORT bool fileExists(const std::string& path);
ZP_EXPORT bool directoryExists(const std::string& path);
// True for a regular file that is not empty and that its owner may read, whoever the caller is.
ZP_EXPORT bool fileIsReadable(const std::string& path);

// There is nothing to release on this platform. Always true.
ZP_EXPORT bool ReleaseMemory();

// The handler runs with no further signal blocked, and the calls that it interrupts fail with EINTR.
// `previous` may be null.
ZP_EXPORT bool install_sighdlr(int signalNumber, void (*handler)(int), void (**previous)(int));

enum class TIME_REPRESENTATION : int32_t {
    Locale = 0,          // as the locale writes it; any other value counts as this one
    FileNameSuffix = 1,  // "_1219_1345"
    Asctime = 2,         // "Sat Dec 19 13:45:00 2026\n"
    WithZone = 3,        // "Sat Dec 19 13:45:00 2026 CET"
};

class ZP_EXPORT SysUtils {
public:
    // Follows symbolic links, and logs nothing.
    static bool getFileInfo(const char* path, struct stat& status);

    // The local time.
    static std::string GetFormattedTime(TIME_REPRESENTATION form);

    // The rest treat a small text file as a list of lines, and log every failure. Only a regular file of
    // at most 1 MiB is read. A line is compared without its line end and up to its first NUL; an edited
    // file comes back with plain line feeds. A failure leaves the old contents, except where the file
    // is rewritten in place because a copy would lose one of its hard links, its owner or its mode:
    // there a failure, or a kill, can leave it short. Nothing locks the file: of two edits at once, one
    // may be lost.
    enum eFileInsertPos : int32_t { INSERT_AFTER = 0, INSERT_BEFORE = 1 };

    static bool ReadTextFile(const std::string& path, std::list<std::string>& lines);
    static bool FileHasOnlyWhiteSpace(const std::string& path);
    // Whether a whole line equals `line`.
    static bool SeachFileForMatchingLine(const std::string& path, const std::string& line);

    // Both create a missing file. The line feed comes before the appended line, not after it.
    static bool SetTextFileContents(const std::string& path, const std::string& contents);
    static bool AppendLineToFile(const std::string& path, const std::string& line);

    // Removes every line that equals `line`. True also if there is no such line, or no such file.
    static bool RemoveFromFileMatchingLine(const std::string& path, const std::string& line);

    // These insert `newLine` beside the first line that begins with `prefix`, else at the end.
    static bool InsertIntoFileBeforeMatchingLine(const std::string& path, const std::string& newLine,
                                                 const std::string& prefix);
    static bool InsertIntoFileAfterMatchingLine(const std::string& path, const std::string& newLine,
                                                const std::string& prefix);
    static bool insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& newLine,
                                                  const std::string& prefix, eFileInsertPos position);
};
