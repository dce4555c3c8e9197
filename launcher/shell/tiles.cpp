// The dashboard's game and controller tiles, the input panel and the controller page.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/device_accessors.h"
#include "model/settings_accessors.h"
#include "shell/backend_loop.h"
#include "shell/cover_lookup.h"
#include "shell/input_poll.h"
#include "shell/launcher_paths.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/shell_services.h"
#include "shell/shell_textures.h"

namespace vantor::launcher {

// Draws the dashboard's game panel and controller tile, and the input, Transfer Pak and ROM patch
// panels, directly from the LauncherModel. Clicks go to model functions or to a file picker whose
// callback calls one, so the widgets hold no settings of their own. draw_game_panel works out the
// height left for the cover before it draws anything, then goes down through cover, status, file
// row, buttons and notices. What lasts between frames is mainly the cover gallery, which belongs
// to one disc serial, and the player selected in the controller tile.
ShellTexture g_boxart_texture, g_pad_texture, g_pad_analog_texture, g_pad_digital_texture, g_brand_texture,
    g_wordmark_texture, g_tpak_empty_texture, g_memcard_texture;
// Indexed by the cartridge kind that pak_body_transfer works out: 1 to 4 for a recognised
// cartridge, 0 for an empty slot or one without valid information.
ShellTexture g_cart_textures[5];
ShellTexture g_verdict_icons[4];

namespace {

const char* noun_of(const LauncherModel* m) { return m->file_noun[0] ? m->file_noun : "ROM"; }

// The outputs are cleared first, so with no usable list the caller gets null, 0 and null. The
// host's list takes precedence over the platform profile's.
void game_patterns(const LauncherModel* m, const char* const** list, int* count, const char** filter) {
    *list = nullptr;
    *count = 0;
    *filter = nullptr;
    // A list counts only when it has both a pointer and a positive count.
    if (m->host.file_patterns && m->host.file_pattern_count > 0) {
        *list = m->host.file_patterns;
        *count = m->host.file_pattern_count;
        *filter = m->host.file_filter_description;
    } else if (m->platform_profile && m->platform_profile->file_patterns && m->platform_profile->file_pattern_count >= 1) {
        *list = m->platform_profile->file_patterns;
        *count = m->platform_profile->file_pattern_count;
        *filter = m->platform_profile->file_filter_label;
    }
}

// Draws a tick or a cross from plain lines, so the font needs no glyph for them. All points are
// fractions of the text line height and scale with it.
void draw_status_mark(bool ok, const LauncherTheme& theme) {
    const float s = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float mid = p.y + s / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImU32 c = ImGui::GetColorU32(theme_colour(theme, kColOk));
        // With a line height of 20 the tick runs from x 3.2 at mid-height to x 8, 5.2 px lower,
        // and up to x 16.8, 5.2 px above the middle.
        const ImVec2 pts[3] = {{p.x + 0.16f * s, mid}, {p.x + 0.4f * s, mid + 0.26f * s}, {p.x + 0.84f * s, mid - 0.26f * s}};
        dl->AddPolyline(pts, 3, c, 0, 2.0f);
    } else {
        const ImU32 c = ImGui::GetColorU32(theme_colour(theme, kColWarning));
        dl->AddLine({p.x + 0.22f * s, mid - 0.24f * s}, {p.x + 0.78f * s, mid + 0.24f * s}, c, 2.0f);
        dl->AddLine({p.x + 0.78f * s, mid - 0.24f * s}, {p.x + 0.22f * s, mid + 0.24f * s}, c, 2.0f);
    }
    // Draw-list calls do not move the layout cursor, so this reserves the square that the mark
    // occupies. SameLine after the call then continues beside it.
    ImGui::Dummy(ImVec2(s, s));
    ui_record("mark", ok ? "ok" : "bad");
}

// The height comes before the width in the parameters. Draws the texture fitted into that box and
// centred across it, or a picture made of rectangles when there is no usable texture.
void draw_cover_image(const ShellTexture& tex, float h, float w, const LauncherTheme& theme) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float x0 = ImGui::GetCursorPosX();
    if (tex.id && tex.width > 0 && tex.height > 0) {
        // Fits to the height first and shrinks only if that is too wide. A 300 by 400 image in a
        // box 368 high and 200 wide first becomes 276 by 368, then 200 by about 267.
        float dw = h / float(tex.height) * float(tex.width), dh = h;
        if (dw > w) {
            dh = dh * w / dw;
            dw = w;
        }
        ImGui::SetCursorPosX(x0 + (w - dw) / 2);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.id)), p, ImVec2(p.x + dw, p.y + dh),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
        dl->AddRect(p, ImVec2(p.x + dw, p.y + dh), ImGui::GetColorU32(theme_colour(theme, kColBorder)), 4);
        ImGui::Dummy(ImVec2(dw, dh));
    } else {
        const float c = std::min(w, 0.72f * h);
        ImGui::SetCursorPosX(x0 + (w - c) / 2);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddRectFilled(p, ImVec2(p.x + c, p.y + h), ImGui::GetColorU32(theme_colour(theme, kColPanelAlt)), 6);
        dl->AddRect(p, ImVec2(p.x + c, p.y + h), ImGui::GetColorU32(theme_colour(theme, kColBorder)), 6);
        // The inner shape is sized from the card, so it scales along: a card 72 wide gives about
        // 37.4 by 38.9.
        const float pw = 0.52f * c, ph = 1.04f * pw;
        const ImVec2 q(p.x + (c - pw) / 2, p.y + (h - ph) / 2);
        dl->AddRectFilled(q, ImVec2(q.x + pw, q.y + ph), ImGui::GetColorU32(theme_colour(theme, kColAccentLow)), 0.1f * pw);
        // Three tabs along the top edge of the inner shape, each 0.12 of its width, which start a
        // little above the edge and reach a little below it.
        for (float f : {0.2f, 0.44f, 0.68f})
            dl->AddRectFilled(ImVec2(q.x + f * pw, q.y - 0.05f * ph), ImVec2(q.x + (f + 0.12f) * pw, q.y + 0.10f * ph),
                              ImGui::GetColorU32(theme_colour(theme, kColAccent)), 0.03f * pw);
        dl->AddRectFilled(ImVec2(q.x + 0.16f * pw, q.y + 0.30f * ph), ImVec2(q.x + 0.84f * pw, q.y + 0.84f * ph),
                          ImGui::GetColorU32(theme_colour(theme, kColPanel)), 0.04f * pw);
        ImGui::Dummy(ImVec2(c, h));
    }
    ui_record("cover", "");
}

// Returns a pointer into the given string, so the result lives only as long as the path does. Null
// or empty gives "(none)", and a path that ends in a separator gives an empty string.
const char* file_name_of(const char* path) {
    if (!path || !*path) return "(none)";
    // Both separators are looked for and the later one counts: "C:\roms/game.bin" gives
    // "game.bin".
    const char* s = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
    return s ? s + 1 : path;
}

// The covers loaded for one disc. images lists the files that were found, while textures holds
// only those that passed the checks and loaded, so an index into one does not fit the other.
struct CoverGallery {
    // The disc serial the gallery was built for; draw_gallery rebuilds when the current serial
    // differs.
    std::string key;
    std::vector<std::filesystem::path> images;
    std::vector<ShellTexture> textures;
    // The sum of width times height over the loaded textures. It is taken off kCoverPixelBudget to
    // find what the next image may use.
    unsigned long long loaded_pixels = 0;
    // An index into textures, reset to 0 with the rest of the gallery.
    unsigned selected = 0;
    bool open = false;
};
CoverGallery g_cover_gallery;
const char* g_cover_content_folder = nullptr;  // the host's content folder, set before each gallery draw

void rebuild_gallery(const char* serial) {
    // Frees the previous disc's textures and clears the struct, so it has to come before the new
    // key is stored.
    cover_gallery_reset();
    // Stored before the search and whatever it finds, so a disc without covers is looked up once
    // and not on every frame.
    g_cover_gallery.key = serial;
    const char* content = g_cover_content_folder;
    // Without a content folder from the host, the search starts from the application's own folder.
    std::string base = content && *content ? std::string(content) : resolve_app_relative_path("");
    std::filesystem::path folder = std::filesystem::path(base).lexically_normal();
    std::string f = folder.native();
    // Drops a trailing slash, so "/games/" leads to "/games/artwork". The length check keeps a
    // bare "/" intact.
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    g_cover_gallery.images = find_cover_images(std::filesystem::path(f) / "artwork", serial);
    for (const auto& img : g_cover_gallery.images) {
        // The header first: an image over the budget or 16,384 px a side is never decoded.
        int w = 0, h = 0;
        // The check gets what is left of the budget. A refused image is skipped without ending the
        // loop, so a smaller one later in the list can still be loaded.
        if (!cover_image_allowed(img, kCoverPixelBudget - g_cover_gallery.loaded_pixels, &w, &h)) continue;
        ShellTexture t = shell_load_texture(img.c_str());
        if (!t.id) continue;
        // Both factors are widened before they are multiplied, so the product is not computed in
        // 32 bits.
        g_cover_gallery.loaded_pixels += (unsigned long long)t.width * (unsigned long long)t.height;
        g_cover_gallery.textures.push_back(t);
    }
}

// An image fitted into a box keeping its aspect ratio, centred across the box's width.
void draw_fitted_centred(const ShellTexture& t, float box_w, float box_h) {
    // Stays 0 by 0 for a texture without a size, which also avoids dividing by zero.
    float w = 0, h = 0;
    if (t.width > 0 && t.height > 0) {
        // The smaller ratio wins, so both sides fit: 600 by 800 in a box of 300 by 368 gives 0.46
        // and an image of 276 by 368. A small image is enlarged, since the scale may exceed 1.
        const float scale = std::min(box_h / float(t.height), box_w / float(t.width));
        w = float(t.width) * scale;
        h = float(t.height) * scale;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (box_w - w) / 2));
    // The image must stay the last item submitted here, because draw_gallery reads its rectangle
    // through GetItemRectSize and GetItemRectMin.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), ImVec2(w, h));
}

// The enlarged cover: 80 % x 85 % of the display, the image over its own invisible button.
void draw_cover_modal(const ShellTexture& shown) {
    auto& g = g_cover_gallery;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // With ImGuiCond_Appearing the size is applied only when the popup appears, so the player can
    // resize it afterwards.
    ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Cover gallery", nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves two framed rows below the image for the Close button. The lower bound of 1 matters
    // because ImGui does not accept an invisible button with a side of 0.
    const float h = std::max(1.0f, avail.y - 2 * ImGui::GetFrameHeightWithSpacing());
    const ImVec2 top = ImGui::GetCursorPos();
    draw_fitted_centred(shown, avail.x, h);
    ui_record("image", "large_cover");
    // Going back to the top lays the button over the whole box. The cursor then ends below the
    // box's height, so Close stays in place whatever the shape of the image.
    ImGui::SetCursorPos(top);
    ImGui::InvisibleButton("##large_cover", ImVec2(std::max(1.0f, avail.x), h));
    if (ui_button("Close")) {
        g.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_gallery(LauncherModel* m, const LauncherTheme& theme, float P, float W) {
    g_cover_content_folder = m->host.content_folder;
    // Only a change of serial triggers a rebuild; a different content folder with the same serial
    // keeps the loaded covers. At start the key is empty, so a disc with an empty serial causes no
    // search.
    if (g_cover_gallery.key != m->disc_info.serial) rebuild_gallery(m->disc_info.serial);
    auto& g = g_cover_gallery;
    if (g.textures.empty() && !g_boxart_texture.id) {
        draw_cover_image(g_boxart_texture, P, W, theme);
        ImGui::TextDisabled("No readable cover images in this folder.");
        return;
    }
    const int count = int(g.textures.size());
    // The disc's own covers take precedence over the box art. The modulo keeps the index within
    // the loaded textures.
    const ShellTexture& shown = count ? g.textures[g.selected % unsigned(count)] : g_boxart_texture;
    // Space for one arrow button and a 4 px gap on each side, needed only when there is something
    // to page through. With a frame height of 26 the image loses 30 px on either side.
    const float margin = count >= 2 ? 4 + ImGui::GetFrameHeight() : 0;
    const float top = ImGui::GetCursorPosY(), left = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(left + margin);
    const ImVec2 image_at = ImGui::GetCursorPos();
    draw_fitted_centred(shown, std::max(1.0f, W - 2 * margin), P);
    // The item rectangle is that of the last item submitted, so size and position are read before
    // the button below replaces it.
    const ImVec2 image_size = ImGui::GetItemRectSize();
    // Converts the image's screen position to the window-local coordinates that SetCursorPos
    // expects: the window's position is taken off and the scroll offset added.
    const float image_x = ImGui::GetItemRectMin().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
    const float after_image = ImGui::GetCursorPosY();
    // The button covers just the fitted image and not the whole box, so clicks beside a narrow
    // cover do nothing.
    ImGui::SetCursorPos(ImVec2(image_x, image_at.y));
    if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(1.0f, image_size.x), std::max(1.0f, image_size.y)))) {
        g.open = true;
        ImGui::OpenPopup("Cover gallery");
    }
    ui_record("button", "##enlarge_cover");
    ui_item_tooltip("Click to enlarge");
    // Back to the line below the image, so that the overlaid button has no influence on the layout
    // that follows.
    ImGui::SetCursorPosY(after_image);
    // Called in the same window and ID scope as OpenPopup above, which ImGui needs to match the
    // two by name.
    draw_cover_modal(shown);
    if (count >= 2) {
        // The arrows are placed at half the box's height, above this point, so the position is
        // kept and restored for the counter.
        const float after = ImGui::GetCursorPosY();
        ImGui::SetCursorPos(ImVec2(left, top + P / 2));
        // Adding the count before subtracting keeps the unsigned value from wrapping below zero:
        // from 0 of 3 covers, (0 + 3 - 1) % 3 gives 2, the last one.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g.selected = (g.selected + unsigned(count) - 1) % unsigned(count);
        ImGui::SetCursorPos(ImVec2(left + W - ImGui::GetFrameHeight(), top + P / 2));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g.selected = (g.selected + 1) % unsigned(count);
        ImGui::SetCursorPosY(after);
        char counter[32];
        std::snprintf(counter, sizeof counter, "%u / %u", g.selected + 1, unsigned(count));
        ImGui::TextDisabled("%s", counter);
        ui_record("text", counter);
    }
}

// Needs an open table with three columns. The key is translated but the value is shown as given,
// and ok matters only when show_mark is set.
void draw_meta_row(const char* key, const char* value, const LauncherTheme& theme, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui_text_colored(theme_colour(theme, kColMutedText), hux_translate(key));
    ImGui::TableNextColumn();
    ui_text(value);
    ImGui::TableNextColumn();
    if (show_mark) draw_status_mark(ok, theme);
}

}  // namespace

namespace {

// The checklist's rows: by region on profiles that verify that way, else serial, region, ISO
// header and SBI file; then the tracks where the host checks them.
void draw_disc_checklist(LauncherModel* m, const LauncherTheme& theme, bool file, float x) {
    const char* dash = "\xE2\x80\x94";
    const CorvaneLauncherCDiscInfo& d = m->disc_info;
    if (!ImGui::BeginTable("verdict_checklist", 3)) return;
    // At least 96 px, and wider when a large font makes "ISO header" plus its 18 px of padding
    // longer than that.
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18));
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    if (m->platform_profile && m->platform_profile->disc_region_row) {
        // Without a file the same rows appear with dashes and no marks, so the list keeps its rows
        // when a disc is chosen.
        if (file) {
            draw_meta_row("Region", d.region[0] ? d.region : dash, theme, true, d.region[0] != 0);
            draw_meta_row("Disc image", d.header_ok ? "Matches" : "Mismatch", theme, true, d.header_ok != 0);
        } else {
            draw_meta_row("Region", dash, theme, false, false);
            draw_meta_row("Disc image", dash, theme, false, false);
        }
    } else if (!file) {
        for (const char* k : {"Serial", "Region", "ISO header", "SBI File"}) draw_meta_row(k, dash, theme, false, false);
    } else {
        draw_meta_row("Serial", d.serial[0] ? d.serial : dash, theme, true, d.serial[0] != 0);
        draw_meta_row("Region", d.region[0] ? d.region : dash, theme, true, d.region[0] != 0);
        draw_meta_row("ISO header", d.header_ok ? "OK" : "Mismatch", theme, true, d.header_ok != 0);
        const int sbi = d.sbi_state;
        // State 2 is "OK" and 1 is "Missing"; state 0 reads "N/A" and gets no mark, since there is
        // nothing to judge.
        draw_meta_row("SBI File", sbi == 2 ? "OK" : sbi == 1 ? "Missing" : "N/A", theme, sbi != 0, sbi == 2);
    }
    const bool tracks = m->host.disc_tracks_available && file;
    // A detail text is enough for the row to appear; a track count of 0 then shows as a dash
    // beside the mark.
    if (tracks && (d.track_count > 0 || d.detail[0])) {
        char count[16];
        std::snprintf(count, sizeof count, "%d", d.track_count);
        draw_meta_row("Tracks", d.track_count > 0 ? count : dash, theme, true, d.tracks_ok != 0);
    }
    ImGui::EndTable();
    // Drawn after EndTable so that the text can use the panel's width instead of one column. The
    // wrap position is window-local, hence the cursor's x plus the width.
    if (tracks && d.detail[0] && !d.tracks_ok) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + x);
        ui_text_colored(theme_colour(theme, kColWarning), d.detail);
        ImGui::PopTextWrapPos();
    }
}

}  // namespace

// Draws the verdict line centred in the given width, then the disc chooser for a set, then the
// checklist. Without a loaded file the stored verdict is ignored.
void draw_disc_selection(LauncherModel* m, const LauncherTheme& theme, float x) {
    const bool file = m->rom_loaded && m->rom_path[0];
    // 1 is verified, 2 verified with warnings and 3 failed; other values read as "Disc not
    // recognized".
    const int v = m->disc_info.verdict;
    const char* head = !file ? "No disc selected" : v == 1 ? "Disc verified" : v == 2 ? "Disc verified (warnings)"
                                                 : v == 3 ? "Disc verification failed" : "Disc not recognized";
    const ImVec4 colour = !file ? theme_colour(theme, kColMutedText) : v == 1 ? theme_colour(theme, kColOk)
                          : v == 3 ? ImVec4(0.945f, 0.322f, 0.322f, 1) : theme_colour(theme, kColWarning);
    // Icons: 0 none, 1 bad, 2 warn, 3 ok.
    const ShellTexture& icon = g_verdict_icons[!file ? 0 : v == 1 ? 3 : v == 2 ? 2 : v == 3 ? 1 : 0];
    // The icon is 1.35 text lines high and keeps its proportions: with a line of 20 px it is 27
    // high, and a 64 by 32 icon becomes 54 wide.
    const float ih = 1.35f * ImGui::GetTextLineHeight();
    const float iw = icon.id && icon.height > 0 ? ih * float(icon.width) / float(icon.height) : ih;
    const float mark_w = icon.id ? iw : ImGui::GetTextLineHeight();
    // The 6 is the same gap that SameLine uses below; change them together or the line is no
    // longer centred.
    const float w = ImGui::CalcTextSize(head).x + mark_w + 6;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (x - w) / 2));
    if (icon.id) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(icon.id)), ImVec2(iw, ih));
        ui_record("verdict", head);
        ImGui::SameLine(0, 6);
        // Lowers the text by half the height difference, 3.5 px for an icon of 27 and a line of
        // 20, so that it sits level with the icon's middle.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ih - ImGui::GetTextLineHeight()) / 2);
    } else {
        // Without an icon, only a clean verdict of 1 gets the tick and the others the cross. With
        // no file, an empty square keeps the text in the same place.
        if (file) draw_status_mark(v == 1, theme);
        else ImGui::Dummy(ImVec2(ImGui::GetTextLineHeight(), ImGui::GetTextLineHeight()));
        ImGui::SameLine(0, 6);
    }
    ui_text_colored(colour, head);
    ImGui::Dummy(ImVec2(0, 8));
    // A locked disc or a set of one offers no choice, so the chooser is left out.
    if (!m->host.content_locked && launcher_disc_count(m) > 1) {
        ui_text_colored(theme_colour(theme, kColMutedText), "Disc Selection");
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetNextItemWidth(x);
        const int sel = launcher_selected_disc(m);
        // A negative selection means that no disc of the set is chosen, and the box then shows an
        // empty preview.
        if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_disc_label(m, sel) : "")) {
            for (int i = 0; i < launcher_disc_count(m); ++i) {
                if (ImGui::Selectable(launcher_disc_label(m, i), i == sel)) launcher_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        ui_record("combo", "##disc_selection");
        ImGui::Dummy(ImVec2(0, 10));
    }
    draw_disc_checklist(m, theme, file, x);
}

void cover_gallery_reset() {
    // The vector holds plain texture ids with no destructor to free them, so this must come before
    // the struct is replaced or the ids would be lost.
    for (ShellTexture& t : g_cover_gallery.textures) shell_free_texture(&t);
    g_cover_gallery = CoverGallery();
}

namespace {

// The game-file buttons: the desktop picker's (numbered for a disc of a set, " / SBI" where the
// host takes SBI files) and, when no desktop picker can run, the built-in browser's.
void draw_browse_buttons(LauncherModel* m, const LauncherTheme& theme, float W, bool no_picker) {
    // The content is fixed for this run, so a sentence explains that in place of the buttons.
    if (m->host.content_locked) {
        const char* locked = "This disc was chosen before the game started. To change it, quit and start again.";
        ImGui::TextDisabled("%s", locked);
        ui_record("text", locked);
        return;
    }
    const char* const* list;
    int count;
    const char* filter;
    game_patterns(m, &list, &count, &filter);
    // 0 stands for "no number", which is used when there is one disc or none. Otherwise it is the
    // number of the selected disc.
    const int n = launcher_disc_count(m) > 1 ? launcher_disc_number(m, launcher_selected_disc(m)) : 0;
    const char* sbi = m->host.import_sbi ? " / SBI" : "";
    char label[48];
    // For disc 2 with the noun "ROM" on a host that takes SBI files, this gives "Browse For ROM 2
    // / SBI".
    if (n > 0) std::snprintf(label, sizeof label, "%s %s %d%s", "Browse For", noun_of(m), n, sbi);
    else std::snprintf(label, sizeof label, "%s %s%s", "Browse For", noun_of(m), sbi);
    if (ui_button(label, ImVec2(W, 34))) {
        char title[64];
        if (n > 0) std::snprintf(title, sizeof title, "Select %s %d", noun_of(m), n);
        else std::snprintf(title, sizeof title, "Select %s%s", noun_of(m), sbi);
        request_rom_picker(m, title, list, count, filter, false);
    }
    if (!no_picker) return;
    // The message tells apart a picker that was tried and failed from one that was never found.
    ui_text_colored(theme_colour(theme, kColMutedText), g_desktop_picker_failed
                                                            ? "The desktop file picker could not run."
                                                            : "No desktop file picker (zenity/kdialog) found.");
    char builtin[64];
    std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", "Browse For", noun_of(m));
    if (ui_button(builtin, ImVec2(W, 28))) {
        char title[64];
        std::snprintf(title, sizeof title, "Select %s", noun_of(m));
        // Uses the same patterns and filter as the desktop picker, so both offer the same files.
        PickerRequest r;
        make_game_file_request(&r, m, title, list, count, filter, false);
        // The callback runs later and keeps only the pointer, so the model must outlive the open
        // browser. A null path changes nothing.
        r.on_result = [m](const char* p) {
            if (p) launcher_identify_rom(m, p);
        };
        builtin_browser_open(m, &r);
    }
}

// The offer to write an MSU-1 copy of the game beside the original.
void draw_msu1_offer(LauncherModel* m, const LauncherTheme& theme, float W) {
    ImGui::Dummy(ImVec2(0, 10));
    // Both colours stay pushed until the child has ended and are then popped together; the count
    // of 2 must match the pushes.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme_colour(theme, kColPanelAlt));
    ImGui::PushStyleColor(ImGuiCol_Border, theme_colour(theme, kColWarning));
    begin_auto_child("msu1_patch_block", W, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ui_text_colored(theme_colour(theme, kColWarning), "MSU-1 patch available");
    // The host's own text wins if it is set and not empty.
    const char* text = m->host.msu1_offer_text && *m->host.msu1_offer_text
                           ? m->host.msu1_offer_text
                           : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
                             "modified)?";
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ui_text_wrapped(text, &muted);
    ImGui::Dummy(ImVec2(0, 8));
    if (ui_button("Patch ROM", ImVec2(-1, 32))) launcher_write_patched_rom(m);
    ImGui::Dummy(ImVec2(0, theme_metric(theme, kSmallGap)));
    if (ui_button("Skip (Play Unpatched)", ImVec2(-1, 32))) launcher_skip_msu1_patch(m);
    end_auto_child();
    ImGui::PopStyleColor(2);
    ui_record("panel", "msu1_patch_block");
}

}  // namespace

void draw_game_panel(LauncherModel* m, const LauncherTheme& theme) {
    // In fill mode the child takes all the remaining space, otherwise it grows with its content.
    // The choice is kept because the matching end call depends on it.
    const bool fill = g_game_tile_fill_column;
    const bool visible = fill ? ImGui::BeginChild("game", ImVec2(0, 0), true, kKeyboardReachable) : begin_auto_child("game", 0, true);
    if (visible) {
        const float W = ImGui::GetContentRegionAvail().x;
        const bool disc = m->platform_profile && m->platform_profile->disc_based == 1;
        // Adds up the height of everything except the cover. The numbers are estimates of the
        // blocks drawn further down, so a block that is added or resized there needs a matching
        // change here, or the panel overflows.
        float R = disc ? 372 : 198;
        if (launcher_disc_count(m) > 1) R += 62;
        if (m->platform_profile && m->platform_profile->save_kind == 1) R += 96;
        if (m->host.password_text_path || m->host.password_record_path) R += 96;
        if (m->host.supplied_bios_name && launcher_bios_blocks_play(m)) R += 110;
        if (m->msu1_offer_open) R += 198;
        const bool no_picker = g_desktop_picker_failed || !desktop_picker_available();
        if (no_picker) R += 84;
        if (m->launcher_notice[0])
            R += ImGui::CalcTextSize(m->launcher_notice, nullptr, false, W).y + ImGui::GetStyle().ItemSpacing.y;
        // The height left for the cover. A dashboard of 700 with 12 px of padding and a single
        // disc leaves 700 - 24 - 372 = 304; a set of discs takes another 62 and leaves 242.
        float P = g_dashboard_height - 2 * ImGui::GetStyle().WindowPadding.y - R;
        // The notice is measured at the panel's width, and the 40 covers the "Copy details" button
        // and the gaps around it.
        if (!disc && m->notice[0]) P -= ImGui::CalcTextSize(m->notice, nullptr, false, W).y + 40;
        // The cover never gets more than 368 px, and below 96 it is dropped entirely: a dashboard
        // of 480 would leave 84 for a disc, so no cover is drawn.
        P = std::min(P, 368.0f);
        if (disc) {
            if (P >= 96) {
                draw_gallery(m, theme, P, W);
                ImGui::Dummy(ImVec2(0, 10));
            }
            draw_disc_selection(m, theme, W);
            ImGui::Dummy(ImVec2(0, 10));
        } else if (P >= 96) {
            draw_cover_image(g_boxart_texture, P, W, theme);
            ImGui::Dummy(ImVec2(0, 10));
        }
        if (!disc) {
            char status[64];
            launcher_rom_status_text(m, status, sizeof status);
            const bool ok = launcher_rom_verified(m) != 0;
            // The width of mark, gap and text together; the 6 repeats the gap passed to SameLine
            // below.
            const float line = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(status).x;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - line) / 2));
            draw_status_mark(ok, theme);
            ImGui::SameLine(0, 6);
            ui_text_colored(theme_colour(theme, ok ? kColOk : kColWarning), status);
            if (m->notice[0]) {
                ImGui::Dummy(ImVec2(0, 4));
                const ImVec4 muted = theme_colour(theme, kColMutedText);
                ui_text_wrapped(m->notice, &muted);
                if (ImGui::SmallButton("Copy details")) {
                    static char report[2048];
                    launcher_rom_identity_report(m, report, sizeof report);
                    ImGui::SetClipboardText(report);
                }
                ui_record("button", "Copy details");
                ui_item_tooltip("Copy this file's checksums and the required ROM");
            }
        }
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::BeginTable("meta", 2)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            // Disc games show their region in the checklist, so this row is only for the others.
            if (m->region[0] && !disc) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ui_text_colored(theme_colour(theme, kColMutedText), hux_translate("Region"));
                ImGui::TableNextColumn();
                ui_text(m->region);
            }
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ui_text_colored(theme_colour(theme, kColMutedText), hux_translate("File"));
            ImGui::TableNextColumn();
            // A stored path is shown only once its file has been loaded.
            ui_text(m->rom_loaded ? file_name_of(m->rom_path) : "(none)");
            ImGui::EndTable();
        }
        ImGui::Dummy(ImVec2(0, 12));
        draw_browse_buttons(m, theme, W, no_picker);
        // The same test that reserved 110 px above; change both together.
        if (m->host.supplied_bios_name && launcher_bios_blocks_play(m)) {
            ImGui::Dummy(ImVec2(0, 10));
            char req[192];
            std::snprintf(req, sizeof req, "%s %s", m->host.supplied_bios_name, "required");
            const ImVec4 warn = theme_colour(theme, kColWarning), muted = theme_colour(theme, kColMutedText);
            ui_text_wrapped(req, &warn);
            if (m->bios_message[0]) ui_text_wrapped(m->bios_message, &muted);
            ui_text_wrapped("Select it in Settings > System.", &muted);
        }
        if (m->launcher_notice[0]) {
            const ImVec4 warn = theme_colour(theme, kColWarning);
            ui_text_wrapped(m->launcher_notice, &warn);
        }
        if (m->msu1_offer_open) draw_msu1_offer(m, theme, W);
        // One call draws the save row for either reason, while the height above reserves 96 px for
        // each of them.
        if ((m->platform_profile && m->platform_profile->save_kind == 1) || m->host.password_text_path ||
            m->host.password_record_path) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::Separator();
            ImGui::Dummy(ImVec2(0, 6));
            draw_save_row(m, theme);
        }
    }
    // ImGui requires EndChild even when BeginChild returned false, so the end call stands outside
    // the visibility test.
    if (fill) ImGui::EndChild();
    else end_auto_child();
    ui_record("panel", "game");
}

void draw_game_tile(LauncherModel* m, const LauncherTheme& theme) { draw_game_panel(m, theme); }

// The ROM PATCH block at the top of the mods screen, for hosts that patch the game image.
void on_rom_patch_picked(LauncherModel* m, const char* path) { launcher_set_rom_patch(m, path); }

// Draws nothing for a null model or a host without patch support. The result of the last action
// appears at the bottom from m->patch_message.
void draw_rom_patch(LauncherModel* m, const LauncherTheme& theme) {
    if (!m || !m->rom_patch_supported) return;
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
    draw_section_header("ROM PATCH");
    // The checkbox edits this copy; the model changes only through the toggle, and the next frame
    // reads the setting again.
    bool enabled = m->settings.rom_patch_enabled != 0;
    if (ui_checkbox("Enable ROM patch", &enabled)) launcher_toggle_rom_patch(m);
    // Aligns the two buttons to the right edge. The numbers are their widths and the gap between
    // them: with 600 px available, the first one starts at 427.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
    if (ui_button("Browse...", ImVec2(95, 28)))
        request_file_picker(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches",
                            [m](const char* path) { on_rom_patch_picked(m, path); });
    ImGui::SameLine(0, 8);
    if (ui_button("Clear", ImVec2(70, 28), m->settings.rom_patch_path[0] != 0)) launcher_clear_rom_patch(m);
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    if (m->settings.rom_patch_path[0]) {
        char shown[384];
        // The path is shortened for display only; the tooltip carries it whole.
        fit_text_tail_to_width(m->settings.rom_patch_path, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
        ui_text_colored(muted, shown);
        ui_item_tooltip(m->settings.rom_patch_path);
    } else {
        ui_text_colored(muted, "No patch selected");
    }
    const char* note = m->host.rom_patch_help_text;
    if (note && note[0]) ui_text_wrapped(note);
    if (m->patch_message[0]) {
        const ImVec4 accent = theme_colour(theme, kColAccent);
        ui_text_wrapped(m->patch_message, &accent);
    }
    ImGui::EndChild();
}

// ---- Controller tile ----

namespace {
// The selected player's index, counted from 0. It outlasts the frame, so draw_controller_tile
// checks it against the current player count before use.
int g_controller_tile_player = 0;
}  // namespace

// The input source selector is drawn by the controller page's file (controller_page.cpp).

namespace {

// Player 1's seat in a netplay match (1-based): the settled match's local seat, else the member
// carrying the player's name, else 1.
int netplay_seat(const LauncherModel* m) {
    const CorvaneLauncherCNetplayOps* ops = m->host.netplay_ops;
    // Every callback is optional. Each missing one leads on to the next source, and in the end to
    // seat 1.
    if (!ops || !ops->ctx) return 1;
    if (ops->settle_match) {
        CorvaneLauncherCMatch match{};
        // Slots count from 0 and seats from 1, so local slot 0 is seat 1. A negative slot means
        // there is no seat yet, and the search by name follows.
        if (ops->settle_match(ops->ctx, &match) && match.valid && match.local_slot >= 0) return match.local_slot + 1;
    }
    if (!ops->member_count || !ops->get_member) return 1;
    const char* name = m->settings.player_name;
    // The name saved with the netplay service is used only when the settings hold none.
    if (!name[0] && ops->saved_player_name) name = ops->saved_player_name(ops->ctx);
    if (!name || !name[0]) return 1;
    const int n = ops->member_count(ops->ctx);
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCNetplayMember member{};
        // Unreadable and nameless members are skipped. The comparison is exact, including case,
        // and the first member that matches decides.
        if (!ops->get_member(ops->ctx, i, &member) || !member.name[0] || std::strcmp(member.name, name) != 0) continue;
        // A member without a slot counts by its place in the list: index 2 with slot -1 gives seat
        // 3, while slot 0 gives seat 1.
        return (member.slot < 0 ? i : member.slot) + 1;
    }
    return 1;
}

// Draws one player's card: picture, type buttons, input source, configure button, status and pak
// chooser. p counts from 0, and the title shows it plus 1.
void draw_player_card(LauncherModel* m, const LauncherTheme& theme, int p, float width) {
    char child[16];
    std::snprintf(child, sizeof child, "player%d", p);
    begin_auto_child(child, width, true);
    // Keeps ids such as "##src" distinct between the cards of different players.
    ImGui::PushID(p);
    char title[48];
    if (p == 0 && m->host.netplay_enabled)
        std::snprintf(title, sizeof title, "%s %d / %s", hux_translate("PLAYER"), netplay_seat(m), hux_translate("NETPLAY"));
    else
        std::snprintf(title, sizeof title, "%s %d", hux_translate("PLAYER"), p + 1);
    draw_section_header(title);
    const float d = ImGui::GetContentRegionAvail().x;
    const LauncherPlatformProfile* prof = m->platform_profile;
    // The separate analog and digital pictures are used only if the profile names analog art.
    // Controller type 2 then selects the digital one, and any other type the analog one.
    const ShellTexture& tex = (prof && prof->analog_pad_art && *prof->analog_pad_art)
                                  ? (m->settings.controller_type[p] == 2 ? g_pad_digital_texture : g_pad_analog_texture)
                                  : g_pad_texture;
    // The width the picture will have once fitted into 120 by 78, needed here only to centre it.
    // 200 by 200 gives a factor of 0.39 and a width of 78; the lower bounds of 1 prevent a
    // division by zero.
    const float shown = tex.id ? float(tex.width) * std::min(120.0f / float(std::max(tex.width, 1)),
                                                             78.0f / float(std::max(tex.height, 1)))
                               : 120;
    if ((d - shown) / 2 > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (d - shown) / 2);
    draw_image_fit(tex.id, tex.width, tex.height, 120, 78);
    ImGui::Dummy(ImVec2(0, 6));
    if (m->host.controller_type_enabled && m->host.controller_type_selectable) {
        // Used when the profile brings no controller types of its own.
        static const LauncherControllerType kDefault[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
        const LauncherControllerType* types = prof && prof->controller_types && prof->controller_type_count > 0
                                                  ? prof->controller_types : kDefault;
        // A profile's list is cut to 8 entries so that the buttons keep a usable width.
        const int n = prof && prof->controller_types && prof->controller_type_count > 0
                          ? std::min(prof->controller_type_count, 8) : 2;
        // Shares the row after taking off the 4 px gaps: 300 px for two types gives 148 each.
        const float bw = (d - float(n - 1) * 4) / float(n);
        // With input source 1 and the built-in list, the entry with id 1 is locked. A list that
        // comes from the profile is not restricted this way.
        const bool keyboard_digital = m->settings.player_source[p] == 1 && !(prof && prof->controller_types);
        for (int i = 0; i < n; ++i) {
            if (i) ImGui::SameLine(0, 4);
            const bool current = m->settings.controller_type[p] == types[i].id;
            const bool locked = keyboard_digital && types[i].id == 1;
            ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, current && !locked ? kColAccent : kColControl));
            ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(theme, locked ? kColMutedText : current ? kColAccentText : kColText));
            if (ui_button(types[i].label, ImVec2(bw, 28), !locked)) launcher_set_controller_type(m, p, types[i].id);
            ImGui::PopStyleColor(2);
        }
        ImGui::Dummy(ImVec2(0, 6));
    }
    ImGui::SetNextItemWidth(d);
    if (ImGui::BeginCombo("##src", launcher_player_device_name(m, p))) {
        draw_input_source_selector(m, p);
        ImGui::EndCombo();
    }
    ui_record("combo", launcher_player_device_name(m, p));
    ImGui::Dummy(ImVec2(0, 4));
    const float gap = theme_metric(theme, kItemGap);
    if (ui_button(hux_translate("Configure"), ImVec2((d - gap) / 2, 32))) launcher_open_controller_config(m, p);
    ImGui::SameLine(0, gap);
    // This reflects the setting only: "connected" means that a source has been chosen, not that a
    // device was found.
    const bool assigned = m->settings.player_source[p] != 0;
    const char* text = assigned ? "connected" : "not assigned";
    const float half = (d - gap) / 2;
    // Centres the status in the right half of the row. The 18 is the 10 px dot plus the 8 px gap
    // before the text.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (half - (ImGui::CalcTextSize(text).x + 18)) / 2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetFontSize()) / 2);
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const ImVec4 col = theme_colour(theme, assigned ? kColOk : kColMutedText);
    if (assigned) ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(c.x + 5, c.y + ImGui::GetFontSize() / 2), 5, ImGui::GetColorU32(col));
    else ImGui::GetWindowDrawList()->AddCircle(ImVec2(c.x + 5, c.y + ImGui::GetFontSize() / 2), 5, ImGui::GetColorU32(col), 0, 1.5f);
    // Reserves the dot's width, because the circle from the draw list takes up no space in the
    // layout.
    ImGui::Dummy(ImVec2(10, ImGui::GetFontSize()));
    ImGui::SameLine(0, 8);
    ui_text_colored(col, text);
    // Only the players below this count have a pak slot to offer.
    if (p < launcher_controller_pak_count(m)) {
        ImGui::Dummy(ImVec2(0, 6));
        draw_pak_kind_combo(m, p, d);
    }
    ImGui::PopID();
    end_auto_child();
}
}  // namespace

void draw_controller_tile(LauncherModel* m, const LauncherTheme& theme) {
    if (m->host.hide_controller_tile) return;
    // The lower bound keeps the tab width from being divided by zero, and the upper one limits the
    // row to 8 tabs.
    const int count = std::clamp(launcher_player_count(m), 1, 8);
    // The player count can shrink between frames, so a selection beyond it goes back to the first
    // player.
    if (g_controller_tile_player >= count) g_controller_tile_player = 0;
    if (count > 1) {
        // Four players in 400 px get (400 - 12) / 4 = 97 each; two would get 198 and are held to
        // 120.
        const float w = std::min(120.0f, (ImGui::GetContentRegionAvail().x - float(count - 1) * 4) / float(count));
        for (int i = 0; i < count; ++i) {
            if (i) ImGui::SameLine(0, 4);
            char label[40];
            // ImGui takes the id from the part that starts with ###, so a tab keeps its identity
            // when the translated text changes.
            std::snprintf(label, sizeof label, "%s %d###ptab%d", hux_translate("PLAYER"), i + 1, i);
            const bool sel = i == g_controller_tile_player;
            ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(theme, sel ? kColAccent : kColControl));
            // Three text colours: the selected tab, players with an input source, and muted for
            // those without one.
            ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(theme, sel ? kColAccentText
                                                                       : m->settings.player_source[i] ? kColText : kColMutedText));
            if (ui_button(label, ImVec2(w, 30))) g_controller_tile_player = i;
            ImGui::PopStyleColor(2);
        }
        ImGui::Dummy(ImVec2(0, theme_metric(theme, kItemGap)));
    }
    const float w = ImGui::GetContentRegionAvail().x, gap = theme_metric(theme, kLabelGap);
    // Read after the tabs, so a click switches the card in the same frame.
    const int sel = g_controller_tile_player;
    const bool pak = sel < launcher_controller_pak_count(m) && launcher_controller_pak_kind(m, sel) == 1;
    // The pak card goes beside the player's card from 600 px plus the gap upwards: with a gap of
    // 16, a width of 700 gives two cards of 342. Below that both take the full width, one under
    // the other.
    const float card = pak && w >= 600 + gap ? (w - gap) / 2 : w;
    begin_transparent_child("pc", ImVec2(card, 0), kChildAutoHeight, 0);
    draw_player_card(m, theme, sel, card);
    end_transparent_child();
    if (pak) {
        // A card narrower than the row means that the side-by-side layout was chosen above.
        if (card < w) ImGui::SameLine(0, gap);
        else ImGui::Dummy(ImVec2(0, gap));
        draw_pak_tile(m, theme, sel, card);
    }
    ui_record("panel", "controller");
}

void draw_input_panel(LauncherModel* m, const LauncherTheme& theme) {
    begin_auto_child("input", 0, true);
    draw_section_header(hux_translate("INPUT"));
    const float gap = theme_metric(theme, kItemGap);
    // Tests the last item drawn, so it has to follow its checkbox before another item is
    // submitted.
    auto tip = [](const char* text) {
        if (!ImGui::IsItemHovered()) return;
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(320);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    };
    // Records whether something stands above, so that a gap is added only between options and not
    // before the first. The last option does not set it; one added below would need that.
    bool drew = false;
    if (launcher_has_multitap(m)) {
        // A copy for the checkbox to edit. The click calls the model's toggle, which keeps the
        // real value.
        bool v = launcher_multitap_enabled(m) != 0;
        if (ui_checkbox("Multitap", &v)) launcher_toggle_multitap(m);
        ui_record_tooltip("Enable SCPH-1070 multitap for 3+ player seats.");
        tip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. Netplay "
            "lobbies with 3 or more players always use multitap.");
        drew = true;
    }
    if (launcher_has_multitap_analog(m)) {
        if (drew) ImGui::Dummy(ImVec2(0, gap));
        bool v = launcher_multitap_analog_enabled(m) != 0;
        if (ui_checkbox("Multitap analog (hack)", &v)) launcher_toggle_multitap_analog(m);
        tip("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). Saved "
            "to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        drew = true;
    }
    if (launcher_has_virtual_stylus(m)) {
        if (drew) ImGui::Dummy(ImVec2(0, gap));
        bool v = launcher_virtual_stylus_enabled(m) != 0;
        if (ui_checkbox("Virtual Stylus", &v)) launcher_toggle_virtual_stylus(m);
    }
    end_auto_child();
}

// The chooser for one player's pak slot. It offers None and Transfer Pak, and any kind other than
// 0 is displayed as the latter.
void draw_pak_kind_combo(LauncherModel* m, int p, float width) {
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    const bool has = launcher_controller_pak_kind(m, p) != 0;
    if (ImGui::BeginCombo("##pakkind", has ? "Transfer Pak" : "None")) {
        // The model call is a toggle, so each entry acts only if it is not the current one.
        // Otherwise choosing "None" again on an empty slot would put a pak in.
        if (ImGui::Selectable(hux_translate("None"), !has) && has) launcher_toggle_controller_pak(m, p);
        if (ImGui::Selectable(hux_translate("Transfer Pak"), has) && !has) launcher_toggle_controller_pak(m, p);
        ImGui::EndCombo();
    }
    ui_record("combo", has ? "Transfer Pak" : "None");
    ImGui::PopID();
}

namespace {

// Places its parts at fixed offsets from the starting point: the pak's picture on the left, the
// cartridge and its buttons on the right, and the battery save below both.
void pak_body_transfer(LauncherModel* m, const LauncherTheme& theme, int p) {
    const float d = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    const ImVec2 origin = ImGui::GetCursorPos();
    // The right column starts 100 px in, past the picture's 88 and a gap of 12. At the largest
    // width of 420 it is 320 wide, of which 288 remain for text after the cartridge icon and its
    // gap take 32.
    const float u = std::max(80.0f, d - 100), v = u - 32, x = origin.x + 88 + 12;
    const char* rom = m->settings.transfer_pak_rom[p];
    draw_image_fit(g_tpak_empty_texture.id, g_tpak_empty_texture.width, g_tpak_empty_texture.height, 88, 112);
    CorvaneLauncherCTransferPakInfo info{};
    // The model keeps the information as raw bytes and they are copied into the typed struct, so
    // the buffer there must be at least as large as the struct.
    std::memcpy(&info, m->transfer_pak_info[p], sizeof info);
    // The copied bytes may lack terminators, so the last byte of each string is forced to 0 before
    // the strings are read.
    info.name[sizeof info.name - 1] = info.save_summary[sizeof info.save_summary - 1] = 0;
    info.identifier[sizeof info.identifier - 1] = 0;
    const bool valid = m->transfer_pak_info_valid[p] != 0;
    // Anything but a ROM with valid information of kind 1 to 4 becomes 0, which keeps the index
    // inside the five cartridge textures.
    const int kind = rom[0] && valid && info.kind >= 1 && info.kind <= 4 ? info.kind : 0;
    ImGui::SetCursorPos(ImVec2(x, origin.y));
    draw_image_fit(g_cart_textures[kind].id, g_cart_textures[kind].width, g_cart_textures[kind].height, 28, 28);
    ui_record("cart", std::to_string(kind).c_str());
    char line1[160], line2[160], text[160];
    const ImVec4 muted = theme_colour(theme, kColMutedText);
    ImVec4 first = muted;
    if (!rom[0]) {
        fit_text_tail_to_width("Empty", v, line1, sizeof line1);
        fit_text_tail_to_width("No cartridge", v, line2, sizeof line2);
    } else {
        first = theme_colour(theme, kColText);
        // Without valid information or a name in it, the file's own name stands in for the title.
        fit_text_tail_to_width(valid && info.name[0] ? info.name : file_name_of(rom), v, line1, sizeof line1);
        // The identifier appears only together with a save summary; without a summary the line
        // reads "No save data".
        if (valid && info.save_summary[0] && info.identifier[0])
            std::snprintf(text, sizeof text, "%s  \xC2\xB7  ID %s", info.save_summary, info.identifier);
        else if (valid && info.save_summary[0])
            std::snprintf(text, sizeof text, "%s", info.save_summary);
        else
            std::snprintf(text, sizeof text, "%s", "No save data");
        fit_text_tail_to_width(text, v, line2, sizeof line2);
    }
    // The text starts 32 px in, past the 28 px icon and a 4 px gap.
    ImGui::SetCursorPos(ImVec2(x + 32, origin.y + 2));
    ui_text_colored(first, line1);
    ImGui::SetCursorPos(ImVec2(x + 32, origin.y + 2 + ImGui::GetFontSize() + 4));
    ui_text_colored(muted, line2);
    ImGui::SetCursorPos(ImVec2(x, origin.y + 48));
    // The callback holds its own copy of the player index, so the cartridge goes to the player
    // whose button was pressed even if another tab is selected meanwhile. A null path changes
    // nothing.
    if (ui_button(rom[0] ? "Change cartridge..." : "Insert cartridge...", ImVec2(u, 28)))
        request_file_picker(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                            [m, p](const char* path) {
                                if (path) launcher_set_transfer_pak_rom(m, p, path);
                            });
    if (!rom[0]) {
        // The buttons end higher than the 112 px picture, so the cursor is moved below it
        // explicitly; otherwise what follows would overlap the picture.
        ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 112 + 10));
        return;
    }
    ImGui::SetCursorPos(ImVec2(x, origin.y + 80));
    if (ui_button("Remove", ImVec2(u, 26))) {
        launcher_remove_transfer_pak_rom(m, p);
        // If taking out the cartridge also left the slot without a pak, this puts the pak back, so
        // "Remove" empties the pak but keeps it.
        if (launcher_controller_pak_kind(m, p) == 0) launcher_toggle_controller_pak(m, p);
    }
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 122));
    char fitted[160];
    ui_text_colored(theme_colour(theme, kColMutedText), "Battery save");
    const char* save = m->settings.transfer_pak_save[p];
    // An empty save path means that no file was chosen, and it is shown as the default.
    fit_text_tail_to_width(save[0] ? file_name_of(save) : "Default (runtime chooses)", d, fitted, sizeof fitted);
    ui_text(fitted);
    const float gap = theme_metric(theme, kItemGap);
    if (ui_button("Browse save...", ImVec2((d - gap) / 2, 26)))
        request_file_picker(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, p](const char* path) {
            if (path) launcher_set_transfer_pak_save(m, p, path);
        });
    ImGui::SameLine(0, gap);
    // An empty path is how the choice is cleared, which brings the default text back.
    if (ui_button("Use default", ImVec2((d - gap) / 2, 26))) launcher_set_transfer_pak_save(m, p, "");
}

}  // namespace

// Draws the pak card of one player inside two nested children. Their names contain only the
// player's index, so two cards for the same player in one window need separate ID scopes from
// their callers.
void draw_pak_tile(LauncherModel* m, const LauncherTheme& theme, int p, float width) {
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "pk%d", p);
    std::snprintf(inner, sizeof inner, "pak%d", p);
    begin_transparent_child(outer, ImVec2(width, 0), kChildAutoHeight, 0);
    begin_auto_child(inner, width, true);
    ImGui::PushID(p);
    char title[64];
    std::snprintf(title, sizeof title, "%s %d - %s", "PLAYER", p + 1, hux_translate("Transfer Pak"));
    // Capitalises a to z only, by taking 32 off. The bytes of other UTF-8 characters in a
    // translated title lie outside that range and stay intact.
    for (char* c = title; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 32);
    draw_section_header(title);
    pak_body_transfer(m, theme, p);
    ImGui::PopID();
    end_auto_child();
    end_transparent_child();
}

// Draws a card for each player with a Transfer Pak, up to four, in as many columns as fit. With no
// such player it draws nothing at all.
void draw_tpak_tile(LauncherModel* m, const LauncherTheme& theme) {
    const int n = launcher_controller_pak_count(m);
    // Four entries is the limit, and the loop condition stops the search there.
    int players[4], count = 0;
    for (int p = 0; p < n && count < 4; ++p)
        if (launcher_controller_pak_kind(m, p) == 1) players[count++] = p;
    if (!count) return;
    // The controller tile draws the selected player's card too, often in the same parent window:
    // without a scope of its own each card here would be appended to that one's "pk%d" child.
    ImGui::PushID("tpak");
    const float gap = theme_metric(theme, kLabelGap), w = ImGui::GetContentRegionAvail().x;
    // A column needs 300 px plus the gap. With a gap of 16, a width of 700 gives 716 / 316 and so
    // 2 columns. A narrow window still gets 1, and there are never more columns than cards.
    const int columns = std::clamp(int((gap + w) / (300 + gap)), 1, count);
    float card = (w - float(columns - 1) * gap) / float(columns);
    // Falls back to the whole width if the gaps leave nothing for the cards.
    if (card < 1) card = w;
    for (int k = 0; k < count; ++k) {
        if (k) {
            // A remainder means that the row goes on: with 2 columns, card 1 stands beside card 0
            // and card 2 starts a new row.
            if (k % columns) ImGui::SameLine(0, gap);
            else ImGui::Dummy(ImVec2(0, gap));
        }
        draw_pak_tile(m, theme, players[k], card);
        ui_record("pak", std::to_string(players[k]).c_str());
    }
    ImGui::PopID();
}

}  // namespace vantor::launcher
