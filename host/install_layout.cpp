#include "host/install_layout.h"

namespace vrem::host {

namespace fs = std::filesystem;

fs::path DefaultModulePath() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path beside = folder / "Vrem.so";
  if (fs::exists(beside)) return beside;
  // VREM_MODULE_FROM_BINDIR: the module's install path relative to the tools'.
  return (folder / VREM_MODULE_FROM_BINDIR).lexically_normal();
}

}  // namespace vrem::host
