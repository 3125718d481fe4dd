// Certificates, identities, keys and keychains from the inside.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Security/SecKeychain.h>
#include <zp/OpenSSLOwners.h>

#include "platform/linux/CoreFoundation/Values.h"
#include "platform/linux/Security/KeychainFolder.h"

namespace zp::security {

struct Keychain final : cf::Counted<Keychain> {
    explicit Keychain(KeychainLocation where) : location(std::move(where)) {}

    const KeychainLocation location;
};

// Where an item is kept.
struct Place {
    KeychainLocation keychain;
    std::string name;
};

struct Certificate final : cf::Counted<Certificate> {
    explicit Certificate(X509Ptr decoded, std::optional<Place> where = std::nullopt);

    // Encoded at the first call, since most certificates, such as those of a chain, are never asked for it.
    // Stays valid, and the same, for as long as the certificate lives.
    const std::vector<uint8_t>& Der() const;

    const X509Ptr x509;
    const std::optional<Place> place;

private:
    mutable std::once_flag m_encoding;
    mutable std::vector<uint8_t> m_der;
};

// Its certificate has a place, and the key stays there until it is asked for.
struct Identity final : cf::Counted<Identity> {
    explicit Identity(cf::Ref<Certificate> stored) : certificate(std::move(stored)) {}

    const cf::Ref<Certificate> certificate;
};

struct Key final : cf::Counted<Key> {
    explicit Key(EvpPkeyPtr privateKey) : key(std::move(privateKey)) {}

    const EvpPkeyPtr key;
};

void NotifyCallbacks(SecKeychainEvent event, Certificate* item);

}  // namespace zp::security
