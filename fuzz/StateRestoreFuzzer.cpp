// Host state restore: arbitrary bytes as the state blob, then a block of audio and a save.
// Whatever the bytes name, every parameter ends inside its range, the audio stays finite and
// the saved state restores to the same bytes.
#include "fuzz/FuzzHost.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return -1;

    auto& host = FuzzHost::get();
    host.restoreDefaultState();
    host.getProcessor().setStateInformation (data, static_cast<int> (size));
    host.checkParametersInRange();
    host.renderBlock();
    host.checkParametersInRange();
    host.checkStateRoundTrip();
    return 0;
}
