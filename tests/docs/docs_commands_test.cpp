// Every command in a fenced block of README.md, docs/*.md and bench/README.md whose line starts
// with `build/bin/` or `tools/` runs against this build and ends with exit code 0, unless the line
// right before the block is `<!-- not run: REASON -->`. A run of the game program must be bounded
// by `--frames` or `--steps` (or only ask for `--help`). The commands run headless, without a
// shell, in a scratch folder holding `build` (this build's folders, with a fresh `out`) and
// `tools`; a line ending in a backslash continues on the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = VANTOR_SOURCE_DIR;
const fs::path kBuild = VANTOR_BINARY_DIR;
constexpr int kCommandSeconds = 120;

struct Command {
    std::string page;
    int line = 0;  // 1-based, the command's first line
    std::string text;
};

struct Block {
    int line = 0;
    bool not_run = false;
    std::vector<std::pair<int, std::string>> lines;
};

std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The fenced blocks of a Markdown page, each with whether the line before it says "not run".
std::vector<Block> fenced_blocks(const std::vector<std::string>& lines) {
    std::vector<Block> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!starts_with(trimmed(lines[i]), "```")) continue;
        Block b;
        b.line = int(i) + 1;
        b.not_run = i > 0 && starts_with(trimmed(lines[i - 1]), "<!-- not run:");
        for (++i; i < lines.size() && !starts_with(trimmed(lines[i]), "```"); ++i)
            b.lines.emplace_back(int(i) + 1, lines[i]);
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<Command> commands_of(const fs::path& page) {
    std::vector<Command> out;
    const std::string name = fs::relative(page, kSource).string();
    for (const Block& b : fenced_blocks(read_lines(page))) {
        if (b.not_run) continue;
        for (size_t k = 0; k < b.lines.size(); ++k) {
            const std::string first = trimmed(b.lines[k].second);
            if (!starts_with(first, "build/bin/") && !starts_with(first, "tools/")) continue;
            Command c{name, b.lines[k].first, first};
            while (!c.text.empty() && c.text.back() == '\\' && k + 1 < b.lines.size()) {
                c.text.pop_back();
                c.text += " " + trimmed(b.lines[++k].second);
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

// Words as a shell splits a plain command: blanks separate, quotes group. Anything a shell would
// do beyond that (a pipe, a redirection, a variable) is refused, so a block's command is exactly
// what is run here.
bool split_words(const std::string& text, std::vector<std::string>* words, std::string* why) {
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'' || c == '"') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string::npos) return *why = "an unclosed quote", false;
            word += text.substr(i + 1, close - i - 1);
            in_word = true;
            i = close;
        } else if (std::string("|&;<>$`#*?()").find(c) != std::string::npos) {
            return *why = std::string("a shell character '") + c + "'", false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words->push_back(word);
    return true;
}

bool bounded(const std::vector<std::string>& words) {
    if (words.empty() || fs::path(words[0]).filename() != "QuillmoorCorvane") return true;
    const auto has = [&](const char* w) { return std::find(words.begin(), words.end(), w) != words.end(); };
    return has("--frames") || has("--steps") || (words.size() == 2 && (has("--help") || has("-h")));
}

// A scratch folder that looks like the top of the checkout to the commands: `build` holds this
// build's folders (linked) and an empty `out`, `tools` links the sources' tools.
void lay_out(const fs::path& dir) {
    fs::create_directories(dir / "build" / "out");
    for (const fs::directory_entry& e : fs::directory_iterator(kBuild))
        if (e.path().filename() != "out") fs::create_directory_symlink(e.path(), dir / "build" / e.path().filename());
    fs::create_directory_symlink(kSource / "tools", dir / "tools");
}

std::vector<fs::path> pages() {
    std::vector<fs::path> out = {kSource / "README.md", kSource / "bench" / "README.md"};
    std::vector<fs::path> docs;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kSource / "docs", ec))
        if (e.path().extension() == ".md") docs.push_back(e.path());
    std::sort(docs.begin(), docs.end());
    out.insert(out.end(), docs.begin(), docs.end());
    return out;
}

class DocsCommands : public testing::TestWithParam<fs::path> {};

TEST_P(DocsCommands, RunAsWritten) {
    ASSERT_TRUE(fs::is_regular_file(GetParam())) << GetParam();
    const std::vector<Command> commands = commands_of(GetParam());
    vantor::test::TempDir dir("vantor_docs_");
    lay_out(dir.path);
    const std::vector<std::string> env =
        vantor::test::environment_with({"DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER"});
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        SCOPED_TRACE(c.page + ":" + std::to_string(c.line) + ": " + c.text);
        std::vector<std::string> words;
        std::string why;
        ASSERT_TRUE(split_words(c.text, &words, &why)) << "not a plain command: " << why;
        ASSERT_TRUE(bounded(words)) << "a run of the game program without --frames or --steps";
        const fs::path log = dir.path / ("command_" + std::to_string(i) + ".log");
        vantor::test::Spawn s(words, env, dir.path, log, log);
        s.program = dir.path / words[0];
        const vantor::test::ExitStatus e = vantor::test::wait_exit_status(vantor::test::spawn(s), kCommandSeconds);
        EXPECT_TRUE(e.started) << "could not be started";
        EXPECT_FALSE(e.timed_out) << "still running after " << kCommandSeconds << " s";
        EXPECT_EQ(e.code, 0) << "its output:\n" << vantor::test::slurp(log);
    }
}

std::string page_name(const testing::TestParamInfo<fs::path>& info) {
    std::string n = fs::relative(info.param, kSource).string();
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocsCommands, testing::ValuesIn(pages()), page_name);

// The reader itself, on a page of known shape: what runs and what the marker keeps out.
TEST(DocsCommandsReader, FindsRunLinesAndHonoursTheMarker) {
    vantor::test::TempDir dir("vantor_docs_reader_");
    vantor::test::spit(dir.path / "page.md",
                       "text\n```\nbuild/bin/QuillmoorCorvane --help\n# a comment\n  tools/x.sh a \\\n    b\n```\n"
                       "<!-- not run: needs a window -->\n```\nbuild/bin/QuillmoorCorvane --window\n```\n"
                       "    build/bin/indented-is-not-fenced\n");
    const std::vector<Command> got = commands_of(dir.path / "page.md");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "build/bin/QuillmoorCorvane --help");
    EXPECT_EQ(got[0].line, 3);
    EXPECT_EQ(got[1].text, "tools/x.sh a  b");
    std::vector<std::string> words;
    std::string why;
    EXPECT_TRUE(split_words("a 'b c' \"d\"", &words, &why));
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b c", "d"}));
    EXPECT_FALSE(split_words("a | b", &words, &why));
    EXPECT_FALSE(bounded({"build/bin/QuillmoorCorvane", "--no-window"}));
    EXPECT_TRUE(bounded({"build/bin/QuillmoorCorvane", "--no-window", "--frames", "5"}));
}

}  // namespace
