#include "tests/support/SignedFiles.h"

#include <memory>
#include <stdexcept>

#include "vpn/Common/SignFile.h"

namespace zp::test {
namespace {

void RequireSuccess(long result, const std::string& step) {
    if (result != 0)
        throw std::runtime_error(step + " gave " + std::to_string(result));
}

std::string TimestampAndName() {
    return std::string(CSignFile::m_szPellandraZPTimestampVar) +
           CSignFile::m_szPellandraZPTimestampVarDefault + "\n" + CSignFile::m_szPellandraZPObjnameVar +
           CSignFile::m_szPellandraZPObjnameVarDefault + "\n";
}

Bytes Sign(EVP_PKEY* key, const Bytes& body) {
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    size_t length = EVP_PKEY_get_size(key);
    Bytes signature(length);
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, body.data(), body.size()) != 1)
        throw std::runtime_error("signing failed");
    signature.resize(length);
    return signature;
}

}  // namespace

std::string SignableScript(const std::string& commands) {
    return "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\n" + TimestampAndName() + commands + "\nexit\n";
}

std::string SignableXml(const std::string& rootElement) {
    return "<?xml version=\"1.0\"?>\n<!--\nPELLANDRA_ZP_BASE_SIZE=0x00000000\n" + TimestampAndName() +
           "-->\n" + rootElement + "\n";
}

Signing SigningBy(const TestCert& signer, std::string name) {
    const std::shared_ptr<EVP_PKEY> key = Share(signer.key.get());
    Signing signing;
    signing.name = std::move(name);
    signing.timestamp = time(nullptr);
    signing.sign = [key](const Bytes& body) { return Sign(key.get(), body); };
    signing.certificate = signer.Der();
    return signing;
}

std::string WriteSignedFile(const std::string& path, const std::string& body, const Signing& signing) {
    CSignFile file;
    RequireSuccess(file.Open(WriteFile(path, body, 0755).c_str()), "Open");
    RequireSuccess(file.SetObjname(signing.name), "SetObjname");
    RequireSuccess(file.SetTimestamp(signing.timestamp), "SetTimestamp");

    const uint8_t* data = nullptr;
    uint32_t length = 0;
    RequireSuccess(file.GetBinary(data, length), "GetBinary");
    const Bytes signature = signing.sign(Bytes(data, data + length));

    CCodeSignTlv block;
    RequireSuccess(block.SetCert(signing.certificate.data(), signing.certificate.size()), "SetCert");
    if (signing.intermediate)
        RequireSuccess(block.AddImCert(signing.intermediate->data(), signing.intermediate->size()),
                       "AddImCert");
    RequireSuccess(
        block.SetSignature(nullptr, signature.data(), signature.size(), CCodeSignTlv::TLV_TYPE_SIGNATURE),
        "SetSignature");
    RequireSuccess(file.SetTlv(block), "SetTlv");
    RequireSuccess(file.Write(path.c_str()), "Write");
    return path;
}

}  // namespace zp::test
