#pragma once

// The fixed chain around the model stage, in one place: the plug-in's processor, the
// reference device's measurements and the dataset tool (tools/dataset/make_dataset.py,
// which reads the `constexpr double` lines of this file) all take their values from here,
// so training material cannot drift from what the plug-in does. Plain C++, no framework.

namespace nvx30d::chain
{
/** First-order high-pass at the input, before the drive gain. */
constexpr double inputHighPassHz = 20.0;
/** The model's input is the high-passed signal times driveScale * predrive. */
constexpr double driveScale = 2.5;
/** Second-order high-pass (Q = 1/sqrt 2) after the model stage. */
constexpr double postHighPassHz = 35.0;
/** First-order low-pass at the output. */
constexpr double outputLowPassHz = 20000.0;
/** Fixed gain after the post high-pass. */
constexpr double trimGain = 0.2;
/** The output gain aims at postgain + outputBaseDb plus the position's offset. */
constexpr double outputBaseDb = 9.0;
} // namespace nvx30d::chain
