// The hidden files in which a writer prepares new contents before it renames them into place. Each is
// named ".zp-PID-RANDOM" after its writer, so that the next writer in the folder can tell what a writer
// that died has left from what one that still runs is working on.
#pragma once

#include <sys/types.h>

#include <string>

#include <zp/UniqueFd.h>

namespace zp {

// Makes a new sibling in the open folder, exclusively: nothing already there is followed or reused.
int CreateSibling(int folder, mode_t mode, std::string& name, UniqueFd& file);

// Removes from the open folder the siblings of writers that no longer run, if they are regular files
// of this process's user, or, for root, of the folder's owner. Nothing is followed; what cannot be
// removed stays.
void RemoveStaleSiblings(int folder);

}  // namespace zp
