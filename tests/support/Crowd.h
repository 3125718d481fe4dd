#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace zp::test {

// Processes that do nothing but fill the process table, as many as asked for, until the object ends.
class Crowd {
public:
    explicit Crowd(int size)
        : m_pipe(popen(("exec " + std::string(ZP_PROGRAM_FOLDER) + "crowd " + std::to_string(size)).c_str(),
                       "r")) {
        EXPECT_TRUE(m_pipe && fscanf(m_pipe, "%d", &m_group) == 1) << "the crowd did not gather";
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd() {
        if (m_group > 0)
            kill(-m_group, SIGKILL);
        if (m_pipe)
            pclose(m_pipe);
    }

private:
    FILE* const m_pipe;
    pid_t m_group = 0;
};

}  // namespace zp::test
