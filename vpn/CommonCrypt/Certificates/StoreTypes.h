// The kinds of certificate store. A store type has one bit set; a store mask is an OR of store types.
#pragma once

#include <cstdint>

// X(name, value, display text)
#define ZP_STORE_TYPES(X)                                                   \
    X(CERT_STORE_MSCAPI_USER, 0x1, "Microsoft User")                        \
    X(CERT_STORE_MSCAPI_MACHINE, 0x2, "Microsoft Machine")                  \
    X(CERT_STORE_MAC, 0x4, "Mac Keychain User")                             \
    X(CERT_STORE_NSS, 0x8, "Firefox")                                       \
    X(CERT_STORE_OSSL, 0x10, "OpenSSL")                                     \
    X(CERT_STORE_OSSL_PKCS12, 0x20, "OpenSSL P12")                          \
    X(CERT_STORE_MSCAPI_SCARD_USER, 0x40, "Microsoft Smartcard User")       \
    X(CERT_STORE_MSCAPI_SCARD_MACHINE, 0x80, "Microsoft Smartcard Machine") \
    X(CERT_STORE_MAC_SCARD, 0x100, "Mac Keychain Smartcard")                \
    X(CERT_STORE_APPLE_SSLVPN, 0x200, "Mac Keychain Non-Standard")          \
    X(CERT_STORE_FILE_USER, 0x400, "PEM File User")                         \
    X(CERT_STORE_FILE_MACHINE, 0x800, "PEM File Machine")                   \
    X(CERT_STORE_SNAK, 0x1000, "3rd Party")                                 \
    X(CERT_STORE_MAC_SYSTEM, 0x2000, "Mac Keychain System")                 \
    X(CERT_STORE_WINAPP, 0x4000, "Windows Phone")                           \
    X(CERT_STORE_YUBIKEY, 0x8000, "Unknown")

#define ZP_DECLARE_STORE_TYPE(name, value, text) inline constexpr uint32_t name = value;
ZP_STORE_TYPES(ZP_DECLARE_STORE_TYPE)
#undef ZP_DECLARE_STORE_TYPE

namespace zp {

struct StoreTypeInfo {
    const char* name;
    const char* displayText;
};

// The name is "other" and the text "Unknown" for a value that is no store type.
constexpr StoreTypeInfo DescribeStoreType(uint32_t storeType) {
    switch (storeType) {
#define ZP_DESCRIBE_STORE_TYPE(name, value, text) \
    case name:                                    \
        return {#name, text};
        ZP_STORE_TYPES(ZP_DESCRIBE_STORE_TYPE)
#undef ZP_DESCRIBE_STORE_TYPE
    default:
        return {"other", "Unknown"};
    }
}

}  // namespace zp
