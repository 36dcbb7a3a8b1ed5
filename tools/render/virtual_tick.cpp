// Stands in for the platform's tick: the core linked into vrem-render reads
// the host's virtual clock through the same function it reads the real one.
#include "tools/render/virtual_tick.h"

#include "platform/platform.h"

namespace vrem {

namespace {
std::uint32_t virtualTick = 0;
}

void render::SetVirtualTick(std::uint32_t milliseconds) { virtualTick = milliseconds; }

std::uint32_t platform::ReadTick() { return virtualTick; }

}  // namespace vrem
