#pragma once

#include "SignalLayout.h"

#include <string>
#include <vector>

namespace capture
{
/** Where the synthesisers of the program passages live and how to run them. */
struct ProgramMaker
{
    std::string python = "/usr/bin/python3";
    std::string script; ///< capture_program.py
    std::string workFolder;
};

/** The whole capture test signal of signalLayout(), at 48 kHz. The program passages come from
    the dataset tool's synthesisers (run as a child process); everything else is made here.
    Deterministic. Throws std::runtime_error when the program passages cannot be made. */
[[nodiscard]] std::vector<float> makeCaptureSignal (const ProgramMaker& maker);

/** The signal with its program and validation passages left silent: everything the
    alignment and the checks read, made without the dataset tool. */
[[nodiscard]] std::vector<float> makeCaptureSignalWithoutProgram();

/** A 64-bit FNV-1a hash of the samples as little-endian float32, as 16 hex digits. */
[[nodiscard]] std::string hashSamples (const std::vector<float>& samples);
} // namespace capture
