#pragma once

#include <string>
#include <vector>

#include "platform/linux/CoreFoundation/Object.h"
#include "platform/linux/Security/CodeSignature.h"

namespace zp::security {

// A compiled requirement. It holds nothing for the anchor clause, which every trusted signature meets.
struct Requirement final : cf::Counted<Requirement> {
    bool IsMetBy(const CodeSignature& signature) const;

    // One entry for each clause.
    std::vector<std::string> signerUnits;
    std::vector<std::string> identifiers;
};

}  // namespace zp::security
