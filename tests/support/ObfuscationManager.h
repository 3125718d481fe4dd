#pragma once

#include <cstdint>

#include "tests/support/OpenSSLSteps.h"
#include "vpn/CommonCrypt/SingletonObfuscationMgr.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace zp::test {

// The process's obfuscation manager with one symmetric key, as a host would set it up.
class ObfuscationManager : public CInstanceSmartPtr<CSingletonObfuscationMgr> {
public:
    ObfuscationManager() {
        CSingletonObfuscationMgr* instance = nullptr;
        const long result = CSingletonObfuscationMgr::createSingletonInstance(instance, nullptr, 0);
        reset(instance);
        uint32_t reference = 0;
        Require(result == 0 && instance->GenerateSymmetricKey(reference) == 0, "obfuscation manager");
    }
};

}  // namespace zp::test
