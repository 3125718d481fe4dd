set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

include(CheckPIESupported)
check_pie_supported()

add_compile_options(-Wall -Wextra -Wformat-security -Wshadow)
# Clang checks that what the annotations of <zp/ThreadSafety.h> call guarded is touched under its lock, and
# a breach fails the build whether or not warnings are errors.
add_compile_options($<$<CXX_COMPILER_ID:Clang>:-Werror=thread-safety>)
# Log lines name their source relative to the repository.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# A "unique" symbol would pin the plug-in in its host for good.
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
add_compile_definitions(OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED BOOST_BIND_GLOBAL_PLACEHOLDERS _GLIBCXX_ASSERTIONS)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro,-z,now,-z,noexecstack)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    add_compile_options(-mbranch-protection=standard)
endif()

set(ZP_SANITIZERS "" CACHE STRING "Sanitizers to build with, as for -fsanitize=")
if(ZP_SANITIZERS)
    add_compile_options(-fsanitize=${ZP_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ZP_SANITIZERS})
    # Asio brackets its handlers with fences, which the thread sanitizer warns that it will ignore.
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
endif()

# Makes a shared library export only what is marked with ZP_EXPORT.
function(zp_limit_exports target)
    set(script ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    target_link_options(${target} PRIVATE LINKER:--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    if(NOT ZP_SANITIZERS)
        target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
endfunction()
