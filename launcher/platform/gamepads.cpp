/*
 * Keeps SDL controllers open in a static slot table and answers questions about them by instance
 * id. Each refresh walks SDL's device list, fills the caller's records, opens pads that have no
 * slot yet, reads the gyro if wanted, and then closes slots whose pad was not listed. The idle and
 * button queries use the same slots, so they know a pad only after a refresh has opened it. There
 * is no lock, so the calls must not overlap.
 */
#include "platform/gamepads.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace vantor::launcher {
namespace {

// A null controller marks a free slot; while it is set, the slot owns the handle and close_slot
// must release it.
struct Slot {
    int32_t instance_id;
    SDL_GameController* controller;
    int32_t gyro_enabled;
};
Slot g_launcher_gamepads[kLauncherGamepadSlots];

// What SDL said about a device the last time it was asked. SDL's controller check and name
// lookup search its mapping table (tens of microseconds each); instance ids are never reused
// while SDL runs, so the answers hold for as long as the device stays in the list.
struct Known {
    int32_t instance_id;
    bool controller;
    char name[64];
    char guid[40];
};
constexpr int kKnownMax = 32;
Known g_known[kKnownMax];
int g_known_count = 0;

// Answers from g_known when the id is there, which spares SDL's lookups. The returned reference
// points into that array, and a later describe or forget_gone may shift its entries, so the caller
// copies what it needs before either runs.
const Known& describe(int index, SDL_JoystickID id) {
    for (int i = 0; i < g_known_count; ++i) {
        if (g_known[i].instance_id == id) return g_known[i];
    }
    if (g_known_count == kKnownMax) {
        // Full of devices that have all stayed: forget the oldest.
        std::memmove(g_known, g_known + 1, sizeof(Known) * (kKnownMax - 1));
        --g_known_count;
    }
    Known& k = g_known[g_known_count++];
    k = Known{};
    k.instance_id = id;
    k.controller = SDL_IsGameController(index) == SDL_TRUE;
    if (k.controller) {
        const char* name = SDL_GameControllerNameForIndex(index);
        std::snprintf(k.name, sizeof k.name, "%s", (name && *name) ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), k.guid, sizeof k.guid);
    }
    return k;
}

// Drops what is known about devices that left the list.
void forget_gone(const SDL_JoystickID* present, int count) {
    // Compacts in place: kept never passes i, so no entry is overwritten before it has been looked
    // at.
    int kept = 0;
    for (int i = 0; i < g_known_count; ++i) {
        bool here = false;
        for (int j = 0; j < count && !here; ++j) here = present[j] == g_known[i].instance_id;
        if (here) g_known[kept++] = g_known[i];
    }
    g_known_count = kept;
}

Slot* slot_of(int id) {
    for (Slot& s : g_launcher_gamepads) {
        if (s.controller && s.instance_id == id) return &s;
    }
    return nullptr;
}

// The gyro is switched off while the handle is still valid; clearing the slot afterwards makes it
// free again.
void close_slot(Slot& s) {
    if (s.gyro_enabled) SDL_GameControllerSetSensorEnabled(s.controller, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.controller);
    s = Slot{};
}

}  // namespace

int launcher_gamepads_refresh(LauncherGamepadInfo* info, int capacity, int gyro_wanted) {
    if (!info || capacity < 1) return 0;
    if (capacity > kLauncherGamepadSlots) capacity = kLauncherGamepadSlots;
    // Zeroed records keep has_gyro at 0 unless a sensor read succeeds below.
    std::memset(info, 0, sizeof(LauncherGamepadInfo) * size_t(capacity));
    int listed = 0;
    const int devices = SDL_NumJoysticks();
    SDL_JoystickID present[kKnownMax];
    int present_count = 0;
    for (int index = 0; index < devices && listed < capacity; ++index) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0) continue;
        if (present_count < kKnownMax) present[present_count++] = id;
        const Known& known = describe(index, id);
        if (!known.controller) continue;
        LauncherGamepadInfo& rec = info[listed++];
        rec.instance_id = id;
        std::memcpy(rec.name, known.name, sizeof rec.name);
        std::memcpy(rec.guid, known.guid, sizeof rec.guid);
        Slot* s = slot_of(id);
        if (!s) {
            // Tries the first free slot and stops there whether or not the open worked. A pad
            // without a slot is still listed, and the next refresh tries again; with all 8 slots
            // taken, a replacement pad waits for the closing pass below to free one.
            for (Slot& f : g_launcher_gamepads) {
                if (f.controller) continue;
                if (SDL_GameController* c = SDL_GameControllerOpen(index)) {
                    f.instance_id = id;
                    f.controller = c;
                    s = &f;
                    // SDL allocates the mapping text for the caller, so it is freed after logging.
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
    forget_gone(present, present_count);
    // A slot is kept only if its id is among the records just filled, so a capacity below 8 also
    // closes open pads that did not fit.
    for (Slot& s : g_launcher_gamepads) {
        if (!s.controller) continue;
        bool still_listed = false;
        for (int i = 0; i < listed && !still_listed; ++i) still_listed = info[i].instance_id == s.instance_id;
        if (!still_listed) close_slot(s);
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
    // The id and GUID pair goes first, because two pads of one model can share a GUID: with ids 3
    // and 5 on the same GUID, asking for 5 returns the second pad.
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
        // SDL axes reach about 32767 either way, so slight stick drift still counts as idle: 7999
        // passes, 8000 does not.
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
        // Buttons 0 and 3 held together give 1 + 8 = 9.
        if (SDL_GameControllerGetButton(s->controller, SDL_GameControllerButton(b))) mask |= 1u << b;
    }
    return mask;
}

// Must run while SDL is still up, since closing a slot calls into SDL. A second call finds no open
// slot and does nothing.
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
