// Small callbacks the run hands to the runtime and the handheld model: the memory pokes of each
// frame start and the solar sensor's light provider with the player's override.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/run_options.h"
#include "driver/scripted_input.h"

namespace vantor {

// Writes every poke's value little-endian (lowest address first), `width` bytes, in list order.
void apply_cheat_pokes(const std::vector<CheatPoke>& pokes);

extern int32_t g_solar_override_index;  // -1 = no override, else 0..8
extern SolarProviderFn g_game_solar_provider;
extern const uint32_t kSolarOverrideLevels[9];
int32_t solar_override_provider(const gba::GbaSolarSensor* sensor);

}  // namespace vantor
