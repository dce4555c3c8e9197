// The setup wizard's toolchain page, disc-set step and generate step in headless frames, with a
// fake desktop picker and host callbacks standing in for the build tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "page_frames.h"
#include "shell/picker_requests.h"

using namespace vantor::launcher;
using namespace shell_test::pages;

namespace {

std::string g_picked;       // what the fake desktop picker answers
std::string g_asked_title;  // the title it was asked with
// Stays -1 until ensure_toolchain first runs. Neither this nor the archive path is reset between
// tests, so a check on them is meaningful only after an install in the same test.
int g_toolchain_mode = -1;
std::string g_toolchain_archive;

bool yes() { return true; }
// Reports success whatever g_picked holds, so an empty g_picked is a successful answer with an
// empty path, not a cancelled dialog. A path longer than the caller's buffer is cut to fit.
int fake_open(const char* title, const char* const*, int, const char*, char* out, size_t size) {
    g_asked_title = title ? title : "";
    std::snprintf(out, size, "%s", g_picked.c_str());
    return 1;
}
// Runs as the install job and only records its arguments. The tests read them after settle_job,
// when the job is over, which keeps the worker's writes and the test's reads apart. A null archive
// is stored as an empty string.
int ensure_toolchain(int32_t mode, const char* archive, char*, int32_t, CorvaneLauncherCJobProgress, void*) {
    g_toolchain_mode = mode;
    g_toolchain_archive = archive ? archive : "";
    return 1;
}
int probe_missing(LauncherModel*, int32_t) { return 0; }
int probe_present(LauncherModel*, int32_t) { return 1; }
// Ignores the buffer sizes, which is fine only while each buffer holds at least four bytes: three
// characters and the terminator. The two strings must differ for the update page to have something
// to offer.
int versions(char* installed, int32_t, char* available, int32_t) {
    std::strcpy(installed, "1.0");
    std::strcpy(available, "1.1");
    return 1;
}

// Replaces the desktop picker for the lifetime of the object, so no real dialog opens during a
// test.
struct FakePicker {
    FakePicker() {
        DesktopPickers p;
        p.available = yes;
        p.open_file = fake_open;
        launcher_set_desktop_pickers(&p);
    }
    // Being in the destructor, the reset also happens when a failed ASSERT returns from the test
    // early.
    ~FakePicker() { launcher_set_desktop_pickers(nullptr); }
};

// Frames until the worker's job has ended and the poll has taken its result.
void settle_job(LauncherModel* m, const std::function<void()>& draw) {
    // Frames have to keep being drawn because the result is polled from the drawing side. The loop
    // gives up after 400 rounds, at least two seconds of sleeping, without reporting a failure;
    // the caller's own checks then show that the job did not finish.
    for (int i = 0; i < 400 && m->job_running; ++i) {
        frame(1280, 900, draw);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    frame(1280, 900, draw);
}

}  // namespace

TEST(SetupWizard, ToolchainPageInstallsThenShowsMainStep) {
    FakePicker picker;
    Host host;
    host.h.build_tools = 1;
    host.h.setup_wizard_flag = 1;
    host.h.toolchain_step = 1;
    // The callbacks travel as one generic function pointer type, so the compiler no longer checks
    // their signatures. Each fake must match exactly the type it is called through.
    host.h.probe_toolchain = reinterpret_cast<CorvaneAnyFn>(probe_missing);
    host.h.ensure_toolchain = reinterpret_cast<CorvaneAnyFn>(ensure_toolchain);
    LauncherModel* m = host.init();
    m->setup_wizard_open = 1;
    // Page 0 is the toolchain page and page 1 the main step.
    m->setup_wizard_page = 0;
    m->toolchain_auto_download = 0;
    auto draw = [&] { draw_setup_wizard_modal(m, host.theme); };
    // Drawn once before the frame that is examined, since Dear ImGui sizes windows from the
    // contents of the previous frame. The other tests here do the same.
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "Build tools"));
    EXPECT_TRUE(has(r, "text", "1. Portable toolchain"));
    EXPECT_TRUE(has(r, "link", "Farrowline/halvard-toolchains"));
    EXPECT_TRUE(has(r, "link", "Open halvard-toolchains releases"));
    EXPECT_TRUE(has(r, "text", "Needed"));
    EXPECT_TRUE(has(r, "text", "(none selected)"));
    EXPECT_FALSE(has(r, "text", "Setup required"));  // the main step waits behind this page
    // Points into r, so it is valid only until r is assigned the next frame. That is why the
    // button is looked up afresh after the zip has been picked.
    const UiRecordEntry* next = find(r, "button", "Next##tc_next");
    ASSERT_NE(next, nullptr);
    // With automatic download off and no zip chosen there is nothing to install from, and the
    // tooltip names both ways out.
    EXPECT_TRUE(next->disabled);
    EXPECT_EQ(next->tooltip, "Enable automatic download or select a toolchain zip");
    EXPECT_TRUE(has(r, "button", "Quit"));

    // A zip from the picker: its path is kept and the notice cleared; Next is enabled.
    std::snprintf(m->launcher_notice, sizeof m->launcher_notice, "%s", "old notice");
    g_picked = "/offline/cmake-clang-v1-linux.zip";
    click(1280, 900, "Browse zip\xE2\x80\xA6##tc", draw);
    EXPECT_EQ(g_asked_title, "Select cmake-clang-v1 toolchain zip");
    EXPECT_STREQ(m->toolchain_archive_path, "/offline/cmake-clang-v1-linux.zip");
    EXPECT_EQ(m->launcher_notice[0], 0);
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "OK"));
    ASSERT_NE(find(r, "button", "Next##tc_next"), nullptr);
    EXPECT_FALSE(find(r, "button", "Next##tc_next")->disabled);

    // Next installs from the zip; the progress modal shows while the job runs, then the main step.
    click(1280, 900, "Next##tc_next", draw);
    settle_job(m, draw);
    // Mode 0 goes with automatic download switched off, so the install has to work from the
    // archive path passed beside it.
    EXPECT_EQ(g_toolchain_mode, 0);
    EXPECT_EQ(g_toolchain_archive, "/offline/cmake-clang-v1-linux.zip");
    EXPECT_EQ(m->setup_wizard_page, 1);
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "Setup required"));
    EXPECT_TRUE(has(r, "text", "Build tools ready \xE2\x80\x94 continue with BIOS and disc."));
    ASSERT_TRUE(has(r, "button", "Back"));
    click(1280, 900, "Back", draw);
    EXPECT_EQ(m->setup_wizard_page, 0);
    // Going back also clears the job status, so the "ready" message of the finished install does
    // not linger on the toolchain page.
    EXPECT_EQ(m->job_status[0], 0);
}

TEST(SetupWizard, ToolchainUpdateOffersSkip) {
    Host host;
    host.h.build_tools = 1;
    host.h.setup_wizard_flag = 1;
    host.h.toolchain_step = 1;
    host.h.probe_toolchain = reinterpret_cast<CorvaneAnyFn>(probe_present);
    host.h.toolchain_versions = reinterpret_cast<CorvaneAnyFn>(versions);
    host.h.ensure_toolchain = reinterpret_cast<CorvaneAnyFn>(ensure_toolchain);
    LauncherModel* m = host.init();
    m->setup_wizard_open = 1;
    m->setup_wizard_page = 0;
    // Checked before any frame is drawn, so the versions are compared during init. The probe and
    // version callbacks must therefore be set on host.h before host.init().
    ASSERT_TRUE(m->toolchain_update_available);
    m->toolchain_auto_download = 1;
    auto draw = [&] { draw_setup_wizard_modal(m, host.theme); };
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "Toolchain update"));
    EXPECT_TRUE(has(r, "text", "Installed: 1.0   Latest: 1.1"));
    EXPECT_TRUE(has(r, "checkbox", "Download toolchain update##tc"));
    EXPECT_FALSE(has(r, "button", "Browse zip\xE2\x80\xA6##tc"));  // automatic download: no zip choice
    ASSERT_TRUE(has(r, "button", "Update##tc_next"));
    const UiRecordEntry* skip = find(r, "button", "Skip for now##tc_skip");
    ASSERT_NE(skip, nullptr);
    // Skipping leads to the main step just as an install would, but records in
    // toolchain_keep_current that the installed version stays.
    click(1280, 900, "Skip for now##tc_skip", draw);
    EXPECT_EQ(m->setup_wizard_page, 1);
    EXPECT_TRUE(m->toolchain_keep_current);
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "Setup required"));
}

TEST(SetupWizard, DiscSetStep) {
    shell_test::TempDir t;
    // These are paths only, and no file exists yet. The strings own the characters that kDiscs
    // points to, so they must stay alive and unchanged as long as the host uses the table.
    const std::string d1 = (t.path / "Game (Disc 1).cue").native(), d2 = (t.path / "Game (Disc 2).cue").native(),
                      d3 = (t.path / "Game (Disc 3).cue").native();
    const CorvaneLauncherCDisc kDiscs[3] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}, {3, "Disc 3", d3.c_str()}};
    Host host("PLAYSTATION", "psx");
    host.h.build_tools = 1;
    host.h.setup_wizard_flag = 1;
    host.h.discs = kDiscs;
    host.h.disc_count = 3;
    host.h.file_noun = "disc";
    LauncherModel* m = host.init();
    ASSERT_EQ(launcher_disc_count(m), 3);
    m->setup_wizard_open = 1;
    auto draw = [&] { draw_setup_wizard_modal(m, host.theme); };
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "1. PlayStation BIOS (optional)"));
    EXPECT_TRUE(has(r, "text", "2. Disc images (3)"));
    EXPECT_TRUE(has(r, "text", "0 of 3 located"));
    // Nothing located yet: each slot names the file to look for.
    const UiRecordEntry* expected = find(r, "text", "Game (Disc 2).cue");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(expected->tooltip, "Look for a file named:\nGame (Disc 2).cue");
    EXPECT_FALSE(has(r, "text", "2. disc image"));  // the set's step replaces the single file
    const UiRecordEntry* find_others = find(r, "button", "Find other discs");
    ASSERT_NE(find_others, nullptr);
    // The search starts from the folder of a disc already located, so with 0 of 3 it has no place
    // to look.
    EXPECT_TRUE(find_others->disabled);
    EXPECT_EQ(find_others->tooltip, "Pick one disc first, then this looks for the rest.");
    const UiRecordEntry* openbios = find(r, "button", "Use OpenBIOS##setup");
    ASSERT_NE(openbios, nullptr);
    EXPECT_TRUE(openbios->disabled);
    EXPECT_EQ(openbios->tooltip, "OpenBIOS is already selected.");

    // Creating the file is enough: the next frame finds it without a new init or a pick. The
    // slot's text then changes from the bare file name to the full path, and the count goes from 0
    // to 1 of 3.
    t.file("Game (Disc 1).cue", "FILE");
    r = frame(1280, 900, draw);
    const UiRecordEntry* located = find(r, "text", d1);
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(located->tooltip, d1);
    const UiRecordEntry* count = find(r, "text", "1 of 3 located");
    ASSERT_NE(count, nullptr);
    find_others = find(r, "button", "Find other discs");
    ASSERT_NE(find_others, nullptr);
    EXPECT_FALSE(find_others->disabled);
    click(1280, 900, "Find other discs", draw);
    // The folder holds only Disc 1, so the search comes back empty. The message is read right
    // after the click, with no job to wait for.
    EXPECT_STREQ(m->job_status, "No sibling disc images found next to the one you picked -- browse for them.");
    const std::vector<UiRecordEntry> last = frame(1280, 900, draw);
    const UiRecordEntry* go = find(last, "button", "Continue to launcher");
    ASSERT_NE(go, nullptr);
    // One disc of three is not enough to leave the wizard.
    EXPECT_TRUE(go->disabled);
}

TEST(SetupWizard, PlayStationTrackWarningAndGenerateStep) {
    shell_test::TempDir t;
    const std::string track = t.file("Game (Track 1).bin", std::string(4096, '\0')).native();
    FakePicker picker;
    Host host("PLAYSTATION", "psx");
    host.h.build_tools = 1;
    host.h.setup_wizard_flag = 1;
    host.h.build_required = 1;  // no build yet: the generate step is offered
    host.h.rebuild = reinterpret_cast<CorvaneAnyFn>(ensure_toolchain);  // any non-null callback
    host.h.file_noun = "disc";
    LauncherModel* m = host.init();
    m->setup_wizard_open = 1;
    auto draw = [&] { draw_setup_wizard_modal(m, host.theme); };
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text", "2. disc image"));
    EXPECT_TRUE(has(r, "link", "Open redumper"));
    EXPECT_TRUE(has(r, "text", "3. Generate from disc"));
    EXPECT_TRUE(has(r, "button", "Prepare disc\xE2\x80\xA6"));
    // Prebuilt until the build has run: no confirm button.
    EXPECT_FALSE(has(r, "button", "Continue to launcher"));

    // Hands the track over directly instead of through the picker; the .bin name is what the
    // warning is about.
    launcher_identify_rom(m, track.c_str());
    r = frame(1280, 900, draw);
    EXPECT_TRUE(has(r, "text",
                    "You picked a track image (.bin). Prefer the matching .cue in the same folder so multitrack discs "
                    "are handled correctly."));
    // Without a disc-prepare callback the button asks for the disc through the picker.
    g_picked.clear();
    // Emptied so that the title checked below can only come from this click and not from an
    // earlier pick.
    g_asked_title.clear();
    click(1280, 900, "Prepare disc\xE2\x80\xA6", draw);
    EXPECT_EQ(g_asked_title, "Select disc (.cue/.bin/.car)");
}

TEST(SetupWizard, StatusCutOnCharacterBoundary) {
    Host host;
    host.h.build_tools = 1;
    LauncherModel* m = host.init();
    // Set by hand with no worker behind it, so nothing will clear it. The test resets it after the
    // last frame, before the host is torn down.
    m->job_running = 1;  // the progress modal shows whatever the job has written
    // Each piece is six bytes, two for each accented letter plus a "t" and a space, so the loop
    // ends after 40 pieces at exactly 240 bytes. The two-byte letters give a cut by bytes many
    // chances to land inside a character.
    std::string status;
    while (status.size() < 240) status += "\xC3\xA9t\xC3\xA9 ";
    std::snprintf(m->job_status, sizeof m->job_status, "%s", status.c_str());
    auto draw = [&] { draw_setup_wizard_modal(m, host.theme); };
    frame(1280, 900, draw);
    auto r = frame(1280, 900, draw);
    m->job_running = 0;
    const UiRecordEntry* shown = nullptr;
    // A shortened text is recognised by its last three bytes, the UTF-8 form of the ellipsis. The
    // length check skips an ellipsis standing alone, and the last match is kept.
    for (const auto& e : r)
        if (e.kind == "text" && e.label.size() > 3 && e.label.compare(e.label.size() - 3, 3, "\xE2\x80\xA6") == 0)
            shown = &e;
    ASSERT_NE(shown, nullptr);
    EXPECT_LT(shown->label.size(), status.size());
    // No cut inside the two-byte character: the text before the ellipsis is whole UTF-8.
    const std::string body = shown->label.substr(0, shown->label.size() - 3);
    // Must hold before body.back() is called, which is undefined on an empty string.
    ASSERT_FALSE(body.empty());
    // 0xC3 is the first byte of the accented letter, so finding it last would mean its second byte
    // was cut off. A whole text ends in 0xA9, "t" or a space.
    EXPECT_NE(static_cast<unsigned char>(body.back()), 0xC3);
    // The shortened status may take two lines at most, with 1.5 pixels of slack: at a line height
    // of 20 the limit is 41.5.
    EXPECT_LE(shown->y1 - shown->y0, 2 * ImGui::GetTextLineHeight() + 1.5f);
}
