#pragma once

/** Parameter IDs and state-tree names. Hosts, presets and saved projects store
    these strings, so they never change, odd capitalisation included. */
namespace ids
{
constexpr const char* predrive = "predrive";
constexpr const char* postgain = "postgain";
constexpr const char* mix = "mix";
constexpr const char* drivetype = "drivetype";
constexpr const char* power = "poweR power";

constexpr const char* stateType = "NVX30D";
constexpr const char* currentPreset = "Current_Selected_Preset";
constexpr const char* presetModified = "Preset_Has_Been_Modified";
} // namespace ids
