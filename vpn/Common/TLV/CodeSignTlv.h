#pragma once

#include <cstdint>

#include <zp/Export.h>

#include "vpn/Common/TLV/TLV.h"

// The code-signing block in the trailer of a signed file: a cookie that marks it as the product's, the
// signer's certificate, intermediate certificates and signatures. It only carries them, and proves
// nothing.
//
// A setter appends, and refuses more than 65,535 bytes with TLV_ERROR_BAD_PARAMETER. A getter reads the
// first attribute of its type by the two-call size protocol, or gives TLV_ERROR_NO_ATTRIBUTE. Beware
// that the size query of an empty attribute answers 0. Nothing here logs those failures.
class ZP_EXPORT CCodeSignTlv : private CTLV {
public:
    enum TLV_TYPE : uint32_t {
        TLV_TYPE_FROM_FILE_NAME = 0,
        TLV_TYPE_COOKIE = 1,
        TLV_TYPE_CERT = 2,
        TLV_TYPE_INTERMEDIATE_CERT = 3,
        // The one that the verifier reads.
        TLV_TYPE_SIGNATURE = 6,

        // The signatures of the product's own files.
        TLV_TYPE_DOWNLOADER = 100,
        TLV_TYPE_DOWNLOADER_SCRIPT = 101,
        TLV_TYPE_AGENT = 102,
        TLV_TYPE_COMMAND_LINE_CLIENT = 103,
        TLV_TYPE_GUI_CLIENT = 104,
        TLV_TYPE_UNINSTALLER = 106,
        TLV_TYPE_IPSEC_LIBRARY = 107,
        TLV_TYPE_VPN_SETUP = 108,
        TLV_TYPE_DIAGNOSTICS_SETUP = 109,
        TLV_TYPE_POSTURE_SETUP = 110,
        TLV_TYPE_NATIVE_ARCHIVE = 111,
        TLV_TYPE_LEAF_LIBRARY = 112,
    };

    struct FileSignTuple {
        TLV_TYPE type;
        const char* baseName;
    };

    static const char* const ms_Cookie;
    static constexpr uint32_t ms_NumFileSignTuple = 16;
    static const FileSignTuple ms_FileSignTuple[ms_NumFileSignTuple];

    // A new or cleared block holds the cookie and nothing else.
    CCodeSignTlv();
    void Clear();
    long AddCookie();

    // As CTLV::GetTLV and CTLV::SetTLV. The cookie is replaced with the rest.
    long GetCodeSignTlv(uint8_t* buffer, uint32_t& length) const;
    long SetCodeSignTlv(const uint8_t* buffer, uint32_t length);
    long SetCodeSignTlv(const CCodeSignTlv& other);

    // 0 if the block has the right cookie.
    long IsValid() const;

    // Certificates are in DER.
    long GetCert(uint8_t* buffer, uint32_t& length) const;
    long SetCert(const uint8_t* data, uint32_t length);
    long GetImCert(uint8_t* buffer, uint32_t& length) const;
    long AddImCert(const uint8_t* data, uint32_t length);

    long GetSignature(const char* /*file*/, uint8_t* buffer, uint32_t& length, TLV_TYPE type) const;
    // `file` matters only with TLV_TYPE_FROM_FILE_NAME, which fails as GetTlvFileTypeFromFile does.
    long SetSignature(const char* file, const uint8_t* data, uint32_t length, TLV_TYPE type);

    // Looks the base name up in any letter case; TLV_ERROR_NO_ATTRIBUTE if it is not the product's.
    static long GetTlvFileTypeFromFile(const char* file, TLV_TYPE& type);

    // TLV_ERROR_NOT_IMPLEMENTED: the signing time is in the file's body, where the signature covers it.
    long GetDate(uint8_t* /*buffer*/, uint32_t& /*length*/) const;
    long SetDate(const uint8_t* /*data*/, uint32_t /*length*/);

private:
    long add(TLV_TYPE type, const uint8_t* data, uint32_t length);
};
