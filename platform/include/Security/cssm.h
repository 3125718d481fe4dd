// CSSM, the layer below the keychains. There is nothing to load on Linux: it counts starts, loads and
// attachments, and refuses a call that comes out of order. Any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zp/Export.h>

using CSSM_RETURN = uint32_t;
using CSSM_MODULE_HANDLE = uint64_t;
using CSSM_SERVICE_TYPE = uint32_t;
using CSSM_PRIVILEGE_SCOPE = uint32_t;
using CSSM_KEY_HIERARCHY = uint32_t;
using CSSM_PVC_MODE = uint32_t;
using CSSM_CERT_TYPE = uint32_t;

struct CSSM_DATA {
    size_t Length;
    const uint8_t* Data;
};
using CSSM_OID = CSSM_DATA;

struct CSSM_VERSION {
    uint32_t Major;
    uint32_t Minor;
};

struct CSSM_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct CSSM_API_MEMORY_FUNCS {
    void* (*malloc_func)(uint32_t size, void* allocRef);
    void (*free_func)(void* memory, void* allocRef);
    void* (*realloc_func)(void* memory, uint32_t size, void* allocRef);
    void* (*calloc_func)(uint32_t count, uint32_t size, void* allocRef);
    void* AllocRef;
};

struct CSSM_SUBSERVICE_UID {
    CSSM_GUID Guid;
    CSSM_SERVICE_TYPE SubserviceType;
};

inline constexpr CSSM_MODULE_HANDLE CSSM_INVALID_HANDLE = 0;
inline constexpr CSSM_SERVICE_TYPE CSSM_SERVICE_CSP = 2;
inline constexpr CSSM_SERVICE_TYPE CSSM_SERVICE_CL = 8;
inline constexpr CSSM_PRIVILEGE_SCOPE CSSM_PRIVILEGE_SCOPE_PROCESS = 1;
inline constexpr CSSM_KEY_HIERARCHY CSSM_KEY_HIERARCHY_NONE = 0;
inline constexpr CSSM_PVC_MODE CSSM_PVC_NONE = 0;
inline constexpr CSSM_CERT_TYPE CSSM_CERT_X_509v3 = 3;

inline constexpr CSSM_RETURN CSSM_OK = 0;

// Why a call of this header was refused.
inline constexpr CSSM_RETURN CSSMERR_CSSM_INVALID_POINTER = 0x80010004;
inline constexpr CSSM_RETURN CSSMERR_CSSM_INCOMPATIBLE_VERSION = 0x80010041;
inline constexpr CSSM_RETURN CSSMERR_CSSM_INVALID_GUID = 0x80010042;
inline constexpr CSSM_RETURN CSSMERR_CSSM_INVALID_SERVICE_MASK = 0x80010043;
inline constexpr CSSM_RETURN CSSMERR_CSSM_INVALID_ADDIN_HANDLE = 0x80010044;
inline constexpr CSSM_RETURN CSSMERR_CSSM_NOT_INITIALIZED = 0x80010045;
inline constexpr CSSM_RETURN CSSMERR_CSSM_MODULE_NOT_LOADED = 0x80010046;
inline constexpr CSSM_RETURN CSSMERR_CSSM_IN_USE = 0x80010047;

// What a trust evaluation finds wrong with a certificate.
inline constexpr CSSM_RETURN CSSMERR_TP_CERT_EXPIRED = 0x8001210A;
inline constexpr CSSM_RETURN CSSMERR_TP_CERT_NOT_VALID_YET = 0x8001210B;
inline constexpr CSSM_RETURN CSSMERR_TP_INVALID_ANCHOR_CERT = 0x80012112;
inline constexpr CSSM_RETURN CSSMERR_TP_INVALID_CERTIFICATE = 0x80012115;
inline constexpr CSSM_RETURN CSSMERR_TP_NOT_TRUSTED = 0x8001212A;
inline constexpr CSSM_RETURN CSSMERR_APPLETP_HOSTNAME_MISMATCH = 0x80012400;
inline constexpr CSSM_RETURN CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE = 0x80012407;

// What the evaluation on macOS can find besides.
inline constexpr CSSM_RETURN CSSMERR_CSP_UNSUPPORTED_KEY_SIZE = 0x80010918;
inline constexpr CSSM_RETURN CSSMERR_TP_CERT_REVOKED = 0x8001210C;
inline constexpr CSSM_RETURN CSSMERR_TP_CERT_SUSPENDED = 0x8001210D;
inline constexpr CSSM_RETURN CSSMERR_TP_INVALID_CERT_AUTHORITY = 0x80012116;
inline constexpr CSSM_RETURN CSSMERR_APPLETP_INVALID_KEY_USAGE = 0x80012406;
inline constexpr CSSM_RETURN CSSMERR_APPLETP_CRL_NOT_FOUND = 0x8001240D;
inline constexpr CSSM_RETURN CSSMERR_APPLETP_SSL_BAD_EXT_KEY_USE = 0x8001241E;

// The two modules: the certificate library and the cryptographic service provider.
ZP_EXPORT extern const CSSM_GUID gGuidAppleX509CL;
ZP_EXPORT extern const CSSM_GUID gGuidAppleCSP;

// Each of these three steps needs the one before it, and is undone, in the reverse order, as often as
// it was made.
ZP_EXPORT CSSM_RETURN CSSM_Init(const CSSM_VERSION* version, CSSM_PRIVILEGE_SCOPE scope,
                                const CSSM_GUID* caller, CSSM_KEY_HIERARCHY hierarchy, CSSM_PVC_MODE* policy,
                                const void* reserved);
ZP_EXPORT CSSM_RETURN CSSM_ModuleLoad(const CSSM_GUID* guid, CSSM_KEY_HIERARCHY hierarchy, void* eventHandler,
                                      void* eventContext);
ZP_EXPORT CSSM_RETURN CSSM_ModuleAttach(const CSSM_GUID* guid, const CSSM_VERSION* version,
                                        const CSSM_API_MEMORY_FUNCS* memory, uint32_t subservice,
                                        CSSM_SERVICE_TYPE service, uint32_t flags,
                                        CSSM_KEY_HIERARCHY hierarchy, void* functionTable,
                                        uint32_t functionCount, const void* reserved,
                                        CSSM_MODULE_HANDLE* handle);

ZP_EXPORT CSSM_RETURN CSSM_ModuleDetach(CSSM_MODULE_HANDLE handle);
ZP_EXPORT CSSM_RETURN CSSM_ModuleUnload(const CSSM_GUID* guid, void* eventHandler, void* eventContext);
ZP_EXPORT CSSM_RETURN CSSM_Terminate();

ZP_EXPORT CSSM_RETURN CSSM_GetSubserviceUIDFromHandle(CSSM_MODULE_HANDLE handle,
                                                      CSSM_SUBSERVICE_UID* identifier);

// Writes the title and the code to standard error.
ZP_EXPORT void cssmPerror(const char* title, CSSM_RETURN code);
