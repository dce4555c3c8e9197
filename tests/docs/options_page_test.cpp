// The options page (tools/run-options.md) and the program's option tables name the same options:
// the run driver's table (src/driver/run_config.cpp, kCliOptions, with the forms
// parse_command_line takes besides it) and the launcher front's switches
// (src/driver/launcher_front.cpp). Every option of the run driver must be on the page, and every
// option the page names must be one the program takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = VANTOR_SOURCE_DIR;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text from `start` to the first line that is `end` after it; empty when `start` is missing.
std::string section(const std::string& text, const std::string& start, const std::string& end) {
    const size_t a = text.find(start);
    if (a == std::string::npos) return {};
    const size_t b = text.find(end, a);
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Every quoted "--name" (a trailing "=" of a prefix form dropped).
std::set<std::string> quoted_options(const std::string& code) {
    std::set<std::string> out;
    static const std::regex kQuoted("\"(--[a-z0-9][a-z0-9-]*)=?\"");
    for (std::sregex_iterator it(code.begin(), code.end(), kQuoted), e; it != e; ++it) out.insert((*it)[1]);
    return out;
}

std::set<std::string> run_driver_options() {
    const std::string code = read_file(kSource / "src/driver/run_config.cpp");
    std::set<std::string> out = quoted_options(section(code, "const CliOption kCliOptions[] = {", "\n};"));
    for (const std::string& o : quoted_options(section(code, "bool parse_command_line(", "\n}\n"))) out.insert(o);
    return out;
}

std::set<std::string> launcher_switches() {
    return quoted_options(read_file(kSource / "src/driver/launcher_front.cpp"));
}

// Every option the page names in backticks: `--name`, `--name N`, `--name=N`, `--a 0\|1`.
std::set<std::string> page_options(const std::string& page) {
    std::set<std::string> out;
    static const std::regex kCode("`([^`]*)`");
    static const std::regex kOption("(^|[\\s,])(--[a-z0-9][a-z0-9-]*)");
    for (std::sregex_iterator it(page.begin(), page.end(), kCode), e; it != e; ++it) {
        const std::string code = (*it)[1];
        for (std::sregex_iterator o(code.begin(), code.end(), kOption), oe; o != oe; ++o) out.insert((*o)[2]);
    }
    return out;
}

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

TEST(OptionsPage, TheTablesAreRead) {
    // Guards the readers themselves: a moved table would otherwise compare two empty sets.
    const std::set<std::string> driver = run_driver_options();
    EXPECT_TRUE(driver.count("--bios") && driver.count("--frames") && driver.count("--fullscreen") &&
                driver.count("--help") && driver.count("--no-window"))
        << joined(driver);
    EXPECT_GE(driver.size(), 40u) << joined(driver);
    const std::set<std::string> front = launcher_switches();
    EXPECT_TRUE(front.count("--launcher") && front.count("--no-launcher") && front.count("--skip-launcher"))
        << joined(front);
    EXPECT_TRUE(fs::is_regular_file(kSource / "tools/run-options.md"));
}

TEST(OptionsPage, EveryOptionOfTheProgramIsOnThePage) {
    const std::set<std::string> page = page_options(read_file(kSource / "tools/run-options.md"));
    std::set<std::string> missing;
    for (const std::string& o : run_driver_options())
        if (!page.count(o)) missing.insert(o);
    EXPECT_TRUE(missing.empty()) << "options the program takes that tools/run-options.md does not list: "
                                 << joined(missing);
}

TEST(OptionsPage, EveryOptionOnThePageIsTakenByTheProgram) {
    std::set<std::string> known = run_driver_options();
    for (const std::string& o : launcher_switches()) known.insert(o);
    std::set<std::string> unknown;
    for (const std::string& o : page_options(read_file(kSource / "tools/run-options.md")))
        if (!known.count(o)) unknown.insert(o);
    EXPECT_TRUE(unknown.empty()) << "options tools/run-options.md lists that the program does not take: "
                                 << joined(unknown);
}

}  // namespace
