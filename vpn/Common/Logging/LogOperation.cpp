/*
 * Keeps each thread's running operations as a linked list through the objects themselves,
 * innermost first, and searches it for the name that a line should carry.
 */
#include "vpn/Common/Logging/LogOperation.h"

#include <cstring>

namespace {

thread_local const zp::LogOperation* t_innermost = nullptr;

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool IsLineOf(const zp::LogOperation& operation, const char* file) {
    return std::strcmp(operation.Source(), file) == 0 || std::strcmp(BaseName(operation.Source()), file) == 0;
}

}  // namespace

namespace zp {

// `m_outer` must take the old head before the body replaces it.
LogOperation::LogOperation(const char* source, const char* name, uint32_t line) noexcept
    : m_source(source), m_name(name), m_line(line), m_outer(t_innermost) {
    t_innermost = this;
}

// Objects end in the reverse order of their making, so this one is the innermost.
LogOperation::~LogOperation() {
    t_innermost = m_outer;
}

const char* LogOperation::FunctionOf(const char* file, const char* function) noexcept {
    if (!file)
        return function;
    // Operations of other sources are passed over: if one in a.cpp calls one in b.cpp, a line from
    // a.cpp still finds the outer name.
    for (const LogOperation* operation = t_innermost; operation; operation = operation->m_outer) {
        if (IsLineOf(*operation, file))
            return operation->m_name;
    }
    return function;
}

}  // namespace zp
