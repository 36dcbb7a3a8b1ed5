/*
 * Loads a shared library, asks its QueryModule export for a descriptor and accepts it only if
 * CheckDescriptor finds no problem. The platform branches supply the same two helpers, so the
 * constructor is common to both. The library handle is a shared_ptr whose deleter unloads the
 * library.
 */
#include "host/module.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vrem::host {

namespace {

using QueryModuleFn = const ModuleDescriptor*(VREM_CDECL*)();

#if defined(_WIN32)
std::shared_ptr<void> OpenLibrary(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) throw std::runtime_error("cannot load '" + path + "'");
  return {module, [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); }};
}

QueryModuleFn FindQuery(void* library) {
  return reinterpret_cast<QueryModuleFn>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "QueryModule")));
}
#else
std::shared_ptr<void> OpenLibrary(const std::string& path) {
  // A bare name would make dlopen search the library path, not the folder.
  const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves undefined symbols here, so a missing one is reported as a load error instead
  // of failing at a later call.
  void* module = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error("cannot load '" + path + "': " + dlerror());
  return {module, dlclose};
}

QueryModuleFn FindQuery(void* library) {
  return reinterpret_cast<QueryModuleFn>(dlsym(library, "QueryModule"));
}
#endif

}  // namespace

std::string CheckDescriptor(const ModuleDescriptor* descriptor) {
  // Comes first because the later tests dereference the pointer.
  if (!descriptor) return "QueryModule returned no descriptor";
  if (!descriptor->displayName) return "the descriptor has no display name";
  if (!descriptor->init || !descriptor->render || !descriptor->save || !descriptor->load)
    return "the descriptor lacks an entry point";
  return "";
}

// Once library_ is built, a throw from the body destroys it and so releases the library.
LoadedModule::LoadedModule(const std::string& path) : library_(OpenLibrary(path)) {
  const QueryModuleFn query = FindQuery(library_.get());
  if (!query) throw std::runtime_error("'" + path + "' exports no QueryModule");
  // A plain pointer that owns nothing: copies of LoadedModule share it, and library_ keeps the
  // module loaded behind it.
  descriptor_ = query();
  if (const std::string problem = CheckDescriptor(descriptor_); !problem.empty())
    throw std::runtime_error("'" + path + "': " + problem);
}

}  // namespace vrem::host
