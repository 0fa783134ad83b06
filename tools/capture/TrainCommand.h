#pragma once

#include <string>

namespace capture
{
/** What `nvx30d-capture train` is asked to do. */
struct TrainRequest
{
    std::string dry, wet, out, name, gear, work, trainer;
    double minutes = 20.0;
    int position = 0;
    unsigned threads = 1;
};

/** Checks the recording, trains and writes the capture. Throws Refusal when the recording (or
    an existing --out) cannot be used; nothing is written then. */
void runTrainCommand (const TrainRequest& request);
} // namespace capture
