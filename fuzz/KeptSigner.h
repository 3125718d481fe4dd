#pragma once

#include "tests/support/CodeSigning.h"

namespace zp::fuzz {

// A signer of the product's team, whose issuer is a code-signing anchor and in the system keychain. The
// first run makes it and keeps it beside the program, so that a signed input means the same to every run.
const test::CodeSigner& KeptSigner();

}  // namespace zp::fuzz
