// The launcher's fonts and style, built at start and again whenever the UI scale changes or the
// emoji cache asks for it.
#pragma once

#include <string>

#include "model/launcher_model.h"

namespace vantor::launcher {

// True when the file holds a font stb_truetype can open (a collection: its first face). One
// unreadable file would fail the whole atlas build, so each is checked before it is added.
bool launcher_font_file_usable(const std::string& path, int* face_offset = nullptr);
// Fonts, emoji glyphs and style; returns false when the atlas could not be built at all.
bool emoji_glyphs_init(const LauncherTheme& theme, float scale, const std::string& base, const std::string& japanese,
                       const std::string& symbols, const std::string& emoji);
void launcher_apply_style(const LauncherTheme& theme);

}  // namespace vantor::launcher
