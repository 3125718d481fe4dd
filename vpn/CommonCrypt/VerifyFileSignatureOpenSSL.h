#pragma once

#include <cstdint>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/IPC/VerifyFileSignature.h"

class CCodeSignTlv;

// Checks the signature that a script or an XML file carries in its own trailer (see SignFile.h). The signer
// is the common name or the organisational unit of the signing certificate, in any letter case, and the
// name is the one embedded in the file. It holds no state: any thread may use it.
//
// The certificate must lead to an anchor of the system, and must have been valid at the file's time stamp,
// which may not be more than a few minutes ahead of the clock. That stamp is the signer's own word: only
// the kill date retires a key that has leaked.
class ZP_EXPORT CVerifyFileSignatureOpenSSL : public IVerifyFileSignature {
public:
    // Reads the file once. A `version` cannot be checked, so it always fails.
    long IsValid(const char* file, const char* signer, uint64_t killDate, const char* name,
                 const char* version) override;
    // An empty list accepts every signer that the system trusts.
    long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate, const char* name,
                 const char* version) override;

    // These three only read the file. They do not show that it is signed; IsValid does.
    long GetTimestamp(const char* file, uint64_t& timestamp) override;
    static long ExtractTLV_File(const char* file, CCodeSignTlv& block);
    // A `name` without a dot also accepts that name with any extension.
    static long checkObjname(const char* file, const char* name);

    // Whether the block's certificate is trusted for code signing: it must be no authority, name that purpose
    // and, if it states key usages, digital signature, and its chain must be of the strength that code asks
    // for. This goes through the collective store, whose pins and verification certificates are empty
    // afterwards.
    static long VerifyCodeSigningCertificate(const CCodeSignTlv& block);

    // "/a/b.sh" gives "/a/bsh.ctl". `catalogPath` must hold the path and five more bytes.
    static long MakeCatFilePath(const char* path, char* catalogPath);
    static bool IsBASHFile(const char* path);
    static bool IsXmlFile(const char* path);
};
