/*
 * Applies the run's memory pokes and answers the solar sensor from the override, the game's
 * provider or zero, in that order.
 */
#include "driver/run_hooks.h"

namespace vantor {

int32_t g_solar_override_index = -1;
SolarProviderFn g_game_solar_provider = nullptr;
const uint32_t kSolarOverrideLevels[9] = {0, 8, 16, 24, 31, 63, 95, 127, 159};

void apply_cheat_pokes(const std::vector<CheatPoke>& pokes) {
    for (const CheatPoke& p : pokes) {
        // Value 0x1234 with width 2 stores 0x34, then 0x12.
        for (uint32_t i = 0; i < p.width; ++i) p.target[i] = uint8_t(p.value >> (8 * i));
    }
}

int32_t solar_override_provider(const gba::GbaSolarSensor* sensor) {
    if (g_solar_override_index >= 0 && g_solar_override_index <= 8)
        return int32_t(kSolarOverrideLevels[g_solar_override_index] & 0xFF);
    if (g_game_solar_provider) return g_game_solar_provider(sensor);
    return 0;
}

}  // namespace vantor
