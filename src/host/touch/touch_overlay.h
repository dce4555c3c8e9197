// The overlay pass of one presented frame: the frame-rate readout, the game's overlay hook, the
// on-screen pad, its toggle button and the long-press progress ring, all through one
// HostOverlay. It reads the window's state and the touch hub and changes nothing.
#pragma once

namespace vantor {

class HostOverlay;
struct HostWindowImpl;

void draw_host_overlays(const HostWindowImpl& w, HostOverlay* overlay);
// The pad alone (only while it is visible and touch controls are on).
void draw_touch_pad(const HostWindowImpl& w, HostOverlay* overlay);

}  // namespace vantor
