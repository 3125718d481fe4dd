#pragma once

#include <cstdlib>
#include <memory>

namespace zp {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        Release(handle);
    }
};

// Owns a C handle that the function `Release` frees, as in Owner<DIR, closedir>.
template <typename T, auto Release>
using Owner = std::unique_ptr<T, ReleaseWith<Release>>;

// Owns memory that came from malloc.
template <typename T>
using MallocPtr = Owner<T, std::free>;

}  // namespace zp
