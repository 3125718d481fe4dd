/*
 * Builds and reads the signing block as a CTLV record whose types come from TLV_TYPE. Construction
 * and Clear put the cookie in first, and the setters append through add, which guards the 16-bit
 * length. The getters pass the caller's buffer straight to GetInfoByType. A signature's type is
 * either given or looked up from the file's base name in a fixed table.
 */
#include "vpn/Common/TLV/CodeSignTlv.h"

#include <cstring>

#include <zp/ProductSettings.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"

namespace {

// Without the terminator, which the array's size includes: 43 characters make an array of 44
// bytes.
constexpr uint32_t kCookieLength = 43;
static_assert(sizeof zp::settings::kCodeSignCookie == kCookieLength + 1,
              "The cookie must have 43 characters");

}  // namespace

const char* const CCodeSignTlv::ms_Cookie = zp::settings::kCodeSignCookie;

// Scanned from the top, and several names may share a type. The row count must equal
// ms_NumFileSignTuple: with fewer rows the rest would be zero-filled, and the lookup would compare
// against a null name.
const CCodeSignTlv::FileSignTuple CCodeSignTlv::ms_FileSignTuple[] = {
    {TLV_TYPE_DOWNLOADER, "zpdownloader.exe"},
    {TLV_TYPE_AGENT, "zpagent.exe"},
    {TLV_TYPE_DOWNLOADER, "zpdownloader"},
    {TLV_TYPE_DOWNLOADER, "zpdownloader-headless"},
    {TLV_TYPE_DOWNLOADER_SCRIPT, "zpdownloader.sh"},
    {TLV_TYPE_AGENT, "zpagentd"},
    {TLV_TYPE_COMMAND_LINE_CLIENT, "zpcli"},
    {TLV_TYPE_GUI_CLIENT, "zpgui"},
    {TLV_TYPE_GUI_CLIENT, "Pellandra Orvanta"},
    {TLV_TYPE_UNINSTALLER, "Pellandra Orvanta Uninstaller"},
    {TLV_TYPE_IPSEC_LIBRARY, "libzpipsec.dylib"},
    {TLV_TYPE_VPN_SETUP, "zp-setup-vpn.sh"},
    {TLV_TYPE_DIAGNOSTICS_SETUP, "zp-setup-diagnostics.sh"},
    {TLV_TYPE_POSTURE_SETUP, "zp-setup-posture.sh"},
    {TLV_TYPE_NATIVE_ARCHIVE, "zpnative.zip"},
    {TLV_TYPE_LEAF_LIBRARY, "libzpleaf.dylib"},
};

CCodeSignTlv::CCodeSignTlv() {
    AddCookie();
}

void CCodeSignTlv::Clear() {
    // Qualified, because the plain name would call this method again without end.
    CTLV::Clear();
    AddCookie();
}

long CCodeSignTlv::AddCookie() {
    return add(TLV_TYPE_COOKIE, reinterpret_cast<const uint8_t*>(ms_Cookie), kCookieLength);
}

long CCodeSignTlv::GetCodeSignTlv(uint8_t* buffer, uint32_t& length) const {
    return GetTLV(buffer, length);
}

long CCodeSignTlv::SetCodeSignTlv(const uint8_t* buffer, uint32_t length) {
    return SetTLV(buffer, length);
}

long CCodeSignTlv::SetCodeSignTlv(const CCodeSignTlv& other) {
    return SetTLV(other);
}

long CCodeSignTlv::IsValid() const {
    // A writer may have stored the terminator too.
    uint8_t stored[kCookieLength + 1] = {};
    uint32_t length = sizeof stored;
    PROPAGATE_FAILURE(GetInfoByType(TLV_TYPE_COOKIE, stored, length));
    // All 44 bytes are compared. A cookie stored as 43 bytes leaves the last byte of the zeroed
    // array at 0, which matches the terminator of ms_Cookie, and one stored with its terminator
    // fills all 44. A longer one does not fit and has already failed above.
    return std::memcmp(stored, ms_Cookie, sizeof stored) == 0 ? 0 : TLV_ERROR_UNEXPECTED;
}

long CCodeSignTlv::GetCert(uint8_t* buffer, uint32_t& length) const {
    return GetInfoByType(TLV_TYPE_CERT, buffer, length);
}

long CCodeSignTlv::SetCert(const uint8_t* data, uint32_t length) {
    return add(TLV_TYPE_CERT, data, length);
}

long CCodeSignTlv::GetImCert(uint8_t* buffer, uint32_t& length) const {
    return GetInfoByType(TLV_TYPE_INTERMEDIATE_CERT, buffer, length);
}

long CCodeSignTlv::AddImCert(const uint8_t* data, uint32_t length) {
    return add(TLV_TYPE_INTERMEDIATE_CERT, data, length);
}

long CCodeSignTlv::GetSignature(const char* /*file*/, uint8_t* buffer, uint32_t& length,
                                TLV_TYPE type) const {
    return GetInfoByType(static_cast<uint16_t>(type), buffer, length);
}

long CCodeSignTlv::SetSignature(const char* file, const uint8_t* data, uint32_t length, TLV_TYPE type) {
    // The lookup overwrites the local `type`, so a name that is not in the table returns before
    // anything is appended.
    if (type == TLV_TYPE_FROM_FILE_NAME)
        PROPAGATE_FAILURE(GetTlvFileTypeFromFile(file, type));
    return add(type, data, length);
}

long CCodeSignTlv::GetTlvFileTypeFromFile(const char* file, TLV_TYPE& type) {
    if (!file)
        return TLV_ERROR_BAD_PARAMETER;

    // For "/opt/bin/ZPAGENTD" the base name is "ZPAGENTD", which matches "zpagentd" and gives
    // TLV_TYPE_AGENT. A path that ends in a slash has an empty base name and matches no row.
    const char* lastSlash = std::strrchr(file, '/');
    const char* baseName = lastSlash ? lastSlash + 1 : file;
    for (const FileSignTuple& row : ms_FileSignTuple) {
        if (zp::EqualsIgnoringCase(baseName, row.baseName)) {
            type = row.type;
            return 0;
        }
    }
    return TLV_ERROR_NO_ATTRIBUTE;
}

long CCodeSignTlv::GetDate(uint8_t* /*buffer*/, uint32_t& /*length*/) const {
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::SetDate(const uint8_t* /*data*/, uint32_t /*length*/) {
    return TLV_ERROR_NOT_IMPLEMENTED;
}

long CCodeSignTlv::add(TLV_TYPE type, const uint8_t* data, uint32_t length) {
    // Must come before the cast to 16 bits, which would turn a length of 65,536 into 0 and store
    // an empty attribute with no error.
    if (length > CSingleTLV::kLongestData)
        return TLV_ERROR_BAD_PARAMETER;
    return CTLV::AddAttribute(static_cast<uint16_t>(type), static_cast<uint16_t>(length), data);
}
