// The gamepad slots against SDL's virtual joysticks (no display needed): listing and the slot
// cap, closing pads that left the list, the idle dead zone, the button mask and a replug.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gamepads.h"

namespace vantor::launcher {
namespace {

class Gamepads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError(); }
    void TearDown() override {
        launcher_gamepads_close();
        for (SDL_Joystick* j : handles) SDL_JoystickClose(j);
        SDL_Quit();
    }
    // Attaches a virtual controller (6 axes, 21 buttons) and keeps a handle to drive it.
    int attach() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        handles.push_back(j);
        return SDL_JoystickInstanceID(j);
    }
    void detach(int instance) {
        for (size_t i = 0; i < handles.size(); ++i) {
            if (SDL_JoystickInstanceID(handles[i]) != instance) continue;
            SDL_JoystickClose(handles[i]);
            handles.erase(handles.begin() + long(i));
            break;
        }
        for (int d = 0; d < SDL_NumJoysticks(); ++d) {
            if (SDL_JoystickGetDeviceInstanceID(d) == instance) SDL_JoystickDetachVirtual(d);
        }
    }
    SDL_Joystick* handle(int instance) {
        for (SDL_Joystick* j : handles)
            if (SDL_JoystickInstanceID(j) == instance) return j;
        return nullptr;
    }
    void update() {
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }
    std::vector<SDL_Joystick*> handles;
    LauncherGamepadInfo info[8];
};

TEST_F(Gamepads, NinePadsFillEightSlots) {
    std::vector<int> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(attach());
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_gamepads_refresh(info, 8, 0), 8);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_gamepads_open_count(), 8);
    EXPECT_NE(log.find("[launcher] gamepad opened: id="), std::string::npos) << log;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(info[i].instance_id, ids[size_t(i)]);
        EXPECT_EQ(std::strlen(info[i].guid), 32u);
        EXPECT_STRNE(info[i].name, "");
    }
    // A smaller list closes the pads that left it.
    EXPECT_EQ(launcher_gamepads_refresh(info, 3, 0), 3);
    EXPECT_EQ(launcher_gamepads_open_count(), 3);
    // An unchanged set logs nothing more.
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_gamepads_refresh(info, 3, 0), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(launcher_gamepads_refresh(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_gamepads_refresh(info, 0, 0), 0);
    EXPECT_EQ(launcher_gamepads_open_count(), 3) << "refused calls change nothing";
    for (int id : ids) detach(id);
    EXPECT_EQ(launcher_gamepads_refresh(info, 8, 0), 0);
    EXPECT_EQ(launcher_gamepads_open_count(), 0);
}

TEST_F(Gamepads, IdleDeadZoneAndButtons) {
    const int id = attach();
    ASSERT_EQ(launcher_gamepads_refresh(info, 8, 0), 1);
    SDL_Joystick* j = handle(id);
    EXPECT_EQ(launcher_gamepad_idle(id), 1);
    // Triggers read 0..32767 from the joystick's full range: raw -16768 is 7999, -16766 is 8000.
    auto rest = [&] {
        for (int a = 0; a < 4; ++a) SDL_JoystickSetVirtualAxis(j, a, 0);
        SDL_JoystickSetVirtualAxis(j, 4, -32768);
        SDL_JoystickSetVirtualAxis(j, 5, -32768);
    };
    struct Case {
        const char* name;
        int axis;
        int raw;
        int idle;
    } cases[] = {{"trigger at 7999", 4, -16768, 1}, {"trigger at 8000", 4, -16766, 0}, {"stick at -7999", 0, -7999, 1},
                 {"stick at -8000", 0, -8000, 0},   {"stick at -32768", 1, -32768, 0}, {"right trigger full", 5, 32767, 0},
                 {"stick at 7999", 2, 7999, 1}};
    for (const Case& c : cases) {
        rest();
        SDL_JoystickSetVirtualAxis(j, c.axis, Sint16(c.raw));
        update();
        EXPECT_EQ(launcher_gamepad_idle(id), c.idle) << c.name;
    }
    rest();
    SDL_JoystickSetVirtualButton(j, 3, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(j, 14, SDL_PRESSED);
    update();
    EXPECT_EQ(launcher_gamepad_buttons(id), (1u << 3) | (1u << 14));
    EXPECT_EQ(launcher_gamepad_idle(id), 0);
    SDL_JoystickSetVirtualButton(j, 3, SDL_RELEASED);
    SDL_JoystickSetVirtualButton(j, 14, SDL_RELEASED);
    update();
    EXPECT_EQ(launcher_gamepad_idle(id), 1);
    // An id no slot has: at rest, no buttons.
    EXPECT_EQ(launcher_gamepad_idle(12345), 1);
    EXPECT_EQ(launcher_gamepad_buttons(12345), 0u);
}

TEST_F(Gamepads, FindAfterReplug) {
    const int first = attach();
    ASSERT_EQ(launcher_gamepads_refresh(info, 8, 0), 1);
    const std::string guid = info[0].guid;
    EXPECT_EQ(launcher_gamepad_find(info, 1, first, nullptr), 0);
    EXPECT_EQ(launcher_gamepad_find(info, 1, first, guid.c_str()), 0);
    EXPECT_EQ(launcher_gamepad_find(info, 1, 999, ""), -1);
    detach(first);
    const int again = attach();
    ASSERT_NE(again, first);
    ASSERT_EQ(launcher_gamepads_refresh(info, 8, 0), 1);
    EXPECT_EQ(info[0].instance_id, again);
    // The old id with its GUID finds the pad that came back.
    EXPECT_EQ(launcher_gamepad_find(info, 1, first, guid.c_str()), 0);
    EXPECT_EQ(launcher_gamepad_find(info, 1, first, "ffffffffffffffffffffffffffffffff"), -1);
    EXPECT_EQ(launcher_gamepads_open_count(), 1);
    // Gyro off on a pad without a gyro leaves the records without readings.
    ASSERT_EQ(launcher_gamepads_refresh(info, 8, 1), 1);
    EXPECT_EQ(info[0].has_gyro, 0);
}

}  // namespace
}  // namespace vantor::launcher
