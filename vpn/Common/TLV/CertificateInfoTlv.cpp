/*
 * Carries the description of a certificate between components as a flat run of typed attributes.
 * The macro below turns each entry of the .def list into a setter, a getter and a presence test
 * over CSmartTLV. Copying goes through the wire form: Assign serialises the other record and
 * deserialises the bytes into this one.
 */
#include "vpn/Common/TLV/CertificateInfoTlv.h"

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/include/SizeQuery.h"

namespace {

long IgnoreEndOfRecord(long result) {
    return result == TLV_ERROR_NO_MORE_DATA ? 0 : result;
}

}  // namespace

CCertificateInfoTlv::CCertificateInfoTlv(long& result, const CCertificateInfoTlv& other) {
    result = Assign(other);
    if (result != 0)
        LOG_FAILURE("CCertificateInfoTlv::Assign", result);
}

#define ATTRIBUTE(id, Name, Type, Parameter)                 \
    long CCertificateInfoTlv::Set##Name(Parameter value) {   \
        return IgnoreEndOfRecord(SetData(id, value));        \
    }                                                        \
    long CCertificateInfoTlv::Get##Name(Type& value) const { \
        return IgnoreEndOfRecord(GetData(id, value));        \
    }                                                        \
    bool CCertificateInfoTlv::Has##Name() const {            \
        return HasAttribute(id);                             \
    }
#include "vpn/Common/TLV/CertificateInfoTlv.def"

bool CCertificateInfoTlv::IsSmartcardInfoPopulated() const {
    return HasContainerName() && HasProviderName() && HasProviderType() && HasReaderName();
}

// GetTLV reports success with length 0 for a record without attributes, so emptiness has to be
// tested separately after the fetch.
long CCertificateInfoTlv::Serialize(std::vector<uint8_t>& data) const {
    const auto getRecord = [this](uint8_t* buffer, uint32_t& length) { return GetTLV(buffer, length); };
    RETURN_IF_FAILED("CTLV::GetTLV", zp::FetchSized(data, TLV_ERROR_INSUFFICIENT_BUFFER, getRecord));
    if (data.empty())
        return FAIL_WITH(CERTIFICATEINFO_ERROR_NO_DATA, "Data to serialize is empty");
    return 0;
}

// If the other record cannot be serialised, this one is left as it was, since Deserialize has not
// yet run.
long CCertificateInfoTlv::Assign(const CCertificateInfoTlv& other) {
    std::vector<uint8_t> data;
    RETURN_IF_FAILED("CCertificateInfoTlv::Serialize", other.Serialize(data));
    const long result = Deserialize(data);
    // Wiped before the result is looked at, so that the temporary copy is cleared on success and
    // failure alike.
    zp::Wipe(data);
    return result == 0 ? 0 : LOG_FAILURE("CCertificateInfoTlv::Deserialize", result);
}

long CCertificateInfoTlv::Deserialize(const std::vector<uint8_t>& data) {
    if (data.empty())
        return 0;
    if (data.size() > UINT32_MAX)
        return FAIL_WITH(TLV_ERROR_BAD_PARAMETER, "Data is too large for TLV");
    RETURN_IF_FAILED("CTLV::SetTLV", SetTLV(data.data(), static_cast<uint32_t>(data.size())));
    return 0;
}
