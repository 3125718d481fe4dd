// Every test process has a temporary folder of its own, removed when it ends. The folder is the system
// root, and stands before every home folder too.
#pragma once

#include <string>

namespace zp::test {

// Without a final slash. Other users may enter it, but not write to it.
const std::string& Root();

// Root() + "/" + relative.
std::string RootPath(const std::string& relative);

// The same below the installation folder.
std::string InstallPath(const std::string& relative);

// Removes everything in the root.
void ClearRoot();

}  // namespace zp::test
