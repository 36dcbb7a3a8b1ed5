// A plug-in module as a host sees it: loaded by path, its descriptor checked,
// and driven through the descriptor's entry points alone.
#pragma once

#include <memory>
#include <string>

#include "plugin/module.h"

namespace vrem::host {

// Returns what is wrong with a descriptor for a host, or "" when it is usable:
// a display name and all four entry points present.
std::string CheckDescriptor(const ModuleDescriptor* descriptor);

// A loaded module library; unloaded when the last copy goes.
class LoadedModule {
 public:
  // Loads the library at `path` and queries its descriptor. Throws
  // std::runtime_error with the reason when it is no usable plug-in.
  explicit LoadedModule(const std::string& path);

  const ModuleDescriptor& descriptor() const { return *descriptor_; }

 private:
  std::shared_ptr<void> library_;
  const ModuleDescriptor* descriptor_ = nullptr;
};

}  // namespace vrem::host
