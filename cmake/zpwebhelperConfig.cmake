# find_package(zpwebhelper) gives the targets zp::zpwebhelper and zp::zpplatform.
include(CMakeFindDependencyMacro)
find_dependency(Boost 1.74)
find_dependency(OpenSSL 3.0)

include(${CMAKE_CURRENT_LIST_DIR}/zpwebhelperTargets.cmake)
