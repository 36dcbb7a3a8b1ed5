// The export, the descriptor and the module's one state record.
#include "plugin/module.h"

#include "plugin/state.h"

// constinit: the record is laid out by the compiler, so loading runs no code.
constinit ModuleState moduleState;
constinit vrem::RowPass rowPass{};

namespace {

constexpr ModuleDescriptor kDescriptor = {
    0, ":: vrem -o- quarn ::", 3, InitModule, RenderFrame, SaveSettings, LoadSettings,
};

}  // namespace

extern "C" {

const ModuleDescriptor* VREM_CDECL QueryModule() { return &kDescriptor; }

void VREM_CDECL InitModule() {}

}  // extern "C"
