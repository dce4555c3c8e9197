// Prints Dear ImGui's Japanese glyph ranges as a font-subsetting tool's code-point list, so the
// Japanese font beside the program holds exactly the glyphs the launcher loads from it.
#include <cstdio>

#include <imgui.h>

int main() {
    ImFontAtlas atlas;
    const ImWchar* r = atlas.GetGlyphRangesJapanese();
    for (bool first = true; r[0]; r += 2, first = false) std::printf("%sU+%04X-%04X", first ? "" : ",", r[0], r[1]);
    std::printf("\n");
    return 0;
}
