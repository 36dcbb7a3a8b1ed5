// The tick the plug-in reads in vrem-render: the host's virtual time, set
// before each call, so that the frame-rate cap sees the call rate and not the
// speed of the machine.
#pragma once

#include <cstdint>

namespace vrem::render {

void SetVirtualTick(std::uint32_t milliseconds);

}  // namespace vrem::render
