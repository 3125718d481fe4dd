// What Linux never produces (smart cards, revocation, a module that fails) is staged by defining a function
// of the Security framework in this program, which is why these tests have a program of their own. The
// library then calls that definition, and it hands on to the real one unless a test has said otherwise.
#pragma once

#include <dlfcn.h>

#define REAL(function) reinterpret_cast<decltype(&(function))>(dlsym(RTLD_NEXT, #function))
