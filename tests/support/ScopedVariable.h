#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zp::test {

// Sets an environment variable, or with null removes it, for as long as it lives.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const char* value) : m_name(std::move(name)) {
        if (const char* previous = std::getenv(m_name.c_str()))
            m_previous = previous;
        set(value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { set(m_previous ? m_previous->c_str() : nullptr); }

private:
    void set(const char* value) const {
        if (value)
            setenv(m_name.c_str(), value, 1);
        else
            unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace zp::test
