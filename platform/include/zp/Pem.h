// Reading PEM text. An encrypted block is a failure: left to itself, OpenSSL would ask for its password on
// the terminal. A failure leaves OpenSSL's reasons on its error queue, for the caller to log or drop.
#pragma once

#include <string_view>

#include <zp/MemoryBio.h>
#include <zp/OpenSSLOwners.h>

namespace zp {

class PemReader {
public:
    // `text` must outlive the reader.
    explicit PemReader(std::string_view text) : m_source(BioOver(text.data(), text.size())) {}

    // These skip blocks of other kinds, and give null at the end or after a failure.
    X509Ptr NextCertificate() {
        return X509Ptr(m_source ? PEM_read_bio_X509(m_source.get(), nullptr, refusePassword, nullptr)
                                : nullptr);
    }
    EvpPkeyPtr NextPrivateKey(pem_password_cb* askPassword = refusePassword, void* context = nullptr) {
        return EvpPkeyPtr(m_source ? PEM_read_bio_PrivateKey(m_source.get(), nullptr, askPassword, context)
                                   : nullptr);
    }

    // All the blocks that are left, of whatever kind. Null if any of them is damaged.
    X509InfoStackPtr Rest() {
        return X509InfoStackPtr(
            m_source ? PEM_X509_INFO_read_bio(m_source.get(), nullptr, refusePassword, nullptr) : nullptr);
    }

private:
    static int refusePassword(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*context*/) {
        return -1;
    }

    BioPtr m_source;
};

}  // namespace zp
