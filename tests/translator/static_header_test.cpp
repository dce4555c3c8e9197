// The static runtime header that declares the runtime interface itself (vantorgen
// --runtime-header ""): every name of the slot list is declared by both static header variants
// (and reached through the overlay header), its records have the runtime's layout, its
// declarations agree with the runtime's own, and a translated program's outputs compile with
// nothing but that header on the include path.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "armv4t/translator/overlay_names.h"
#include "runtime/runtime_abi.h"
#include "spawn_logged.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor::translator;

// Runs argv (no shell); both output streams go to `log`. True when it exits with status 0.
bool run(const std::vector<std::string>& args, const fs::path& log) {
    // A result of -1, from a program that could not be started or was killed by a signal, counts
    // as failure just like a non-zero exit status.
    return translator_test::spawn_logged(args, log.string()) == 0;
}

// The qualified name matters: an unqualified call would convert the string back to a path, pick
// this same function and recurse without end.
std::string slurp(const fs::path& path) { return translator_test::slurp(path.string()); }

// Replaces any earlier content. The temporary stream is flushed and closed at the end of the
// statement, so a compiler started next reads the whole text. The parent folder has to exist
// already.
void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Gives each test its own scratch folder, into which it writes headers and small units, and a
// compile step whose success or failure is the thing being tested.
class StaticHeader : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("vantor_static_header_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids get reused, and a header left by an earlier run could satisfy an include
        // that should fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // A failed test keeps its folder, so the generated units and compiler logs can be
        // inspected.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    // Syntax check of one C++ unit; `includes` are -I folders.
    bool compiles(const fs::path& unit, const std::vector<std::string>& includes, std::string* log_text,
                  const char* lang = "c++") {
        // Only the exact string "c" selects the C compiler and C11; any other value means C++20.
        // The -Werror flag is needed for C, where a compiler may merely warn about a call to an
        // undeclared function and a missing slot would go unnoticed.
        std::vector<std::string> args = {std::string(lang) == "c" ? "cc" : "c++",
                                         std::string(lang) == "c" ? "-std=c11" : "-std=c++20", "-fsyntax-only",
                                         "-Werror=implicit-function-declaration"};
        for (const auto& i : includes) args.push_back("-I" + i);
        args.push_back(unit.string());
        // The log is named after the unit alone, so compiling the same unit again overwrites it.
        // That is why the text is handed back to the caller at once.
        fs::path log = dir_ / (unit.filename().string() + ".log");
        bool ok = run(args, log);
        *log_text = slurp(log);
        return ok;
    }
    fs::path dir_;
};

// One use of every runtime name in the slot list, written the way emitted text uses it.
std::string slot_uses(const std::string& header) {
    unsigned n = 0;
    const OverlaySlot* s = overlay_slots(&n);
    std::string t = "#include \"" + header + "\"\n";
    for (unsigned i = 0; i < n; ++i) {
        const std::string name = s[i].name;
        // Naming the object in a discarded expression is enough to require its declaration. A slot
        // that is neither Data nor Func adds no text.
        if (s[i].kind == OverlaySlot::Data) {
            t += "void use_" + name + "(void) { (void)(" + name + "); }\n";
        } else if (s[i].kind == OverlaySlot::Func) {
            // Both strings carry their own parentheses: params is a typed parameter list, args the
            // matching call arguments. They are copied so that one slot can be overridden below
            // without touching the list.
            std::string params = s[i].params, args = s[i].args;
            // The emitted text passes the data address too; the header forwards the other three.
            if (name == "runtime_prefetch_adjust") {
                params = "(int cycles, uint32_t address, uint32_t pc, int thumb)";
                args = "(cycles, address, pc, thumb)";
            }
            // For the overridden slot this gives "void use_runtime_prefetch_adjust(int cycles,
            // uint32_t address, uint32_t pc, int thumb) { (void)runtime_prefetch_adjust(cycles,
            // address, pc, thumb); }". The cast to void accepts functions with and without a
            // result.
            t += "void use_" + name + params + " { (void)" + name + args + "; }\n";
        }
    }
    return t;
}

TEST_F(StaticHeader, EverySlotNameIsDeclaredByBothStaticHeadersAndTheOverlayHeader) {
    unsigned n = 0;
    overlay_slots(&n);
    // Pins the length of the slot list, so adding or removing a slot means updating this number.
    // It also keeps an empty list from passing with nothing checked.
    ASSERT_EQ(n, 90u);
    put(dir_ / "overlay_runtime_arm.h", overlay_runtime_header_text());
    fs::create_directories(dir_ / "with_runtime");
    fs::create_directories(dir_ / "standalone");
    // Both variants share one file name and therefore need separate folders. The unit that
    // includes them lies in the parent folder, which has no file of that name, so the -I folder
    // decides which variant is read.
    put(dir_ / "with_runtime" / "vantor_static_runtime.h", static_runtime_header_text("runtime/runtime_abi.h"));
    put(dir_ / "standalone" / "vantor_static_runtime.h", static_runtime_header_text(""));
    put(dir_ / "uses_static.cpp", slot_uses("vantor_static_runtime.h"));
    put(dir_ / "uses_overlay.c", slot_uses("overlay_runtime_arm.h"));
    std::string log;
    const std::string src = std::string(VANTOR_SOURCE_DIR) + "/src";
    // This variant includes the runtime's header and so needs the source folder as well; the
    // standalone one below must do without it.
    EXPECT_TRUE(compiles(dir_ / "uses_static.cpp", {(dir_ / "with_runtime").string(), src}, &log)) << log;
    EXPECT_TRUE(compiles(dir_ / "uses_static.cpp", {(dir_ / "standalone").string()}, &log)) << log;
    EXPECT_TRUE(compiles(dir_ / "uses_overlay.c", {dir_.string()}, &log, "c")) << log;
    // The check itself sees a name that no header declares.
    put(dir_ / "unknown.cpp", slot_uses("vantor_static_runtime.h") + "void use_unknown(void) { runtime_no_such_entry(1u); }\n");
    EXPECT_FALSE(compiles(dir_ / "unknown.cpp", {(dir_ / "standalone").string()}, &log));
    // A compile can fail for other reasons, such as a header that was not found; the name in the
    // log ties the failure to the undeclared call.
    EXPECT_NE(log.find("runtime_no_such_entry"), std::string::npos) << log;
}

// A field's place and size as this test binary sees them through the runtime's header, with the
// names as text for pasting into generated assertions.
struct FieldLayout {
    const char* record;
    const char* field;
    size_t offset;
    size_t size;
};
// The operand of sizeof is not evaluated, so the null pointer is never dereferenced.
#define VANTOR_FIELD(T, f) {#T, #f, offsetof(T, f), sizeof(((T*)nullptr)->f)}

// Measures the records in this binary, writes the numbers into static assertions and lets a
// separate compile check them against the generated header. Both definitions could not be compared
// directly in one unit, since they use the same names.
TEST_F(StaticHeader, RecordsHaveTheRuntimeLayoutAndDeclarationsAgreeWithTheRuntime) {
    // Kept by hand: a field added to a record needs an entry here to have its offset and size
    // compared.
    const FieldLayout fields[] = {
        VANTOR_FIELD(RuntimeCpuState, R),           VANTOR_FIELD(RuntimeCpuState, cpsr),
        VANTOR_FIELD(RuntimeCpuState, r13_bank),    VANTOR_FIELD(RuntimeCpuState, r14_usr),
        VANTOR_FIELD(RuntimeCpuState, r14_bank),    VANTOR_FIELD(RuntimeCpuState, spsr),
        VANTOR_FIELD(RuntimeCpuState, r8_r12_usr),  VANTOR_FIELD(RuntimeCpuState, r8_r12_fiq),
        VANTOR_FIELD(RuntimeWaitTables, n16),       VANTOR_FIELD(RuntimeWaitTables, s16),
        VANTOR_FIELD(RuntimeWaitTables, n32),       VANTOR_FIELD(RuntimeWaitTables, s32),
        VANTOR_FIELD(RuntimeWaitTables, prefetch_enabled), VANTOR_FIELD(RuntimeWaitTables, prefetch_head),
        VANTOR_FIELD(DispatchEntry, pc),            VANTOR_FIELD(DispatchEntry, thumb),
        VANTOR_FIELD(DispatchEntry, interior),      VANTOR_FIELD(DispatchEntry, padding),
        VANTOR_FIELD(DispatchEntry, host),          VANTOR_FIELD(GuestSymbol, pc),
        VANTOR_FIELD(GuestSymbol, name),            VANTOR_FIELD(CodeCopyRoutine, expected),
        VANTOR_FIELD(CodeCopyRoutine, length),      VANTOR_FIELD(CodeCopyRoutine, thumb),
        VANTOR_FIELD(CodeCopyRoutine, ram_entry),   VANTOR_FIELD(CodeCopyRoutine, rom_entry),
        VANTOR_FIELD(CodeCopyRoutine, mask),        VANTOR_FIELD(CodeCopyIndexEntry, key),
        VANTOR_FIELD(CodeCopyIndexEntry, routine),  VANTOR_FIELD(CodeCopyIndexEntry, offset),
        VANTOR_FIELD(NativeProgramTables, table),   VANTOR_FIELD(NativeProgramTables, table_count),
        VANTOR_FIELD(NativeProgramTables, routines), VANTOR_FIELD(NativeProgramTables, routine_count),
        VANTOR_FIELD(NativeProgramTables, index),   VANTOR_FIELD(NativeProgramTables, index_count),
        VANTOR_FIELD(RuntimeCallReturnStack, entries), VANTOR_FIELD(RuntimeCallReturnStack, count),
        VANTOR_FIELD(RuntimeCallReturnStack, floor), VANTOR_FIELD(RuntimeCallReturnStack, low_water),
        VANTOR_FIELD(RuntimeCallReturnStack, evictions), VANTOR_FIELD(RuntimeCallReturnStack, present),
    };
    const std::pair<const char*, size_t> records[] = {
        {"RuntimeCpuState", sizeof(RuntimeCpuState)},       {"RuntimeWaitTables", sizeof(RuntimeWaitTables)},
        {"DispatchEntry", sizeof(DispatchEntry)},           {"GuestSymbol", sizeof(GuestSymbol)},
        {"CodeCopyRoutine", sizeof(CodeCopyRoutine)},       {"CodeCopyIndexEntry", sizeof(CodeCopyIndexEntry)},
        {"NativeProgramTables", sizeof(NativeProgramTables)}, {"RuntimeCallReturnStack", sizeof(RuntimeCallReturnStack)},
    };
    // The generated assertions only compare two headers with each other; this fixed number also
    // notices both changing together.
    EXPECT_EQ(sizeof(DispatchEntry), 16u);
    put(dir_ / "vantor_static_runtime.h", static_runtime_header_text(""));
    std::string t = "#include \"vantor_static_runtime.h\"\n#include <stddef.h>\n";
    // With the size above, one line reads: static_assert(sizeof(DispatchEntry) == 16, "size of
    // DispatchEntry");
    for (const auto& [name, size] : records)
        t += "static_assert(sizeof(" + std::string(name) + ") == " + std::to_string(size) + ", \"size of " + name + "\");\n";
    for (const auto& f : fields) {
        std::string ref = std::string(f.record) + ", " + f.field;
        t += "static_assert(offsetof(" + ref + ") == " + std::to_string(f.offset) + ", \"offset of " + f.record + "." +
             f.field + "\");\n";
        // Offsets alone can miss a narrowed field, because padding may keep its neighbours in
        // place.
        t += "static_assert(sizeof(((" + std::string(f.record) + "*)nullptr)->" + f.field + ") == " + std::to_string(f.size) +
             ", \"size of " + f.record + "." + f.field + "\");\n";
    }
    put(dir_ / "layout.cpp", t);
    std::string log;
    EXPECT_TRUE(compiles(dir_ / "layout.cpp", {dir_.string()}, &log)) << log;
    // The records an overlay reads in place have the runtime's layout in the overlay header too.
    put(dir_ / "overlay_runtime_arm.h", overlay_runtime_header_text());
    std::string o = "#include \"overlay_runtime_arm.h\"\n#include <stddef.h>\n";
    for (const auto& f : fields) {
        const std::string r = f.record;
        // The other records are left out of the C unit, which checks offsets for these two and the
        // total size of RuntimeCallReturnStack. The _Static_assert spelling is the C11 keyword and
        // needs no further header.
        if (r != "RuntimeWaitTables" && r != "RuntimeCallReturnStack") continue;
        o += "_Static_assert(offsetof(" + r + ", " + f.field + ") == " + std::to_string(f.offset) + ", \"offset of " + r +
             "." + f.field + "\");\n";
    }
    o += "_Static_assert(sizeof(RuntimeCallReturnStack) == " + std::to_string(sizeof(RuntimeCallReturnStack)) +
         ", \"size of RuntimeCallReturnStack\");\n";
    put(dir_ / "overlay_layout.c", o);
    EXPECT_TRUE(compiles(dir_ / "overlay_layout.c", {dir_.string()}, &log, "c")) << log;

    // After the runtime's own header (its out-of-line entry points), every declaration of the
    // standalone header is a redeclaration: a differing type or parameter list does not compile.
    const std::string both = "#define VANTOR_RUNTIME_ENTRY_POINTS_OUT_OF_LINE 1\n#include \"runtime/runtime_abi.h\"\n"
                             "#include \"vantor_static_runtime.h\"\n";
    put(dir_ / "agree.cpp", both);
    const std::string src = std::string(VANTOR_SOURCE_DIR) + "/src";
    EXPECT_TRUE(compiles(dir_ / "agree.cpp", {dir_.string(), src}, &log)) << log;
    // With its inline entry points too (a program entry that includes both).
    put(dir_ / "agree_inline.cpp", "#include \"runtime/runtime_abi.h\"\n#include \"vantor_static_runtime.h\"\n");
    EXPECT_TRUE(compiles(dir_ / "agree_inline.cpp", {dir_.string(), src}, &log)) << log;
    // And the check catches a declaration that drifted from the runtime's.
    std::string drifted = static_runtime_header_text("");
    const std::string decl = "extern uint64_t g_runtime_clock;";
    // Stops here if the header no longer contains this exact text; replacing at npos would throw.
    ASSERT_NE(drifted.find(decl), std::string::npos);
    drifted.replace(drifted.find(decl), decl.size(), "extern uint32_t g_runtime_clock;");
    fs::create_directories(dir_ / "drifted");
    put(dir_ / "drifted" / "vantor_static_runtime.h", drifted);
    // The unit is written beside the altered header because a quoted include searches the
    // including file's own folder first. From the parent folder it would find the correct header
    // and compile.
    put(dir_ / "drifted" / "agree.cpp", both);
    EXPECT_FALSE(compiles(dir_ / "drifted" / "agree.cpp", {(dir_ / "drifted").string(), src}, &log));
    // GCC's wording for a redeclaration with another type, which tells this failure from, say, a
    // missing include.
    EXPECT_NE(log.find("conflicting declaration"), std::string::npos) << log;
}

#ifdef VANTOR_VANTORGEN
// Runs the real generator on each fixture, then compiles every .cpp it wrote with the output
// folder as the sole -I folder.
TEST_F(StaticHeader, TranslatedOutputsCompileWithOnlyTheStandaloneHeader) {
    struct Case {
        const char* flag;
        const char* image;
        const char* config;
    };
    const Case cases[] = {
        {"--rom", "codecopy.gba", "fixtures/codecopy.toml"},  // routines, code copies, names, registration
        {"--bios", "jumptable.gba", "empty.toml"},            // a BIOS family: its dispatch table only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " " + c.image);
        // Adding 2 skips the leading dashes, so "--rom" writes to "rom_out" and "--bios" to
        // "bios_out".
        const fs::path out = dir_ / (std::string(c.flag + 2) + "_out");
        const std::vector<std::string> args = {VANTOR_VANTORGEN, c.flag, std::string(VANTOR_FIXTURE_DIR) + "/" + c.image,
                                               "--config", std::string(VANTOR_SOURCE_DIR) + "/tests/translator/" + c.config,
                                               "--out", out.string(), "--shards", "2", "--runtime-header", ""};
        // A failed run ends the whole test, so later cases are not tried. The log is overwritten
        // by each case.
        ASSERT_TRUE(run(args, dir_ / "vantorgen.log")) << slurp(dir_ / "vantorgen.log");
        const std::string header = slurp(out / "vantor_static_runtime.h");
        EXPECT_EQ(header.find("#include \"runtime/"), std::string::npos);
        // Ties the file on disk to the function the other tests examine, so their results hold for
        // the generator's output too.
        EXPECT_EQ(header, static_runtime_header_text(""));
        unsigned units = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".cpp") continue;
            ++units;
            std::string log;
            EXPECT_TRUE(compiles(e.path(), {out.string()}, &log)) << e.path() << "\n" << log;
        }
        // Without this count the loop would pass on a folder holding no .cpp files. It follows
        // from "--shards 2" above and changes with it.
        EXPECT_EQ(units, 3u);  // two routine shards and the tables
    }
}
#endif

}  // namespace
