// What the launcher test host and the page tests put in a host descriptor to offer the display
// page's full layout: renderers, internal resolutions, antialiasing and FMV filtering, frame
// interpolation, VSync with VRR, HD textures, the render threads with Smooth motion, and aspect
// presets marked experimental.
#pragma once

#include "model/launcher_c_api.h"

namespace vantor::launcher::online::test_host {

void offer_full_display(CorvaneLauncherCHost& host);

// The BIOS check of a host whose build has no retail BIOS compiled in: every existing file is a
// retail BIOS that must be prepared (generated and rebuilt) before it can be used, so choosing
// one opens "Switch BIOS?" and PLAY with one selected opens "BIOS not ready to Play".
extern const char kUnbuiltBiosMessage[];
void offer_unbuilt_bios(CorvaneLauncherCHost& host);

}  // namespace vantor::launcher::online::test_host
