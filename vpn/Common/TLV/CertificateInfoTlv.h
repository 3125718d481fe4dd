#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/TLV/SmartTLV.h"

// Describes one certificate to another component: where it was found, how it is identified and what
// holds its key.
class ZP_EXPORT CCertificateInfoTlv : public CSmartTLV {
public:
    CCertificateInfoTlv() = default;
    // `result` is that of Assign.
    CCertificateInfoTlv(long& result, const CCertificateInfoTlv& other);

    // A setter appends and a getter reads the first value, so setting twice changes nothing for the
    // getter. An attribute that is absent gives TLV_ERROR_NO_ATTRIBUTE.
#define ATTRIBUTE(id, Name, Type, Parameter) \
    long Set##Name(Parameter value);         \
    long Get##Name(Type& value) const;       \
    bool Has##Name() const;
#include "vpn/Common/TLV/CertificateInfoTlv.def"

    // Whether the container name, the provider's name and type, and the reader name are all there.
    bool IsSmartcardInfoPopulated() const;

    // An empty record can be neither serialised nor assigned from: CERTIFICATEINFO_ERROR_NO_DATA.
    long Serialize(std::vector<uint8_t>& data) const;
    long Assign(const CCertificateInfoTlv& other);
    // Empty data change nothing, and malformed data leave the record empty.
    long Deserialize(const std::vector<uint8_t>& data);
};
