#pragma once

#include <openssl/types.h>
#include <openssl/x509v3.h>

#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"

// Reads the alternative names from a certificate of the kind `Context`.
template <typename Context>
class CSubjectAltNameParser;

template <>
class ZP_EXPORT CSubjectAltNameParser<x509_st> {
public:
    // Replaces what `names` held. A certificate without the extension gives 0 and no names. Names of
    // other types than e-mail, DNS and IP address are left out.
    static long ParseContext(CSubjectAltName& names, const x509_st* certificate);
    // The same, from the extension as zp::ReadExtension gave it, with `read` its result.
    static void ParseExtension(CSubjectAltName& names, long read, const GENERAL_NAMES* extension);
};
