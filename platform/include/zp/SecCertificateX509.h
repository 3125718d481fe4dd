// Keychain certificates over OpenSSL's, for a caller that holds one decoded already: through DER, each way
// would cost another decoding. Another system may still decode here.
#pragma once

#include <Security/SecCertificate.h>
#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

namespace zp {

// SecCertificateCreateWithData for a certificate that is decoded: the result takes a further reference to
// `x509`, which nobody may change any more. Null for null. The caller releases the result.
ZP_EXPORT SecCertificateRef SecCertificateCreateWithX509(X509* x509);

// What the certificate holds. The reference stays the certificate's, and nobody may change what it points
// to. Null for null.
ZP_EXPORT X509* SecCertificateGetX509(SecCertificateRef certificate);

}  // namespace zp
