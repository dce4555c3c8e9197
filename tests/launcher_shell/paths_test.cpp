// Path texts where they meet the file system: app-relative resolution and UTF-8 checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/launcher_paths.h"

using namespace vantor::launcher;

TEST(LauncherPaths, ResolveAgainstBaseFolder) {
    launcher_set_base_path_for_tests("/opt/game\\bin/");
    // A drive letter counts as absolute only with a separator behind it, so "C:rom.gba" is joined
    // to the base while "C:\\Games\\rom.gba" is not. Empty and null both give the base itself.
    struct Case { const char* in; const char* out; } cases[] = {
        {"assets/img/flags.png", "/opt/game/bin/assets/img/flags.png"},
        {"C:\\Games\\rom.gba", "C:/Games/rom.gba"},
        {"\\\\server\\share\\x", "//server/share/x"},
        {"C:rom.gba", "/opt/game/bin/C:rom.gba"},
        {"/abs/x", "/abs/x"},
        {"", "/opt/game/bin/"},
        {nullptr, "/opt/game/bin/"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_app_relative_path(c.in), c.out) << (c.in ? c.in : "(null)");
    launcher_set_base_path_for_tests("/opt/game");
    EXPECT_EQ(resolve_app_relative_path("a"), "/opt/game/a");
    launcher_set_base_path_for_tests("");
    EXPECT_EQ(resolve_app_relative_path("C:\\x"), "C:/x");
    EXPECT_EQ(resolve_app_relative_path("rel\\x"), "rel/x");
    // Null ends the override. The folder then depends on where the test program lies, so just the
    // ending and absoluteness are checked; 7 is the length of "/assets".
    launcher_set_base_path_for_tests(nullptr);
    // SDL's own answer: this test program's folder.
    const std::string real = resolve_app_relative_path("assets");
    EXPECT_EQ(real.substr(real.size() - 7), "/assets");
    EXPECT_TRUE(std::filesystem::path(real).is_absolute());
}

TEST(LauncherPaths, GenericFormCollapsesSeparators) {
    // A doubled leading separator collapses here, whereas resolve_app_relative_path keeps it for
    // "//server".
    struct Case { const char* in; const char* out; } cases[] = {
        {"/", "/"}, {"/a//b/", "/a/b/"}, {"a", "a"}, {"a///b", "a/b"}, {"//x", "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_generic_utf8(std::filesystem::path(c.in)), c.out) << c.in;
}

TEST(LauncherPaths, ConversionsValidateUtf8) {
    const char* astral = "/tmp/\xF0\x9F\x8E\xAE game.gba";
    const auto p = path_from_utf8_cstr(astral);
    EXPECT_EQ(wide_to_utf8(p.native().size(), p.native().c_str()), astral);
    EXPECT_EQ(path_from_utf8_cstr("").native(), "");
    // In order: a byte that cannot occur in UTF-8, a cut two-byte sequence, an overlong slash, the
    // surrogate U+D800, the value 0x110000 just past the Unicode limit, and a cut three-byte
    // sequence.
    const char* bad[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
    for (const char* b : bad) {
        EXPECT_FALSE(utf8_valid(b)) << b;
        try {
            (void)path_from_utf8_cstr(b);
            ADD_FAILURE() << "no error for invalid text";
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::illegal_byte_sequence));
        }
    }
    // The literals are split because a hex escape would otherwise take in the b as a further
    // digit.
    EXPECT_EQ(utf8_display("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // Three bytes would cut the second two-byte letter, so the prefix falls back to 2.
    EXPECT_EQ(utf8_fit_prefix("\xC3\xBC\xC3\xBC", 3), 2u);
    EXPECT_EQ(utf8_fit_prefix("abc", 5), 3u);
}
