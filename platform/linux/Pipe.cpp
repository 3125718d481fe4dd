#include <fcntl.h>

#include <zp/Pipe.h>

namespace zp {

int OpenPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return 0;
}

}  // namespace zp
