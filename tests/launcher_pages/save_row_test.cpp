// The save row in headless ImGui frames: the battery save line with Import and Clear through the
// desktop picker, the password editor, and the row locked while the game runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/online_pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
namespace fs = std::filesystem;

namespace {

// Exercises the save row against real files in a temporary folder, with ImGui running headless. A
// Host feeds the model, a draw lambda renders it through frame, and the widget records that come
// back are searched with find and has_text_starting. click turns a recorded button box into mouse
// input over several frames, so the action runs inside the draw code itself. Import reaches a stub
// picker that answers with g_chosen, so a test sets that path and registers the pickers before it
// clicks. The outcome is read from disk and from a newly drawn frame.
struct Host {
    CorvaneLauncherCHost h{};
    LauncherOptions options{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::string save;
    explicit Host(const fs::path& save_path) : save(save_path.native()) {
        h.title = "Quillmoor Corvane";
        h.platform_name = "GAME BOY ADVANCE";
        h.platform_id = "gba";
        // save_path borrows the buffer of save, so the string must not change and the Host must
        // stay in place: a moved short string would leave the pointer behind.
        h.save_path = save.c_str();
        options.volume = 100;
        launcher_build_theme(kThemeGba, &theme);
    }
    // Kept apart from the constructor so that a test can still set fields of h, such as
    // password_text_path, before the model is initialised from them.
    LauncherModel* init() {
        launcher_model_init(model.get(), &options, &h, nullptr);
        return model.get();
    }
};

std::vector<UiRecordEntry> frame(const std::function<void()>& draw) {
    shell_test::HeadlessFrame f(900, 600);
    // The window covers the whole display from the origin, so a recorded box can be used directly
    // as a mouse position.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    draw();
    ImGui::End();
    return ui_recorded();
}

// The first exact match wins. The pointer leads into r, so it is valid only as long as that vector
// lives unchanged.
const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    for (const auto& e : r)
        if (e.kind == kind && e.label == label) return &e;
    return nullptr;
}
bool has_text_starting(const std::vector<UiRecordEntry>& r, const std::string& start) {
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    for (const auto& e : r)
        if (e.kind == "text" && e.label.rfind(start, 0) == 0) return true;
    return false;
}

void click(const std::string& label, const std::function<void()>& draw) {
    frame(draw);
    // The box is taken from a second frame because ImGui settles part of its layout from the sizes
    // of the frame before.
    auto r = frame(draw);
    const UiRecordEntry* e = find(r, "button", label);
    // A fatal assertion leaves click but not the calling test, so the caller's later lines, such
    // as unregistering the pickers, still run.
    ASSERT_NE(e, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2);
    // Hover, press and release each get their own frame: ImGui compares the button state between
    // frames, and a button fires on release over the item that was pressed.
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    io.MousePos = ImVec2(-1, -1);
    frame(draw);
}

// A missing file reads as an empty string, so comparing with non-empty contents also proves that
// the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The picker callback has no argument for test state, so the chosen path travels through this
// global and is read at the time of the call.
std::string g_chosen;
bool picker_available() { return true; }
int picker_open(const char*, const char* const*, int, const char*, char* out, size_t size) {
    std::snprintf(out, size, "%s", g_chosen.c_str());
    return 1;
}

}  // namespace

TEST(LauncherSaveRow, ImportThenClearThroughTheRow) {
    shell_test::TempDir dir;
    const fs::path save = dir.path / "game.sav";
    Host host(save);
    LauncherModel* m = host.init();
    auto draw = [&] { draw_saves_tile(m, host.theme); };

    // No save yet: Import is offered, Clear is not.
    auto r = frame(draw);
    EXPECT_TRUE(has_text_starting(r, "no save yet"));
    ASSERT_NE(find(r, "button", "Import"), nullptr);
    EXPECT_FALSE(find(r, "button", "Import")->disabled);
    ASSERT_NE(find(r, "button", "Clear"), nullptr);
    EXPECT_TRUE(find(r, "button", "Clear")->disabled);
    EXPECT_NE(find(r, "panel", "save"), nullptr);

    // Import copies the picked file over the game's save.
    g_chosen = dir.file("backup.srm", "SRAM-BYTES").native();
    DesktopPickers pickers;
    pickers.available = picker_available;
    pickers.open_file = picker_open;
    // The pickers are registered by address and unset after the click, so no pointer to this local
    // remains registered when the test ends.
    launcher_set_desktop_pickers(&pickers);
    click("Import", draw);
    launcher_set_desktop_pickers(nullptr);
    EXPECT_EQ(slurp(save), "SRAM-BYTES");
    r = frame(draw);
    EXPECT_NE(find(r, "text", "game.sav"), nullptr) << "the save's name replaces \"no save yet\"";
    EXPECT_TRUE(has_text_starting(r, "Save imported."));
    EXPECT_FALSE(find(r, "button", "Clear")->disabled);

    // Clear keeps the save as a .bak beside it.
    click("Clear", draw);
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(slurp(dir.path / "game.sav.bak"), "SRAM-BYTES");
    r = frame(draw);
    EXPECT_TRUE(has_text_starting(r, "no save yet"));
    EXPECT_TRUE(has_text_starting(r, "Save cleared."));
}

// A first run: the save's folder does not exist yet. Import makes it and says nothing of a
// backup; the next Import keeps the first save as the .bak and says so.
TEST(LauncherSaveRow, ImportOnACleanFolder) {
    shell_test::TempDir dir;
    const fs::path save = dir.path / "saves" / "game.sav";
    Host host(save);
    LauncherModel* m = host.init();
    auto draw = [&] { draw_saves_tile(m, host.theme); };
    DesktopPickers pickers;
    pickers.available = picker_available;
    pickers.open_file = picker_open;
    launcher_set_desktop_pickers(&pickers);
    g_chosen = dir.file("first.srm", "FIRST").native();
    click("Import", draw);
    EXPECT_EQ(slurp(save), "FIRST");
    EXPECT_FALSE(fs::exists(dir.path / "saves" / "game.sav.bak"));
    auto r = frame(draw);
    // An exact match through find, not a prefix: a sentence about a backup after these words would
    // make it fail.
    EXPECT_NE(find(r, "text", "Save imported."), nullptr) << "no .bak was made, none is named";
    g_chosen = dir.file("second.srm", "SECOND").native();
    click("Import", draw);
    launcher_set_desktop_pickers(nullptr);
    EXPECT_EQ(slurp(save), "SECOND");
    EXPECT_EQ(slurp(dir.path / "saves" / "game.sav.bak"), "FIRST");
    r = frame(draw);
    EXPECT_NE(find(r, "text", "Save imported. The previous save is kept as game.sav.bak."), nullptr);
}

TEST(LauncherSaveRow, LockedWhileTheGameRuns) {
    shell_test::TempDir dir;
    const fs::path save = dir.file("game.sav", "KEEP");
    Host host(save);
    LauncherModel* m = host.init();
    // Set on the model's own host after init, since that is the state the row draws from.
    m->host.game_running = 1;
    auto draw = [&] { draw_save_row(m, host.theme); };
    auto r = frame(draw);
    for (const char* b : {"Import", "Clear"}) {
        const UiRecordEntry* e = find(r, "button", b);
        ASSERT_NE(e, nullptr) << b;
        EXPECT_TRUE(e->disabled) << b;
    }
    // Disabled buttons are recorded with a box too, so this is a real press on the locked button
    // and the file must survive it.
    click("Clear", draw);
    EXPECT_EQ(slurp(save), "KEEP");
}

TEST(LauncherSaveRow, PasswordEditCancelKeepsTheStoredText) {
    shell_test::TempDir dir;
    Host host(dir.path / "game.sav");
    const std::string pw = (dir.path / "password.txt").native();
    host.h.password_text_path = pw.c_str();
    LauncherModel* m = host.init();
    // No password file is created here; the text goes straight into the model after init, so that
    // init cannot overwrite it.
    std::strcpy(m->password_text, "ABCD");
    auto draw = [&] { draw_save_row(m, host.theme); };
    auto r = frame(draw);
    EXPECT_NE(find(r, "text", "Password"), nullptr);
    EXPECT_NE(find(r, "text", "ABCD"), nullptr);
    click("Edit", draw);
    r = frame(draw);
    EXPECT_NE(find(r, "input", "##pwedit"), nullptr);
    click("Cancel", draw);
    // The records are per frame, so a new one is drawn to see that the input has given way to the
    // text again.
    r = frame(draw);
    EXPECT_EQ(find(r, "input", "##pwedit"), nullptr);
    EXPECT_STREQ(m->password_text, "ABCD");
}
