#pragma once

#include <vector>

#include <zp/Owner.h>

#include "vpn/Common/Utility/sysutils.h"

namespace zp {

// GetBSDProcessList with nothing to free. Returns 0, or an errno value and no processes.
inline int ListProcesses(std::vector<kinfo_proc>& processes) {
    kinfo_proc* list = nullptr;
    size_t count = 0;
    const int error = GetBSDProcessList(&list, &count);
    const MallocPtr<kinfo_proc> owner(list);
    processes.assign(list, list + count);
    return error;
}

}  // namespace zp
