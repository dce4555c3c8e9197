// The built-in browser's listing, patterns and confirms, and the picker dispatcher with fake
// desktop pickers answering 1, 0 and -1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "shell/picker_requests.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
using shell_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Drives the built-in file browser through its global state, much as a user would: open a request,
// set the folder or name text, then confirm, press an entry, finish or abandon. Results arrive
// through the request's callback, which records them in a Delivered so that a cancel (null) can be
// told from a path and repeated calls are counted. Later tests put fake desktop pickers in front
// of the browser to check when it takes over, and draw it in a headless frame to check its rows.
// Because the browser state is shared by the whole process, tests close it or clear what they
// changed.
struct Delivered {
    int calls = 0;
    bool null = false;
    std::string path;
};

// The callback keeps the pointer d, so the Delivered must outlive the open browser. Reopening with
// the same d goes on counting in calls rather than starting again from zero.
void open_browser(int kind, const fs::path& dir, std::vector<std::string> patterns, Delivered* d,
                  std::string filter = "") {
    PickerRequest r;
    r.kind = kind;
    r.patterns = std::move(patterns);
    r.filter_description = std::move(filter);
    r.start_path = dir.native();
    r.on_result = [d](const char* p) {
        ++d->calls;
        d->null = p == nullptr;
        d->path = p ? p : "";
    };
    builtin_browser_open(nullptr, &r);
}

// Keeps the order the browser returned, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : builtin_browser_list())
        out.push_back((e.is_directory ? "[Folder] " : "") + utf8_display(e.path.filename().native()));
    return out;
}

// Writes the text buffer directly and does not call builtin_browser_name_edited, so an armed
// overwrite is not cleared by this helper.
void set_selection(const std::string& s) { std::snprintf(g_builtin_browser.selection, sizeof g_builtin_browser.selection, "%s", s.c_str()); }
void set_directory(const std::string& s) { std::snprintf(g_builtin_browser.directory, sizeof g_builtin_browser.directory, "%s", s.c_str()); }

}  // namespace

TEST(BuiltinBrowser, ListsFoldersFirstThenLowerCasedNames) {
    TempDir t;
    t.dir("Zeta");
    t.file("b");
    t.file("a.txt");
    t.file("B.txt");
    Delivered d;
    open_browser(0, t.path, {}, &d);
    // Plain byte order would put "B.txt" first, since capitals sort before small letters. Compared
    // in lower case, "b" is a prefix of "b.txt" and comes before it.
    EXPECT_EQ(names(), (std::vector<std::string>{"[Folder] Zeta", "a.txt", "b", "B.txt"}));
    // Changing the kind on the open browser is enough: the next listing leaves the files out.
    g_builtin_browser.kind = 2;
    EXPECT_EQ(names(), (std::vector<std::string>{"[Folder] Zeta"}));
    builtin_browser_abandon();
    // Abandoning closes the browser silently, whereas builtin_browser_finish(nullptr) reports a
    // cancel to the callback.
    EXPECT_EQ(d.calls, 0);
}

TEST(BuiltinBrowser, PatternTable) {
    struct Case { std::vector<std::string> patterns; const char* name; bool pass; } cases[] = {
        {{"*.gba", "*.zip"}, "GAME.GBA", true},
        {{"*.gba", "*.zip"}, "game.gba.bak", false},
        {{"*.*"}, "noext", true},
        {{"*"}, "x", true},
        {{""}, "x", true},
        {{"rom.*"}, "ROM.*", true},
        {{"rom.*"}, "rom.gba", false},
        {{"?.gba"}, "a.gba", false},
        {{"*.gba"}, "gba", false},
        {{}, "anything", true},
    };
    for (const auto& c : cases) {
        g_builtin_browser.patterns = c.patterns;
        // The folder /x need not exist, as only the name is matched, without regard to case. The
        // rows show a star working at the front of a pattern but taken literally at the end:
        // "rom.*" accepts "ROM.*" and refuses "rom.gba". A question mark is no wildcard either.
        EXPECT_EQ(builtin_browser_matches(fs::path("/x") / c.name), c.pass) << c.name;
    }
    // The patterns are global and would otherwise filter the listings of later tests.
    g_builtin_browser.patterns.clear();
}

TEST(BuiltinBrowser, UpHomeAndEnter) {
    struct Case { const char* dir; const char* after; } cases[] = {
        {"/", "/"}, {"games", "games"}, {"/a/b/", "/a/b"}, {"/a/b", "/a"},
    };
    for (const auto& c : cases) {
        set_directory(c.dir);
        // A trailing slash counts as an empty last part, so the first step up from "/a/b/" only
        // removes the slash. The root and a bare relative name have nowhere to go and stay as they
        // are.
        builtin_browser_up();
        EXPECT_STREQ(g_builtin_browser.directory, c.after) << c.dir;
    }
    TempDir t;
    const char* old = std::getenv("HOME");
    // The value is copied because the pointer from getenv may stop being valid once the variable
    // is changed below.
    std::string saved = old ? old : "";
    unsetenv("HOME");
    set_directory("/x");
    builtin_browser_home();
    EXPECT_STREQ(g_builtin_browser.directory, "/x");
    setenv("HOME", "/home/\xFF", 1);  // not UTF-8: ignored, never thrown
    builtin_browser_home();
    EXPECT_STREQ(g_builtin_browser.directory, "/x");
    setenv("HOME", t.path.c_str(), 1);
    // A leftover message is planted so that the successful jump can be seen to clear it.
    std::strcpy(g_builtin_browser.status, "old");
    builtin_browser_home();
    EXPECT_EQ(g_builtin_browser.directory, t.path.native());
    EXPECT_STREQ(g_builtin_browser.status, "");
    if (old) setenv("HOME", saved.c_str(), 1);

    set_directory((t.path / "missing").native());
    builtin_browser_enter_directory();
    EXPECT_STREQ(g_builtin_browser.status, "That folder does not exist or cannot be opened.");
    // Cleared so that the next message is known to come from the listing, which words its failure
    // differently from entering a folder.
    g_builtin_browser.status[0] = 0;
    EXPECT_TRUE(builtin_browser_list().empty());
    EXPECT_STREQ(g_builtin_browser.status, "Unable to open this folder.");
    builtin_browser_abandon();
}

TEST(BuiltinBrowser, SaveConfirmArmsOneAbsoluteTarget) {
    TempDir t;
    const fs::path a = t.dir("A"), b = t.dir("B");
    t.file("A/x.sav");
    t.file("B/x.sav");
    Delivered d;
    open_browser(1, a, {}, &d);
    set_selection("");
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "Type a file name to save as.");
    // A path ending in a slash has a folder part but no file name, so it gets the same message as
    // empty text.
    set_selection("sub/");
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "Type a file name to save as.");
    set_selection("nowhere/x.sav");
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "That folder does not exist.");

    set_selection("x.sav");
    // The first confirm on an existing file only arms the overwrite and delivers nothing. A second
    // confirm delivers if the full target path is still the same.
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "That file already exists. Press Overwrite to replace it.");
    EXPECT_TRUE(g_builtin_browser.overwrite_armed);
    // Another folder: the warning given for A/x.sav does not cover B/x.sav.
    set_directory(b.native());
    // The name is unchanged but now resolves to B/x.sav, so this confirm arms that target instead
    // of delivering. The next one goes through.
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_EQ(d.calls, 0);
    EXPECT_TRUE(builtin_browser_confirm());
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.path, (b / "x.sav").native());
    EXPECT_FALSE(g_builtin_browser.open);

    // An edit of the name needs the warning again.
    open_browser(1, a, {}, &d);
    set_selection("x.sav");
    EXPECT_FALSE(builtin_browser_confirm());
    // The text itself stays the same here; reporting an edit is enough to drop the armed
    // overwrite, so two more confirms are needed.
    builtin_browser_name_edited();
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_TRUE(builtin_browser_confirm());
    EXPECT_EQ(d.path, (a / "x.sav").native());
    // A new name is delivered at once, absolute.
    open_browser(1, a, {}, &d);
    set_selection("new.sav");
    EXPECT_TRUE(builtin_browser_confirm());
    EXPECT_EQ(d.path, (a / "new.sav").native());
}

TEST(BuiltinBrowser, OpenAndFolderConfirmsDeliverAbsolutePaths) {
    TempDir t;
    const fs::path games = t.dir("games");
    t.file("games/rom.gba");
    t.file("games/notes.txt");
    Delivered d;
    open_browser(0, games, {"*.gba"}, &d, "GBA ROM");
    set_selection("rom.gba");  // a bare name is looked up in the folder shown
    EXPECT_TRUE(builtin_browser_confirm());
    EXPECT_EQ(d.path, (games / "rom.gba").native());

    open_browser(0, games, {"*.gba"}, &d, "GBA ROM");
    // The file exists but fails the pattern, so existence alone is not enough. The message quotes
    // the filter description, and falls back to general wording once that is emptied below.
    set_selection("notes.txt");
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "Select an existing file matching: GBA ROM");
    g_builtin_browser.filter_description.clear();
    set_selection(games.native());
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "Select an existing file of the right type.");
    for (const auto& e : builtin_browser_list())
        if (e.path.filename() == "rom.gba") builtin_browser_press(e);
    // Pressing a file stores its full path, not just its name, and clears the message left by the
    // refused confirm.
    EXPECT_EQ(std::string(g_builtin_browser.selection), (games / "rom.gba").native());
    EXPECT_STREQ(g_builtin_browser.status, "");

    // Folder mode: a relative folder text is resolved and handed on absolute.
    const fs::path cwd = fs::current_path();
    // The relative text "games" resolves only while the working directory is its parent. The old
    // directory is put back before the checks so that later tests are not affected.
    fs::current_path(t.path);
    open_browser(2, games, {}, &d);
    set_directory("games");
    EXPECT_TRUE(builtin_browser_confirm());
    fs::current_path(cwd);
    EXPECT_EQ(d.path, games.native());
    open_browser(2, games, {}, &d);
    set_directory((t.path / "none").native());
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_STREQ(g_builtin_browser.status, "Open an existing folder first.");
    builtin_browser_finish(nullptr);
    EXPECT_TRUE(d.null);
}

TEST(BuiltinBrowser, HostileFolderContents) {
    TempDir t;
    t.file("with spaces.gba");
    // The literal is split because c and d are hex digits: written in one piece, "\xAFc" would be
    // read as a single escape.
    t.file("\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xF0\x9F\x8E\xAE.gba");
    t.file("latin\xE9.gba");  // Latin-1, not UTF-8
    const fs::path locked = t.dir("locked");
    t.file("locked/inside.gba");
    // The folder still appears in the listing, since showing its name does not require reading
    // what is inside.
    fs::permissions(locked, fs::perms::none);
    // The name matches *.gba, but the link has no target, so it is absent from the expected list.
    // The link to a folder below is listed among the folders.
    fs::create_symlink(t.path / "gone", t.path / "dangling.gba");
    fs::create_symlink(locked, t.path / "link_to_locked");
    Delivered d;
    open_browser(0, t.path, {"*.gba"}, &d);
    std::vector<BrowserEntry> list = builtin_browser_list();
    std::vector<std::string> shown;
    int invalid = 0;
    for (const auto& e : list) {
        shown.push_back(utf8_display(e.path.filename().native()));
        if (!e.name_valid) {
            ++invalid;
            builtin_browser_press(e);  // refused: nothing chosen
            EXPECT_STREQ(g_builtin_browser.selection, "");
        }
    }
    // The byte that is not UTF-8 is shown as the replacement character, while the entry's own path
    // keeps the original bytes.
    EXPECT_EQ(shown, (std::vector<std::string>{"link_to_locked", "locked", "latin\xEF\xBF\xBD.gba",
                                               "with spaces.gba", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xF0\x9F\x8E\xAE.gba"}));
    EXPECT_EQ(invalid, 1);
    // Into a folder that can no longer be opened (it became a regular file after the listing,
    // which stops root as well as anyone): an empty list and one message.
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(locked);
    std::ofstream(locked) << "now a file";
    // The entries in list were taken before the change, so this presses a folder entry whose path
    // is now a regular file.
    for (const auto& e : list)
        if (e.path.filename() == "locked") builtin_browser_press(e);
    EXPECT_TRUE(builtin_browser_list().empty());
    EXPECT_STREQ(g_builtin_browser.status, "Unable to open this folder.");
    builtin_browser_abandon();
}

TEST(BuiltinBrowser, LongPathsAreCarriedWholeOrRefused) {
    TempDir t;
    // Grows by parts of 60 characters, which keeps each name within the file system's limit while
    // the whole path reaches at least 1,100 bytes.
    fs::path deep = t.path;
    while (deep.native().size() < 1100) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    std::ofstream(deep / "rom.gba") << "x";
    Delivered d;
    open_browser(0, deep, {"*.gba"}, &d);
    EXPECT_EQ(std::string(g_builtin_browser.directory), deep.native());
    set_selection("rom.gba");
    ASSERT_TRUE(builtin_browser_confirm());
    EXPECT_EQ(d.path, (deep / "rom.gba").native());
    // A buffer of 1,024 bytes would have cut this path.
    EXPECT_GT(d.path.size(), 1023u);

    // Past 4,095 bytes: the text is refused, never cut.
    open_browser(1, deep, {}, &d);
    // Joined to the folder this makes at least 1,100 + 1 + 3,201 = 4,302 bytes.
    set_selection(std::string(3000, 'n') + "/" + std::string(200, 'f'));
    d.calls = 0;
    EXPECT_FALSE(builtin_browser_confirm());
    EXPECT_EQ(d.calls, 0);
    builtin_browser_abandon();
}

TEST(BuiltinBrowser, CancelAndReopenFromTheCallback) {
    TempDir t;
    int second_calls = 0;
    PickerRequest r;
    r.on_result = [&](const char* p) {
        EXPECT_EQ(p, nullptr);
        // The browser has to be closed before the callback runs. If it were closed afterwards, the
        // browser that the callback opens here would be closed with it.
        EXPECT_FALSE(g_builtin_browser.open);
        EXPECT_STREQ(g_builtin_browser.title, "Select file");
        PickerRequest again;
        again.kind = 2;
        again.on_result = [&](const char*) { ++second_calls; };
        builtin_browser_open(nullptr, &again);
    };
    builtin_browser_open(nullptr, &r);
    builtin_browser_finish(nullptr);
    EXPECT_TRUE(g_builtin_browser.open);
    EXPECT_STREQ(g_builtin_browser.title, "Select folder");
    // Opening again drops the earlier callback without calling it.
    PickerRequest third;
    builtin_browser_open(nullptr, &third);
    // The third request has no callback, so finishing must cope with an empty one. The count
    // staying at 0 shows that the second request's callback was dropped.
    builtin_browser_finish(nullptr);
    EXPECT_EQ(second_calls, 0);
}

namespace {
// The fakes are plain functions that cannot capture anything, so the tests pass the answer in and
// read the arguments back through these globals.
int g_fake_result = 0;
int g_fake_calls = 0;
// Starts as a real string because null is the value one check expects; starting at null would let
// that check pass without a call.
const char* g_fake_title = "unset";
int g_fake_count = -1;
int fake_open(const char* title, const char* const*, int count, const char*, char* out, size_t size) {
    ++g_fake_calls;
    g_fake_title = title;
    g_fake_count = count;
    if (g_fake_result == 1) std::snprintf(out, size, "/chosen/file.gba");
    return g_fake_result;
}
int fake_folder(const char*, const char*, char* out, size_t size) {
    ++g_fake_calls;
    if (g_fake_result == 1) std::snprintf(out, size, "/chosen");
    return g_fake_result;
}
bool fake_available() { return true; }
}  // namespace

TEST(PickerRequests, DesktopAnswersAndFallback) {
    DesktopPickers fake;
    fake.available = fake_available;
    fake.open_file = fake_open;
    fake.save_file = fake_open;
    fake.folder = fake_folder;
    launcher_set_desktop_pickers(&fake);
    struct Case { int result; int kind; int calls; bool null; const char* path; bool browser; } cases[] = {
        {1, 0, 1, false, "/chosen/file.gba", false},
        {0, 0, 1, true, "", false},
        {-1, 0, 0, false, "", true},
        {1, 2, 1, false, "/chosen", false},
        {5, 1, 0, false, "", true},
        {1, 7, 0, false, "", true},  // an unknown kind never reaches the desktop
    };
    for (const auto& c : cases) {
        g_fake_result = c.result;
        g_fake_calls = 0;
        Delivered d;
        PickerRequest r;
        r.kind = c.kind;
        r.on_result = [&d](const char* p) {
            ++d.calls;
            d.null = !p;
            d.path = p ? p : "";
        };
        // An answer of 1 delivers the path and 0 is a cancel, delivered as null. Both -1 and the
        // unexpected 5 open the built-in browser, and the callback then waits until that browser
        // is finished.
        dispatch_picker_request(nullptr, &r);
        EXPECT_EQ(d.calls, c.calls) << c.result;
        EXPECT_EQ(d.null, c.null) << c.result;
        EXPECT_EQ(d.path, c.path) << c.result;
        EXPECT_EQ(g_builtin_browser.open, c.browser) << c.result;
        if (c.browser) {
            EXPECT_TRUE(g_desktop_picker_failed);
            builtin_browser_finish(nullptr);
            EXPECT_EQ(d.calls, 1);
            EXPECT_TRUE(d.null);
        }
    }
    // Empty title and no patterns: null title, count 0.
    g_fake_result = 0;
    PickerRequest plain;
    dispatch_picker_request(nullptr, &plain);
    EXPECT_EQ(g_fake_title, nullptr);
    EXPECT_EQ(g_fake_count, 0);
    // The fake table is local to this test, so it is withdrawn before it goes out of scope.
    launcher_set_desktop_pickers(nullptr);
}

TEST(PickerRequests, BrowserStartLocation) {
    TempDir t;
    const fs::path file = t.file("start.sav");
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    unsetenv("CORVANE_APPIMAGE_PATH");

    PickerRequest save;
    save.kind = 1;
    save.start_path = file.native();
    builtin_browser_open(nullptr, &save);
    // A start path naming a file opens its folder. Save mode also keeps the file as the selection,
    // while folder mode below leaves the selection empty.
    EXPECT_EQ(std::string(g_builtin_browser.directory), t.path.native());
    EXPECT_EQ(std::string(g_builtin_browser.selection), file.native());
    EXPECT_STREQ(g_builtin_browser.title, "Save file");
    PickerRequest folder;
    folder.kind = 2;
    folder.start_path = file.native();
    builtin_browser_open(nullptr, &folder);
    EXPECT_EQ(std::string(g_builtin_browser.directory), t.path.native());
    EXPECT_STREQ(g_builtin_browser.selection, "");

    unsetenv("HOME");
    PickerRequest none;
    builtin_browser_open(nullptr, &none);
    EXPECT_EQ(std::string(g_builtin_browser.directory), fs::current_path().native());
    setenv("HOME", (t.path / "missing").c_str(), 1);
    builtin_browser_open(nullptr, &none);
    // A HOME that does not exist is passed over like an unset one, which leaves the working
    // directory.
    EXPECT_EQ(std::string(g_builtin_browser.directory), fs::current_path().native());
    setenv("CORVANE_APPIMAGE_PATH", file.c_str(), 1);
    builtin_browser_open(nullptr, &none);
    EXPECT_EQ(std::string(g_builtin_browser.directory), t.path.native());
    unsetenv("CORVANE_APPIMAGE_PATH");
    if (old_home) setenv("HOME", saved_home.c_str(), 1);

    PickerRequest longtitle;
    longtitle.title = std::string(200, 't');
    builtin_browser_open(nullptr, &longtitle);
    // Titles are cut to 95 characters, unlike paths, which are refused when too long.
    EXPECT_EQ(std::strlen(g_builtin_browser.title), 95u);
    builtin_browser_abandon();

    // The game-file request falls back to CORVANE_DISC_HINT, then to no start path.
    auto m = shell_test::make_model();
    std::snprintf(m->settings.bios_path, 8, "x");
    PickerRequest g;
    setenv("CORVANE_DISC_HINT", file.c_str(), 1);
    make_game_file_request(&g, m.get(), "", nullptr, 0, nullptr, true);
    EXPECT_EQ(g.title, "Select game file");
    EXPECT_EQ(g.start_path, file.native());
    EXPECT_TRUE(g.in_wizard);
    setenv("CORVANE_DISC_HINT", (t.path / "none").c_str(), 1);
    // The same request is filled again, so the start path from the first call must be overwritten.
    // A hint that names a missing file is ignored.
    make_game_file_request(&g, m.get(), "T", nullptr, 0, nullptr, false);
    EXPECT_EQ(g.start_path, "");
    unsetenv("CORVANE_DISC_HINT");
}

namespace {
// The file entries the drawn browser shows this frame (its selectable rows).
std::vector<std::string> drawn_rows() {
    // The frame object must stay alive while the browser is drawn and its records are read.
    shell_test::HeadlessFrame f(1000, 900);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 900));
    ImGui::Begin("##browser_test", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw_builtin_browser(active_theme(), false);
    ImGui::End();
    std::vector<std::string> out;
    // Everything from "##" on is ImGui's hidden id and is not shown. A label without it is kept
    // whole, because substr accepts npos as a length.
    for (const auto& e : ui_recorded())
        if (e.kind == "selectable") out.push_back(e.label.substr(0, e.label.find("##")));
    return out;
}
}  // namespace

TEST(BuiltinBrowser, DrawnListFollowsTheFolder) {
    // The drawn list is kept between frames; every change of the folder shows on the next one.
    TempDir t;
    t.file("a.gba");
    t.file("skip.txt");
    Delivered d;
    open_browser(0, t.path, {"*.gba"}, &d);
    const std::vector<std::string> one = {"a.gba"};
    EXPECT_EQ(drawn_rows(), one);
    EXPECT_EQ(drawn_rows(), one);
    t.file("b.gba");
    const std::vector<std::string> two = {"a.gba", "b.gba"};
    // Nothing tells the browser about the new file; the next draw has to notice the change in the
    // folder itself.
    EXPECT_EQ(drawn_rows(), two);
    fs::rename(t.path / "a.gba", t.path / "c.gba");
    const std::vector<std::string> renamed = {"b.gba", "c.gba"};
    EXPECT_EQ(drawn_rows(), renamed);
    fs::remove(t.path / "b.gba");
    t.dir("sub");
    const std::vector<std::string> folder = {"[Folder] sub", "c.gba"};
    EXPECT_EQ(drawn_rows(), folder);
    // Other patterns on the same folder are a different list.
    g_builtin_browser.patterns = {"*.txt"};
    const std::vector<std::string> text = {"[Folder] sub", "skip.txt"};
    EXPECT_EQ(drawn_rows(), text);
    // A folder that cannot be listed (a path under a regular file, for root too) keeps its
    // message on every frame.
    fs::remove_all(t.path / "sub");
    std::ofstream(t.path / "sub") << "a file";
    set_directory((t.path / "sub" / "inner").native());
    g_builtin_browser.status[0] = 0;
    EXPECT_TRUE(drawn_rows().empty());
    EXPECT_STREQ(g_builtin_browser.status, "Unable to open this folder.");
    // Clearing the message by hand shows that the next frame sets it again, even though the folder
    // has not changed since the last one.
    g_builtin_browser.status[0] = 0;
    drawn_rows();
    EXPECT_STREQ(g_builtin_browser.status, "Unable to open this folder.");
    builtin_browser_finish(nullptr);
}
