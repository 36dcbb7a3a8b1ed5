// Where vrem's files are, found from the running program's own path, so that
// one build runs from the build tree, installed under /usr, or unpacked into
// any folder.
#pragma once

#include <filesystem>

namespace vrem::host {

// The native module: Vrem.so beside the program (the build tree), else the
// one in the library folder of the prefix the program is installed in. When
// neither exists, the installed path, so that the error names it.
std::filesystem::path DefaultModulePath();

}  // namespace vrem::host
