// Fills the process table: starts as many processes as its argument says, which wait for SIGKILL, in a
// process group of its own with them. Once all have started it writes its process id, the group's.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 || setpgid(0, 0) != 0)
        return 1;
    for (long started = std::strtol(argv[1], nullptr, 10); started > 0; --started) {
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0)
            break;
    }
    if (getpgid(0) == getpid())
        std::printf("%d\n", static_cast<int>(getpid()));
    std::fclose(stdout);
    for (;;)
        pause();
}
