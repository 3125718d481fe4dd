#pragma once

#include <atomic>

#include <zp/Export.h>

// Switches OpenSSL's FIPS mode, and holds the strict-mode flag that the certificate checks consult.
// Both belong to the process, not to an object.
class ZP_EXPORT CFipsVerifier {
public:
    virtual ~CFipsVerifier();

    // Whether the operating system is set up for FIPS mode. This platform asks for nothing.
    virtual long VerifyOSEnvironment();

    // Asking for the mode that is already in force succeeds. A failure changes nothing.
    virtual long EnableFips();
    virtual long DisableFips();
    virtual bool IsFipsEnabled();

    static void SetStrict(bool strict);
    static bool IsStrict();

    // What to tell the user about a failure of the operations above.
    static const char* MapStatusToString(long status);

private:
    static std::atomic<bool> m_bStrictMode;
};
