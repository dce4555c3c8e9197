// The script parser and window-level command runner: any KEZ_SCRIPT text loads at most 64
// commands, each a non-empty piece without ';' or a leading space, and stepping through it
// without a window never faults. Events go to SDL's queue (events only, no display).
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "model/launcher_model.h"
#include "platform/automation.h"

using namespace vantor::launcher;

extern const char* const kFuzzSeed =
    "size:1280x720;wait:2;click:10.5,20;key:escape;key:a;text:h\xC3\xA9llo;view:settings;player:9;cappad:2,1;"
    "padbutton:3;padaxis:0,-32768;mod-select:1;resource-import:r:/x;wait-ready;caphk:1;capassist:1,0;bogus;quit";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sdl = SDL_Init(SDL_INIT_EVENTS) == 0;
    (void)sdl;
    std::string text(reinterpret_cast<const char*>(data), size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    debug_script_load_text(text.c_str());
    const int n = debug_script_command_count();
    if (n < 0 || n > kScriptMaxCommands) std::abort();
    for (int i = 0; i < n; ++i) {
        const char* c = debug_script_command(i);
        if (!c || !*c || *c == ' ' || std::strchr(c, ';')) std::abort();
    }
    auto model = std::make_unique<LauncherModel>();
    LauncherPlatform platform;
    for (int i = 0; i < 4 * n + 8; ++i) {
        if (debug_script_step(&platform, (i & 1) ? model.get() : nullptr)) break;
        model->action = 0;
        model->job_running = 0;
        if (model->controller_player < 0 || model->controller_player > 7) std::abort();
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return 0;
}
