/*
 * Keeps names in the order of their arrival, duplicates included, and searches them from the front
 * until one has the same DER bytes.
 */
#include "vpn/CommonCrypt/Certificates/CertNameList.h"

#include <algorithm>

#include "vpn/Common/Logging/Log.h"

CCertNameList::CCertNameList(long& result) {
    result = 0;
}

long CCertNameList::AddName(CCertDistName* name) {
    if (!name)
        return CERTSTORE_ERROR_NULL_POINTER;
    // From here on the list deletes the name, so it must come from new and have no other owner.
    m_names.emplace_back(name);
    return 0;
}

long CCertNameList::AddStack(const STACK_OF(X509_NAME) * names) {
    if (!names)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        const X509_NAME* source = sk_X509_NAME_value(names, i);
        // A null entry is skipped rather than reported, and the names after it are still added.
        if (!source)
            continue;
        long result = 0;
        auto name = std::make_unique<CCertDistName>(result, source);
        RETURN_IF_FAILED("CCertDistName", result);
        m_names.push_back(std::move(name));
    }
    return 0;
}

long CCertNameList::FindName(const CCertDistName* name) const {
    if (!name)
        return CERTSTORE_ERROR_NULL_POINTER;
    const bool found =
        std::any_of(m_names.begin(), m_names.end(), [name](const auto& entry) { return *name == *entry; });
    return found ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}
