#include "platform/gamepads.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace vantor::launcher {
namespace {

struct Slot {
    int32_t instance_id;
    SDL_GameController* controller;
    int32_t gyro_enabled;
};
Slot g_launcher_gamepads[kLauncherGamepadSlots];

Slot* slot_of(int id) {
    for (Slot& s : g_launcher_gamepads) {
        if (s.controller && s.instance_id == id) return &s;
    }
    return nullptr;
}

void close_slot(Slot& s) {
    if (s.gyro_enabled) SDL_GameControllerSetSensorEnabled(s.controller, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.controller);
    s = Slot{};
}

}  // namespace

int launcher_gamepads_refresh(LauncherGamepadInfo* info, int capacity, int gyro_wanted) {
    if (!info || capacity < 1) return 0;
    if (capacity > kLauncherGamepadSlots) capacity = kLauncherGamepadSlots;
    std::memset(info, 0, sizeof(LauncherGamepadInfo) * size_t(capacity));
    int listed = 0;
    const int devices = SDL_NumJoysticks();
    for (int index = 0; index < devices && listed < capacity; ++index) {
        if (!SDL_IsGameController(index)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0) continue;
        LauncherGamepadInfo& rec = info[listed++];
        rec.instance_id = id;
        const char* name = SDL_GameControllerNameForIndex(index);
        std::snprintf(rec.name, sizeof rec.name, "%s", (name && *name) ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), rec.guid, sizeof rec.guid);
        Slot* s = slot_of(id);
        if (!s) {
            for (Slot& f : g_launcher_gamepads) {
                if (f.controller) continue;
                if (SDL_GameController* c = SDL_GameControllerOpen(index)) {
                    f.instance_id = id;
                    f.controller = c;
                    s = &f;
                    char* mapping = SDL_GameControllerMapping(c);
                    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                 unsigned(id), rec.name, rec.guid[0] ? rec.guid : "unknown", mapping ? mapping : "");
                    if (mapping) SDL_free(mapping);
                }
                break;
            }
        }
        if (!s) continue;
        if (gyro_wanted) {
            if (!s->gyro_enabled && SDL_GameControllerHasSensor(s->controller, SDL_SENSOR_GYRO) &&
                SDL_GameControllerSetSensorEnabled(s->controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0) {
                s->gyro_enabled = 1;
            }
            if (s->gyro_enabled) {
                float v[3] = {};
                if (SDL_GameControllerGetSensorData(s->controller, SDL_SENSOR_GYRO, v, 3) == 0) {
                    rec.has_gyro = 1;
                    rec.gyro_rate = v[2];
                }
            }
        } else if (s->gyro_enabled) {
            SDL_GameControllerSetSensorEnabled(s->controller, SDL_SENSOR_GYRO, SDL_FALSE);
            s->gyro_enabled = 0;
        }
    }
    for (Slot& s : g_launcher_gamepads) {
        if (!s.controller) continue;
        bool present = false;
        for (int i = 0; i < listed && !present; ++i) present = info[i].instance_id == s.instance_id;
        if (!present) close_slot(s);
    }
    return listed;
}

int launcher_gamepad_find(const LauncherGamepadInfo* info, int count, int id, const char* guid) {
    if (!info) return -1;
    if (!guid || !*guid) {
        for (int i = 0; i < count; ++i) {
            if (info[i].instance_id == id) return i;
        }
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (info[i].instance_id == id && std::strcmp(info[i].guid, guid) == 0) return i;
    }
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(info[i].guid, guid) == 0) return i;
    }
    return -1;
}

int launcher_gamepad_idle(int id) {
    Slot* s = slot_of(id);
    if (!s) return 1;
    for (int b = 0; b <= 20; ++b) {
        if (SDL_GameControllerGetButton(s->controller, SDL_GameControllerButton(b))) return 0;
    }
    for (int a = 0; a <= 5; ++a) {
        const int v = SDL_GameControllerGetAxis(s->controller, SDL_GameControllerAxis(a));
        if (v >= 8000 || v <= -8000) return 0;
    }
    return 1;
}

uint32_t launcher_gamepad_buttons(int id) {
    Slot* s = slot_of(id);
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b <= 20; ++b) {
        if (SDL_GameControllerGetButton(s->controller, SDL_GameControllerButton(b))) mask |= 1u << b;
    }
    return mask;
}

void launcher_gamepads_close() {
    for (Slot& s : g_launcher_gamepads) {
        if (s.controller) close_slot(s);
    }
}

int launcher_gamepads_open_count() {
    int n = 0;
    for (const Slot& s : g_launcher_gamepads) n += s.controller ? 1 : 0;
    return n;
}

}  // namespace vantor::launcher
