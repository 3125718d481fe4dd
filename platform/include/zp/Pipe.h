#pragma once

#include <zp/Export.h>
#include <zp/UniqueFd.h>

namespace zp {

// Makes a pipe whose ends are close-on-exec from the start, so that no other thread's child can inherit
// them. Returns 0 or an errno value.
ZP_EXPORT int OpenPipe(UniqueFd& readEnd, UniqueFd& writeEnd);

}  // namespace zp
