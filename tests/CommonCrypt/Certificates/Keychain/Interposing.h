// What Linux never produces (smart cards, revocation, a module that fails) is staged by defining a function
// of the Security framework in this program, which is why these tests have a program of their own. The
// library then calls that definition, and it hands on to the real one unless a test has said otherwise.
#pragma once

#include <dlfcn.h>

namespace zp::test {

// The platform layer's definition of a function that this program defines too.
template <typename Function>
Function* Real(Function* own) {
    Dl_info symbol{};
    dladdr(reinterpret_cast<void*>(own), &symbol);
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, symbol.dli_sname));
}

}  // namespace zp::test
