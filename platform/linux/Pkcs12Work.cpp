#include <algorithm>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <zp/ErrorQueueGuard.h>
#include <zp/OpenSSLOwners.h>
#include <zp/Owner.h>
#include <zp/Pkcs12Work.h>

namespace zp {
namespace {

constexpr int kTerminated = -1;  // as a password's length

using PbeParameters = Owner<PBEPARAM, PBEPARAM_free>;
using Pbe2Parameters = Owner<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Parameters = Owner<PBKDF2PARAM, PBKDF2PARAM_free>;
using ScryptParameters = Owner<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;

// OpenSSL reads a count that is absent, negative or too large for it as small.
uint64_t CountOf(const ASN1_INTEGER* count) {
    uint64_t value = 1;
    return count && ASN1_INTEGER_get_uint64(&value, count) == 1 ? value : 1;
}

uint64_t Product(std::initializer_list<uint64_t> factors) {
    uint64_t product = 1;
    for (const uint64_t factor : factors)
        product = factor != 0 && product > UINT64_MAX / factor ? UINT64_MAX : product * factor;
    return product;
}

template <typename Parameters>
Parameters Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameters) {
    return Parameters(parameters ? static_cast<typename Parameters::element_type*>(
                                       ASN1_TYPE_unpack_sequence(item, parameters))
                                 : nullptr);
}

// What a key derivation of PKCS #12, PKCS #5 or scrypt asks for. Parameters that OpenSSL cannot read
// cost nothing, since it stops there.
uint64_t IterationsOf(const X509_ALGOR* algorithm) {
    if (!algorithm)
        return 0;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const auto pbe = Unpack<PbeParameters>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        return pbe ? CountOf(pbe->iter) : 0;
    }
    const auto pbes2 = Unpack<Pbe2Parameters>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
    const X509_ALGOR* derivation = pbes2 ? pbes2->keyfunc : nullptr;
    if (!derivation)
        return 0;
    switch (OBJ_obj2nid(derivation->algorithm)) {
    case NID_id_pbkdf2: {
        const auto pbkdf2 = Unpack<Pbkdf2Parameters>(ASN1_ITEM_rptr(PBKDF2PARAM), derivation->parameter);
        return pbkdf2 ? CountOf(pbkdf2->iter) : 0;
    }
    case NID_id_scrypt: {
        const auto scrypt = Unpack<ScryptParameters>(ASN1_ITEM_rptr(SCRYPT_PARAMS), derivation->parameter);
        return scrypt ? Product({CountOf(scrypt->costParameter), CountOf(scrypt->blockSize),
                                 CountOf(scrypt->parallelizationParameter)})
                      : 0;
    }
    default:
        return 0;
    }
}

class Count {
public:
    explicit Count(uint64_t limit) : m_limit(limit) {}

    // False once the count has passed the limit.
    bool Add(uint64_t iterations) {
        m_total = iterations > m_limit - std::min(m_total, m_limit) ? m_limit + 1 : m_total + iterations;
        return m_total <= m_limit;
    }
    uint64_t Total() const { return m_total; }

private:
    const uint64_t m_limit;
    uint64_t m_total = 0;
};

// OpenSSL's decoder bounds how deep bags can be nested.
bool AddBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Count& count) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const X509_ALGOR* encryption = nullptr;
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag:
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &encryption, nullptr);
            if (!count.Add(IterationsOf(encryption)))
                return false;
            break;
        case NID_safeContentsBag:
            if (!AddBags(PKCS12_SAFEBAG_get0_safes(bag), count))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

uint64_t Pkcs12Iterations(const PKCS12* bundle, const char* password, uint64_t limit) {
    if (!bundle)
        return 0;
    const ErrorQueueGuard errors;
    Count count(limit);
    const ASN1_INTEGER* macIterations = nullptr;
    if (PKCS12_mac_present(bundle))
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, bundle);
    if (!count.Add(macIterations ? CountOf(macIterations) : 0))
        return count.Total();

    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(bundle));
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        SafeBagStackPtr bags;
        if (PKCS7_type_is_encrypted(safe)) {
            const PKCS7_ENC_CONTENT* contents = safe->d.encrypted ? safe->d.encrypted->enc_data : nullptr;
            if (!count.Add(IterationsOf(contents ? contents->algorithm : nullptr)))
                return count.Total();
            bags.reset(PKCS12_unpack_p7encdata(safe, password, kTerminated));
        } else {
            bags.reset(PKCS12_unpack_p7data(safe));
        }
        if (!bags || !AddBags(bags.get(), count))
            return count.Total();
    }
    return count.Total();
}

}  // namespace zp
