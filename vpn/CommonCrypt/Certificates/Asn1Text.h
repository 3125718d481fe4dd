// The text inside OpenSSL's objects. A view lasts as long as its object stays unchanged.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/bio.h>

namespace zp {

// All its bytes, NULs included.
inline std::string_view TextOf(const ASN1_STRING* string) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
            static_cast<size_t>(ASN1_STRING_length(string))};
}

// What has been written to a memory BIO.
inline std::string_view TextOf(BIO* memory) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    return {data, static_cast<size_t>(size)};
}

// For a name that is compared. Some issuers count a C string's terminator in, and that hides nothing.
inline std::string_view WithoutFinalNul(std::string_view text) {
    if (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return text;
}

// For a text that is shown.
inline void CutAtNul(std::string& text) {
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
}

}  // namespace zp
