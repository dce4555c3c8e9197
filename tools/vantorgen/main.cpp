// vantorgen: translates a cartridge or BIOS image ahead of time into C++ sources of the
// translated program (routine shards, tables, registration, the static runtime header).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "armv4t/translator/overlay_names.h"
#include "armv4t/translator/program_writer.h"
#include "common/atomic_file.h"

namespace {

// Printed as it stands by --help. The defaults and limits it quotes are set in main, so a change
// to the shard count or the runtime header there has to be repeated here.
const char* kHelp =
    "usage: vantorgen (--rom IMAGE | --bios IMAGE) --config FILE.toml --out DIR\n"
    "                 [--shards N] [--balance] [--runtime-header HEADER] [--overlay-header FILE]\n"
    "\n"
    "Translates the image into the routines, dispatch table, name table and code-copy routines of a\n"
    "translated program. DIR receives <p>_routines_00.cpp .. <p>_routines_<N-1>.cpp, <p>_tables.cpp,\n"
    "<p>_decls.h and vantor_static_runtime.h, where <p> is \"game\" for --rom and \"bios\" for --bios.\n"
    "A file is rewritten only when its content changes. --shards fixes the number of routine files\n"
    "(default 8); the routines are spread over them in address order, an equal number in each, or with\n"
    "--balance about the same length of source in each (shards that take about as long to compile).\n"
    "--runtime-header names the runtime's C header the static header includes (default\n"
    "runtime/runtime_abi.h; an empty value makes the static header declare the interface itself:\n"
    "the runtime's records and entry points in the runtime's own layout, so the sources compile with\n"
    "only DIR on the include path; a unit that includes the runtime's header too includes it first).\n"
    "--overlay-header also writes the overlay runtime header (overlay_runtime_arm.h) to FILE.\n"
    "\n"
    "Seeds: 0x08000000 (ARM, gf_start_vector) for a cartridge, the exception vectors 0x00, 0x08,\n"
    "0x18 and 0x1C (ARM) for a BIOS, then everything the configuration lists. Fall-through ends that\n"
    "nothing else reaches are seeded until nothing new appears.\n"
    "\n"
    "Configuration (TOML; unknown tables and keys are errors; addresses are integers, 0x... allowed):\n"
    "  [[extra_func]]  addr, mode = \"thumb\"|\"arm\" (default thumb), note (ignored)\n"
    "  [[jump_table]]  addr, count, format = \"abs32\" (default) | \"thumb_rel8\" | \"thumb_rel16\",\n"
    "                  stride = 4 (abs32), entries_mode = \"auto\" (bit 0) | \"thumb\" | \"arm\" (abs32),\n"
    "                  base (Thumb offset tables: dispatch instruction address + 4), note\n"
    "                  abs32 cases become routines named gf_autojt_<table>_<NN>.\n"
    "  [[data_range]]  start, end (exclusive), name: bytes that are never code\n"
    "  [[exclude]]     addr, note: no routine starts there\n"
    "  [[alias]]       start, target, length, name: addresses read from the image at target\n"
    "  [[code_copy]]   source, length, mode, note: code the game copies to RAM and runs there;\n"
    "                  translated as code-copy routines of at most 1024 bytes each, cut where\n"
    "                  no loop of the copy spans the cut\n"
    "  [code_range]    start, end (exclusive): the addresses that hold code. When given, the finder\n"
    "                  also follows code pointers it meets in data: pointer tables, tables of\n"
    "                  handlers copied into RAM by a loop, callbacks stored into RAM variables\n";

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. An empty string would pass
// the *end test, since nothing follows the number; end == s catches it because no digit was read.
bool parse_u(const char* s, unsigned* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    if (errno || !end || *end || end == s) return false;
    *out = unsigned(v);
    return true;
}

// Hands back the exit status 1, so that main can print the reason and leave in a single return
// statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "vantorgen: %s\n", message.c_str());
    return 1;
}

// Leaves a file alone when it already holds the content, which keeps its modification time, so a
// build that goes by timestamps does not compile unchanged shards again. True means the file now
// holds the content, whether or not it was written; *written tells the two apart and counts only
// when the result is true.
bool write_if_changed(const std::filesystem::path& path, const std::string& content, bool* written, std::string* error) {
    std::vector<uint8_t> old;
    std::string rerr;
    auto st = vantor::read_file(path, &old, &rerr);
    // A file that exists but cannot be read stops the run. A missing one is normal on the first
    // run and goes on to the write below.
    if (st == vantor::ReadStatus::error) {
        *error = rerr;
        return false;
    }
    // The sizes are compared first, so memcmp never reads past the end of a shorter old file.
    if (st == vantor::ReadStatus::ok && old.size() == content.size() &&
        std::memcmp(old.data(), content.data(), content.size()) == 0) {
        *written = false;
        return true;
    }
    *written = true;
    return vantor::write_file_atomic(path, {reinterpret_cast<const uint8_t*>(content.data()), content.size()}, error);
}

}  // namespace

// Checks the whole command line, reads the image and the configuration, translates in memory and
// only then touches the output folder. A wrong option, a bad configuration or a failed translation
// therefore leaves earlier output as it was.
int main(int argc, char** argv) {
    std::string rom, bios, config, out, overlay_header;
    std::string runtime_header = "runtime/runtime_abi.h";
    unsigned shards = 8;
    bool balance = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves the loop index past it, which
        // works because i is captured by reference. At the end of the list it returns false and
        // leaves the default in place.
        auto value = [&](std::string* dst) {
            if (i + 1 >= argc) return false;
            *dst = argv[++i];
            return true;
        };
        // Answered at once, before the checks for required options, so --help works alone.
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--rom") {
            if (!value(&rom)) return fail("--rom needs a path");
        } else if (a == "--bios") {
            if (!value(&bios)) return fail("--bios needs a path");
        } else if (a == "--config") {
            if (!value(&config)) return fail("--config needs a path");
        } else if (a == "--out") {
            if (!value(&out)) return fail("--out needs a folder");
        } else if (a == "--runtime-header") {
            // An empty value is meaningful here and is passed on as given, whereas an empty --rom,
            // --bios, --config or --out counts as not given.
            if (!value(&runtime_header)) return fail("--runtime-header needs a header name");
        } else if (a == "--overlay-header") {
            if (!value(&overlay_header)) return fail("--overlay-header needs a path");
        } else if (a == "--balance") {
            balance = true;
        } else if (a == "--shards") {
            std::string s;
            // The order matters: the text is parsed only if there was one, and the range is tested
            // only on a parsed number. So abc fails in parse_u, while 0 and 257 fail on the range.
            if (!value(&s) || !parse_u(s.c_str(), &shards) || shards == 0 || shards > 256)
                return fail("--shards needs a number from 1 to 256");
        } else {
            return fail("unknown argument \"" + a + "\" (see --help)");
        }
    }
    // The two are equal when both are empty or both are set, so one test refuses no image as well
    // as two images.
    if (rom.empty() == bios.empty()) return fail("give exactly one of --rom and --bios (see --help)");
    if (config.empty()) return fail("--config is required (see --help)");
    if (out.empty()) return fail("--out is required (see --help)");

    const std::string image_path = rom.empty() ? bios : rom;
    std::vector<uint8_t> image;
    std::string err;
    // The last argument limits the read to 64 << 20 = 67108864 bytes, or 64 MiB; the configuration
    // below gets 16 MiB.
    auto st = vantor::read_file(image_path, &image, &err, 64ull << 20);
    // A missing file gets its own wording; for other failures the reader's text is shown.
    if (st != vantor::ReadStatus::ok)
        return fail("cannot read image " + image_path + ": " + (st == vantor::ReadStatus::missing ? "no such file" : err));
    std::vector<uint8_t> cfg_bytes;
    st = vantor::read_file(config, &cfg_bytes, &err, 16ull << 20);
    if (st != vantor::ReadStatus::ok)
        return fail("cannot read config " + config + ": " + (st == vantor::ReadStatus::missing ? "no such file" : err));
    vantor::translator::TranslatorConfig cfg;
    if (!vantor::translator::parse_translator_config(std::string(cfg_bytes.begin(), cfg_bytes.end()), &cfg, &err))
        return fail(config + ": " + err);

    vantor::translator::ProgramOptions options;
    // Exactly one image path is set by now, so a non-empty bios is enough to tell the two kinds of
    // image apart.
    options.bios = !bios.empty();
    options.shards = shards;
    options.balance_shards = balance;
    options.runtime_header = runtime_header;
    vantor::translator::GeneratedProgram program;
    if (!vantor::translator::translate_program(image.data(), image.size(), cfg, options, &program, &err)) return fail(err);

    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    // The error code is tested and not the return value, because create_directories also returns
    // false when the folder already exists, which is fine here.
    if (ec) return fail("cannot create " + out + ": " + ec.message());
    size_t written = 0;
    // Files are settled one at a time. If one fails, those before it stay written, and a later run
    // with the same result skips them as unchanged.
    for (const auto& f : program.files) {
        bool w = false;
        if (!write_if_changed(std::filesystem::path(out) / f.name, f.content, &w, &err)) return fail(err);
        // The bool adds 1 for a rewritten file and 0 for one left alone.
        written += w;
    }
    // This path is used as given, not placed under the output folder, and the file is not included
    // in files_written.
    if (!overlay_header.empty()) {
        bool w = false;
        if (!write_if_changed(overlay_header, vantor::translator::overlay_runtime_header_text(), &w, &err)) return fail(err);
    }
    // files_written=0 means that each generated file already held the right content.
    std::printf("vantorgen: %s: routines=%zu entries=%zu interior=%zu code_copies=%zu files_written=%zu\n",
                image_path.c_str(), program.routines, program.entries, program.interior, program.code_copies, written);
    return 0;
}
