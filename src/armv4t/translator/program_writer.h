// Ahead-of-time translation of a whole cartridge or BIOS image into a translated program: the
// routines (split over a fixed number of source shards), the dispatch table, the guest name
// table, the code-copy routines with their opcode index, and their registration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "armv4t/translator/code_finder.h"

namespace vantor::translator {

// The translator configuration of one image (a TOML file; see vantorgen --help for the schema).
struct TranslatorConfig {
    struct ExtraFunc {
        uint32_t addr = 0;
        uint8_t mode = 1;
        std::string name;
    };
    struct JumpTable {
        uint32_t addr = 0;
        uint32_t count = 0;
        std::string format = "abs32";      // "abs32", "thumb_rel8", "thumb_rel16"
        std::string entries_mode = "auto";  // abs32: "auto" (bit 0), "thumb", "arm"
        uint32_t base = 0;                  // Thumb offset tables: dispatch address + 4
    };
    // Data ranges and alias ranges are given to the function finder as they are.
    using Range = DataRange;
    using Alias = AliasRange;
    struct CodeCopy {
        uint32_t source = 0;  // guest address of the bytes in the image
        uint32_t length = 0;
        uint8_t mode = 1;
    };
    std::vector<ExtraFunc> extra_funcs;
    std::vector<JumpTable> jump_tables;
    std::vector<Range> data_ranges;
    std::vector<uint32_t> excludes;
    std::vector<Alias> aliases;
    std::vector<CodeCopy> code_copies;
    // [code_range]: the guest addresses [start, end) that hold code; empty when not configured.
    uint32_t code_range_start = 0;
    uint32_t code_range_end = 0;
};

// Parses the configuration text; unknown keys and tables are errors. Messages are ready to print.
bool parse_translator_config(const std::string& text, TranslatorConfig* out, std::string* error);

struct ProgramOptions {
    bool bios = false;            // BIOS family (guest addresses 0..0x3FFF) instead of a cartridge
    unsigned shards = 8;          // number of routine source files, fixed so build outputs are static
    bool balance_shards = false;  // shards of about equal text length instead of equal routine counts
    std::string runtime_header = "runtime/runtime_abi.h";  // empty: the static header declares the interface
};

struct OutputFile {
    std::string name;
    std::string content;
};

struct GeneratedProgram {
    std::vector<OutputFile> files;
    size_t routines = 0;
    size_t entries = 0;
    size_t interior = 0;
    size_t code_copies = 0;
};

// The longest chunk a work-RAM code copy is cut into (bytes): one routine and one record each.
constexpr uint32_t kCopyChunkMax = 1024;

// Output file names for a given shard count (what the build declares as outputs).
std::vector<std::string> program_output_names(bool bios, unsigned shards);

bool translate_program(const uint8_t* image, uint64_t size, const TranslatorConfig& config,
                       const ProgramOptions& options, GeneratedProgram* out, std::string* error);

// Plain rows of the generated tables, for the invariant checker.
struct DispatchRow {
    uint32_t pc = 0;
    uint8_t thumb = 0;
    uint8_t interior = 0;
    uint32_t routine_start = 0;  // owning routine's entry address
    uint32_t routine_end = 0;    // owning routine's highest instruction address + size
};
struct SymbolRow {
    uint32_t pc = 0;
    std::string name;
};
struct CopyRow {
    std::vector<uint8_t> expected;
    std::vector<uint8_t> mask;  // empty: exact compare
    uint8_t thumb = 0;
};
struct IndexRow {
    uint64_t key = 0;
    uint32_t routine = 0;
    uint32_t offset = 0;
};
struct TableModel {
    std::vector<DispatchRow> dispatch;
    std::vector<SymbolRow> symbols;
    std::vector<CopyRow> copies;
    std::vector<IndexRow> index;
    bool bios = false;
};

// The tables of the last translate_program call are also returned in this form.
bool translate_program_tables(const uint8_t* image, uint64_t size, const TranslatorConfig& config,
                              const ProgramOptions& options, GeneratedProgram* out, TableModel* tables,
                              std::string* error);

// Checks ordering, uniqueness, name forms, interior bounds and code-copy keys and masks.
bool check_tables(const TableModel& tables, std::string* error);

}  // namespace vantor::translator
