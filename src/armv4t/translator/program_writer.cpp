// Ahead-of-time translated programs: discovery over a whole image, routine shards and tables.
#include "armv4t/translator/program_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "armv4t/translator/code_finder.h"
#include "armv4t/translator/emitter.h"
#include "armv4t/translator/op_kinds.h"
#include "armv4t/translator/op_kinds.h"
#include "armv4t/translator/overlay_names.h"

namespace vantor::translator {

// ---------------------------------------------------------------- configuration

namespace {

std::string where(const toml::node& n) {
    const auto& s = n.source();
    return "line " + std::to_string(s.begin.line);
}

bool get_u32(const toml::table& t, const char* key, bool required, uint32_t* out, std::string* err,
             const std::string& ctx) {
    const toml::node* n = t.get(key);
    if (!n) {
        if (required) *err = ctx + ": missing key \"" + key + "\"";
        return !required;
    }
    auto v = n->value<int64_t>();
    if (!v || *v < 0 || *v > 0xFFFFFFFFll) {
        *err = ctx + ": \"" + key + "\" must be an integer from 0 to 0xFFFFFFFF (" + where(*n) + ")";
        return false;
    }
    *out = uint32_t(*v);
    return true;
}

bool get_str(const toml::table& t, const char* key, std::string* out, std::string* err, const std::string& ctx) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    auto v = n->value<std::string>();
    if (!v) {
        *err = ctx + ": \"" + key + "\" must be a string (" + where(*n) + ")";
        return false;
    }
    *out = *v;
    return true;
}

bool get_mode(const toml::table& t, uint8_t* out, std::string* err, const std::string& ctx) {
    std::string m = "thumb";
    if (!get_str(t, "mode", &m, err, ctx)) return false;
    if (m == "thumb") *out = 1;
    else if (m == "arm") *out = 0;
    else {
        *err = ctx + ": mode must be \"thumb\" or \"arm\"";
        return false;
    }
    return true;
}

bool only_keys(const toml::table& t, std::initializer_list<const char*> keys, std::string* err, const std::string& ctx) {
    for (const auto& [k, v] : t) {
        bool ok = false;
        for (const char* a : keys)
            if (k.str() == a) ok = true;
        if (!ok) {
            *err = ctx + ": unknown key \"" + std::string(k.str()) + "\" (" + where(v) + ")";
            return false;
        }
    }
    return true;
}

// Each table of the array of tables `name` through `fn(table, ctx)`; an absent array is empty.
template <typename Fn>
bool each_table(const toml::table& root, const char* name, std::string* err, Fn&& fn) {
    const toml::node* n = root.get(name);
    if (!n) return true;
    const toml::array* arr = n->as_array();
    if (!arr) {
        *err = std::string("config: \"") + name + "\" must be an array of tables ([[" + name + "]])";
        return false;
    }
    size_t i = 0;
    for (const auto& el : *arr) {
        const toml::table* t = el.as_table();
        std::string ctx = std::string("config: [[") + name + "]] #" + std::to_string(++i);
        if (!t) {
            *err = ctx + ": not a table";
            return false;
        }
        if (!fn(*t, ctx)) return false;
    }
    return true;
}

bool known_tables(const toml::table& root, std::string* err) {
    for (const auto& [k, v] : root) {
        std::string key(k.str());
        if (key != "extra_func" && key != "jump_table" && key != "data_range" && key != "exclude" && key != "alias" &&
            key != "code_copy" && key != "code_range") {
            *err = "config: unknown table \"" + key + "\" (" + where(v) + ")";
            return false;
        }
    }
    return true;
}

bool parse_extra_func(const toml::table& t, const std::string& ctx, TranslatorConfig& cfg, std::string* err) {
    TranslatorConfig::ExtraFunc e;
    if (!only_keys(t, {"addr", "mode", "note"}, err, ctx) || !get_u32(t, "addr", true, &e.addr, err, ctx) ||
        !get_mode(t, &e.mode, err, ctx))
        return false;
    std::string note;
    if (!get_str(t, "note", &note, err, ctx)) return false;
    cfg.extra_funcs.push_back(e);
    return true;
}

bool parse_jump_table(const toml::table& t, const std::string& ctx, TranslatorConfig& cfg, std::string* err) {
    TranslatorConfig::JumpTable j;
    uint32_t stride = 4;
    if (!only_keys(t, {"addr", "count", "stride", "format", "entries_mode", "base", "note"}, err, ctx) ||
        !get_u32(t, "addr", true, &j.addr, err, ctx) || !get_u32(t, "count", true, &j.count, err, ctx) ||
        !get_u32(t, "stride", false, &stride, err, ctx) || !get_str(t, "format", &j.format, err, ctx) ||
        !get_str(t, "entries_mode", &j.entries_mode, err, ctx) || !get_u32(t, "base", false, &j.base, err, ctx))
        return false;
    std::string note;
    if (!get_str(t, "note", &note, err, ctx)) return false;
    if (j.format != "abs32" && j.format != "thumb_rel8" && j.format != "thumb_rel16") {
        *err = ctx + ": format must be \"abs32\", \"thumb_rel8\" or \"thumb_rel16\"";
        return false;
    }
    if (j.format == "abs32" && stride != 4) {
        *err = ctx + ": an abs32 table has stride 4";
        return false;
    }
    if (j.entries_mode != "auto" && j.entries_mode != "thumb" && j.entries_mode != "arm") {
        *err = ctx + ": entries_mode must be \"auto\", \"thumb\" or \"arm\"";
        return false;
    }
    if (j.format != "abs32" && !t.get("base")) {
        *err = ctx + ": a Thumb offset table needs \"base\" (the dispatch instruction's address + 4)";
        return false;
    }
    if (j.count == 0 || j.count > 4096) {
        *err = ctx + ": count must be from 1 to 4096";
        return false;
    }
    cfg.jump_tables.push_back(j);
    return true;
}

bool parse_data_range(const toml::table& t, const std::string& ctx, TranslatorConfig& cfg, std::string* err) {
    TranslatorConfig::Range r;
    if (!only_keys(t, {"start", "end", "name"}, err, ctx) || !get_u32(t, "start", true, &r.start, err, ctx) ||
        !get_u32(t, "end", true, &r.end, err, ctx) || !get_str(t, "name", &r.name, err, ctx))
        return false;
    if (r.end <= r.start) {
        *err = ctx + ": end must be above start";
        return false;
    }
    cfg.data_ranges.push_back(r);
    return true;
}

bool parse_exclude(const toml::table& t, const std::string& ctx, TranslatorConfig& cfg, std::string* err) {
    uint32_t a = 0;
    std::string note;
    if (!only_keys(t, {"addr", "note"}, err, ctx) || !get_u32(t, "addr", true, &a, err, ctx) ||
        !get_str(t, "note", &note, err, ctx))
        return false;
    cfg.excludes.push_back(a);
    return true;
}

bool parse_alias(const toml::table& t, const std::string& ctx, TranslatorConfig& cfg, std::string* err) {
    TranslatorConfig::Alias a;
    if (!only_keys(t, {"start", "target", "length", "name"}, err, ctx) ||
        !get_u32(t, "start", true, &a.start, err, ctx) || !get_u32(t, "target", true, &a.target, err, ctx) ||
        !get_u32(t, "length", true, &a.length, err, ctx) || !get_str(t, "name", &a.name, err, ctx))
        return false;
    cfg.aliases.push_back(a);
    return true;
}

bool parse_code_copy(const toml::table& t, const std::string& ctx, TranslatorConfig& cfg, std::string* err) {
    TranslatorConfig::CodeCopy c;
    if (!only_keys(t, {"source", "length", "mode", "note"}, err, ctx) ||
        !get_u32(t, "source", true, &c.source, err, ctx) || !get_u32(t, "length", true, &c.length, err, ctx) ||
        !get_mode(t, &c.mode, err, ctx))
        return false;
    std::string note;
    if (!get_str(t, "note", &note, err, ctx)) return false;
    uint32_t size = c.mode == 1 ? 2 : 4;
    if (c.length == 0 || c.length % size || c.source % size) {
        *err = ctx + ": source and length must be non-zero multiples of the instruction size";
        return false;
    }
    cfg.code_copies.push_back(c);
    return true;
}

// The single table [code_range], when present.
bool parse_code_range(const toml::table& root, TranslatorConfig& cfg, std::string* err) {
    const auto* node = root.get("code_range");
    if (!node) return true;
    const std::string ctx = "config: code_range (" + where(*node) + ")";
    const toml::table* t = node->as_table();
    if (!t) {
        *err = ctx + ": must be a single table [code_range]";
        return false;
    }
    if (!only_keys(*t, {"start", "end"}, err, ctx) || !get_u32(*t, "start", true, &cfg.code_range_start, err, ctx) ||
        !get_u32(*t, "end", true, &cfg.code_range_end, err, ctx))
        return false;
    if (cfg.code_range_end <= cfg.code_range_start) {
        *err = ctx + ": end must be above start";
        return false;
    }
    return true;
}

}  // namespace

bool parse_translator_config(const std::string& text, TranslatorConfig* out, std::string* error) {
    std::string err;
    TranslatorConfig cfg;
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (error) *error = "config: " + std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) + ")";
        return false;
    }
    auto with = [&](bool (*parse)(const toml::table&, const std::string&, TranslatorConfig&, std::string*)) {
        return [&cfg, &err, parse](const toml::table& t, const std::string& ctx) { return parse(t, ctx, cfg, &err); };
    };
    const bool ok = known_tables(root, &err) && each_table(root, "extra_func", &err, with(parse_extra_func)) &&
                    each_table(root, "jump_table", &err, with(parse_jump_table)) &&
                    each_table(root, "data_range", &err, with(parse_data_range)) &&
                    each_table(root, "exclude", &err, with(parse_exclude)) &&
                    each_table(root, "alias", &err, with(parse_alias)) &&
                    each_table(root, "code_copy", &err, with(parse_code_copy)) && parse_code_range(root, cfg, &err);
    if (!ok) {
        if (error) *error = err;
        return false;
    }
    *out = std::move(cfg);
    return true;
}

// ---------------------------------------------------------------- translation

namespace {

struct Routine {
    FoundFunction fn;
    std::string host;
    std::string symbol;  // guest name (cartridge routines)
    bool copy = false;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> mask;
    CopyLayout layout;  // a copy chunk: every copy chunk of the program, and which one it is
};

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string c_bytes(const std::vector<uint8_t>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        char b[24];
        std::snprintf(b, sizeof b, "%s0x%02X", i ? (i % 16 ? ", " : ",\n    ") : "", unsigned(v[i]));
        s += b;
    }
    return s;
}

}  // namespace

std::vector<std::string> program_output_names(bool bios, unsigned shards) {
    std::string p = bios ? "bios" : "game";
    std::vector<std::string> names;
    for (unsigned i = 0; i < shards; ++i) {
        char b[64];
        std::snprintf(b, sizeof b, "%s_routines_%02u.cpp", p.c_str(), i);
        names.push_back(b);
    }
    names.push_back(p + "_tables.cpp");
    names.push_back(p + "_decls.h");
    names.push_back("vantor_static_runtime.h");
    return names;
}

bool translate_program(const uint8_t* image, uint64_t size, const TranslatorConfig& config, const ProgramOptions& options,
                       GeneratedProgram* out, std::string* error) {
    TableModel t;
    return translate_program_tables(image, size, config, options, out, &t, error);
}

namespace {

// The finder with the configuration's aliases, code range, data ranges, exclusions and seeds: the
// reset and exception vectors (BIOS) or the start vector, configured jump tables' entries and
// extra functions.
void configure_finder(CodeFinder& f, const TranslatorConfig& config, bool bios) {
    for (const auto& a : config.aliases) add_alias_range(f, a.start, a.target, a.length, a.name);
    f.code_range_start = config.code_range_start;
    f.code_range_end = config.code_range_end;
    for (const auto& r : config.data_ranges) add_data_range(f, r.start, r.end, r.name.empty() ? "configured data" : r.name);
    for (uint32_t e : config.excludes) exclude_function(f, e, "configured");
    if (bios) {
        for (uint32_t v : {0x00u, 0x08u, 0x18u, 0x1Cu}) finder_add_seed(f, {v, 0, "", 0, 0, 0});
    } else {
        finder_add_seed(f, {0x08000000u, 0, "start_vector", 0, 0, 0});
    }
    for (const auto& j : config.jump_tables) {
        if (j.format == "abs32") {
            add_data_range(f, j.addr, j.addr + 4 * j.count, "configured jump_table");
            for (uint32_t i = 0; i < j.count; ++i) {
                uint32_t a = j.addr + 4 * i;
                if (!readable32(f, a)) break;
                uint32_t w = read_u32(f, a);
                if (w == 0) continue;
                uint8_t m = j.entries_mode == "thumb" ? 1 : j.entries_mode == "arm" ? 0 : uint8_t(w & 1u);
                uint32_t t = m ? (w & ~1u) : (w & ~3u);
                char name[48];
                std::snprintf(name, sizeof name, "autojt_%08X_%02u", j.addr, i);
                finder_add_seed(f, {t, m, name, 0, 0, 0});
            }
        } else {
            add_thumb_relative_jump_table(f, j.addr, j.format == "thumb_rel8" ? 1 : 2, j.count, j.base);
        }
    }
    for (const auto& e : config.extra_funcs) finder_add_seed(f, {e.addr, e.mode, "", 0, 0, 0});
}

// Discovery, then the closure over fall-through ends that nothing else seeds.
void discover(CodeFinder& f, const uint8_t* image, uint64_t size, uint32_t base) {
    const size_t kLimit = size_t(1) << 30;
    finder_run(f, kLimit);
    // Runs until a round seeds nothing new; an end is seeded at most once (one that builds no
    // routine is not tried again), so the rounds are bounded by the image's addresses.
    std::set<uint64_t> tried;
    for (;;) {
        std::set<uint64_t> starts;
        for (const auto& fn : f.found_functions) starts.insert(entry_key(fn.start, fn.mode));
        std::vector<FinderSeed> more;
        for (const auto& fn : f.found_functions) {
            uint32_t s = fn.mode == 1 ? 2 : 4;
            std::vector<CodeRange> rs = fn.ranges;
            rs.push_back({fn.start, fn.end});
            for (const auto& r : rs) {
                if (r.end <= r.start || starts.count(entry_key(r.end, fn.mode))) continue;
                armv4t::DecodedInsn last;
                uint32_t code = r.end - s + (fn.image_start - fn.start);
                if (!decode_guest_insn_at(image, size, base, code, fn.mode == 1, &last)) continue;
                bool leaves = (last.cond == 14 && (last.is_return || last.is_indirect || (last.is_branch && !last.is_call))) ||
                              last.undefined;
                if (leaves || !plausible_code(f, r.end, fn.mode, false)) continue;
                if (tried.insert(entry_key(r.end, fn.mode)).second && starts.insert(entry_key(r.end, fn.mode)).second)
                    more.push_back({r.end, fn.mode, "", 0, 0, 0});
            }
        }
        if (more.empty()) break;
        for (const auto& s : more) finder_add_seed(f, s);
        finder_run(f, kLimit);
    }
}

// The routines found and their host names (and, for a cartridge, their guest symbols).
std::vector<Routine> name_routines(const CodeFinder& f, bool bios) {
    std::vector<Routine> routines;
    std::set<std::string> used;
    for (const auto& fn : f.found_functions) {
        Routine r;
        r.fn = fn;
        std::string guest = fn.name;
        if (!bios) {
            bool standard = guest == "start_vector" ? fn.start == 0x08000000u && fn.mode == 0
                                                    : guest.rfind("autojt_", 0) == 0 ||
                                                          guest == (fn.mode == 1 ? "tfunc_" : "afunc_") + hex8(fn.start);
            if (!standard) guest = (fn.mode == 1 ? "tfunc_" : "afunc_") + hex8(fn.start);
            r.symbol = "gf_" + guest;
        }
        std::string host = (bios ? "bios_" : "gf_") + (bios ? std::string(fn.mode == 1 ? "tfunc_" : "afunc_") + hex8(fn.start) : guest);
        if (!used.insert(host).second) {
            host += std::string("_") + (fn.mode == 1 ? "t" : "a") + hex8(fn.start);
            used.insert(host);
        }
        r.host = host;
        routines.push_back(std::move(r));
    }
    return routines;
}

// One chunk of a code copy: `len` bytes from image address `src`, translated at the nominal RAM
// base; ARM instructions whose immediate is read live are masked in the bytes the runtime checks.
Routine code_copy_chunk(const uint8_t* image, uint64_t size, uint32_t base, uint32_t src, uint32_t len, uint8_t mode) {
    const uint32_t isz = mode == 1 ? 2 : 4;
    Routine r;
    r.copy = true;
    r.fn.start = 0x03000000u;
    r.fn.image_start = src;
    r.fn.mode = mode;
    r.fn.end = 0x03000000u + len;
    for (uint32_t o = isz; o < len; o += isz) r.fn.labels.push_back(0x03000000u + o);
    r.expected.assign(image + (src - base), image + (src - base) + len);
    bool any_mask = false;
    std::vector<uint8_t> mask(len, 0xFF);
    if (mode == 0) {
        for (uint32_t o = 0; o < len; o += 4) {
            armv4t::DecodedInsn d;
            decode_guest_insn_at(image, size, base, src + o, false, &d);
            if (ram_copy_live_immediate(d)) {
                mask[o] = 0x00;
                mask[o + 1] = 0xF0;
                any_mask = true;
            }
        }
    }
    if (any_mask) r.mask = mask;
    return r;
}

// The targets of a code copy's direct branches and calls that lie inside the copy, as image
// addresses: another chunk's branch enters a chunk there through the dispatcher.
std::vector<uint32_t> code_copy_branch_targets(const uint8_t* image, uint64_t size, uint32_t base, uint32_t src,
                                               uint32_t len, uint8_t mode) {
    std::vector<uint32_t> targets;
    const uint32_t isz = mode == 1 ? 2 : 4;
    for (uint32_t o = 0; o + isz <= len; o += isz) {
        armv4t::DecodedInsn d;
        if (!decode_guest_insn_at(image, size, base, src + o, mode == 1, &d) || d.undefined) continue;
        if ((d.op == opk::b || d.op == opk::bl) && d.target >= src && d.target < src + len) targets.push_back(d.target);
    }
    return targets;
}

// Where a code copy is cut into chunks: the chunk lengths, in order. A copy of at most
// kCopyChunkMax bytes is one chunk, calls inside its loops and all (a call's return site checks
// the chunk again when the callee wrote the copy's pages). A longer one is cut as late as the
// limit allows at a place no loop spans (no backward branch of the copy leads from at or after
// the cut to before it), best after an instruction that does not go on to the next (a return, an
// unconditional branch): a loop then runs inside one routine, and control crosses from chunk to
// chunk only between loops. Never between the two halves of a Thumb call.
std::vector<uint32_t> code_copy_chunk_lengths(const uint8_t* image, uint64_t size, uint32_t base, uint32_t src,
                                              uint32_t len, uint8_t mode) {
    const uint32_t isz = mode == 1 ? 2 : 4;
    const uint32_t n = len / isz;
    // Per instruction boundary k (before instruction k): inside a loop; after a flow end; after
    // the first half of a Thumb call.
    std::vector<uint8_t> looped(n + 1, 0), after_end(n + 1, 0), after_call_half(n + 1, 0);
    for (uint32_t i = 0; i < n; ++i) {
        armv4t::DecodedInsn d;
        if (!decode_guest_insn_at(image, size, base, src + i * isz, mode == 1, &d) || d.undefined) continue;
        const bool always = d.cond >= 14;
        if (always && (d.op == opk::b || d.op == opk::bx || (d.writes_pc && !d.link && d.op != opk::bl &&
                                                             d.op != opk::bl_lo && d.op != opk::blx)))
            after_end[i + 1] = 1;
        if (d.op == opk::bl_hi) after_call_half[i + 1] = 1;
        if (d.op == opk::b && d.target >= src && d.target < src + i * isz) {
            for (uint32_t k = (d.target - src) / isz + 1; k <= i; ++k) looped[k] = 1;
        }
    }
    std::vector<uint32_t> lengths;
    const uint32_t most = kCopyChunkMax / isz;
    for (uint32_t s = 0; s < n;) {
        uint32_t cut = n;
        if (n - s > most) {
            cut = 0;
            // Best: no loop spans it and the instruction before it ends its flow; then no loop
            // spans it; then anywhere but inside a Thumb call.
            for (int pass = 0; pass < 3 && cut == 0; ++pass) {
                for (uint32_t k = s + most; k > s && cut == 0; --k) {
                    if (after_call_half[k]) continue;
                    if (pass < 2 && looped[k]) continue;
                    if (pass == 0 && !after_end[k]) continue;
                    cut = k;
                }
            }
            if (cut == 0) cut = s + most;
        }
        lengths.push_back((cut - s) * isz);
        s = cut;
    }
    return lengths;
}

// Code copies: chunks of at most kCopyChunkMax bytes (see code_copy_chunk_lengths), each
// translated at the nominal RAM base.
bool add_code_copies(std::vector<Routine>& routines, const TranslatorConfig& config, const uint8_t* image,
                     uint64_t size, uint32_t base, std::string* error) {
    unsigned copy_no = 0;
    std::vector<CopyChunkRef> chunks;
    for (const auto& c : config.code_copies) {
        if (c.source < base || uint64_t(c.source - base) + c.length > size) {
            if (error) *error = "code copy source 0x" + hex8(c.source) + " lies outside the image";
            return false;
        }
        const std::vector<uint32_t> targets = code_copy_branch_targets(image, size, base, c.source, c.length, c.mode);
        uint32_t off = 0;
        for (uint32_t len : code_copy_chunk_lengths(image, size, base, c.source, c.length, c.mode)) {
            const uint32_t src = c.source + off;
            off += len;
            Routine r = code_copy_chunk(image, size, base, src, len, c.mode);
            for (uint32_t t : targets)
                if (t > src && t < src + len) r.fn.run_heads.push_back(0x03000000u + (t - src));
            char name[32];
            std::snprintf(name, sizeof name, "gf_copy_%04u", copy_no);
            r.host = name;
            chunks.push_back({src, len, copy_no++, name});
            routines.push_back(std::move(r));
        }
    }
    // Every chunk knows them all: its exits to the others enter them directly where the chunk
    // there stands checked at the place the image's layout puts it (within one copy always; between
    // copies when they are copied as they lie in the image).
    for (uint32_t i = 0; i < chunks.size(); ++i) {
        Routine& r = routines[routines.size() - chunks.size() + i];
        r.layout.chunks = chunks;
        r.layout.self = i;
    }
    return true;
}

// The routine bodies, spread over the shards in order: an equal number of routines in each, or
// (balanced) about the same length of text in each, since a shard's compile time follows its length.
std::vector<std::string> emit_shards(const std::vector<Routine>& routines, const KnownFunctions& known,
                                     const uint8_t* image, uint64_t size, uint32_t base, bool bios, unsigned shards,
                                     bool balanced) {
    std::vector<std::string> bodies;
    bodies.reserve(routines.size());
    size_t total = 0;
    for (const Routine& r : routines) {
        std::string body = emit_function_c(r.fn, image, size, base, known, nullptr, nullptr, r.copy, false,
                                           r.copy ? &r.layout : nullptr, true);
        bodies.push_back("extern \"C\" void " + r.host + "(void) {\n" + body + "}\n\n");
        total += bodies.back().size();
    }
    std::vector<std::string> shard_text(shards);
    const std::string prefix = bios ? "bios" : "game";
    for (auto& s : shard_text) s = "// Generated by vantorgen. Do not edit.\n#include \"" + prefix + "_decls.h\"\n\n";
    size_t per = (routines.size() + shards - 1) / std::max<size_t>(1, shards);
    if (per == 0) per = 1;
    size_t before = 0;
    for (size_t i = 0; i < routines.size(); ++i) {
        // Balanced: the shard that holds the middle of the routine's text.
        const size_t shard = balanced ? (before + bodies[i].size() / 2) * shards / std::max<size_t>(1, total) : i / per;
        before += bodies[i].size();
        shard_text[std::min<size_t>(shard, shards - 1)] += bodies[i];
    }
    return shard_text;
}

// The dispatch rows (entries and interior labels), guest symbols and code-copy index.
TableModel table_model(const std::vector<Routine>& routines, const std::vector<const Routine*>& copies, bool bios) {
    TableModel model;
    model.bios = bios;
    for (const auto& r : routines) {
        if (r.copy) continue;
        uint32_t isz = r.fn.mode == 1 ? 2 : 4;
        uint32_t hi = r.fn.start + isz;
        for (uint32_t l : r.fn.labels) hi = std::max(hi, l + isz);
        model.dispatch.push_back({r.fn.start, r.fn.mode, 0, r.fn.start, hi});
        for (uint32_t l : r.fn.labels) model.dispatch.push_back({l, r.fn.mode, 1, r.fn.start, hi});
        if (!bios) model.symbols.push_back({r.fn.start, r.symbol});
    }
    std::stable_sort(model.dispatch.begin(), model.dispatch.end(), [](const DispatchRow& a, const DispatchRow& b) {
        if (a.pc != b.pc) return a.pc < b.pc;
        if (a.thumb != b.thumb) return a.thumb < b.thumb;
        if (a.interior != b.interior) return a.interior < b.interior;
        return a.routine_start < b.routine_start;
    });
    std::stable_sort(model.symbols.begin(), model.symbols.end(),
                     [](const SymbolRow& a, const SymbolRow& b) { return a.pc < b.pc; });
    model.symbols.erase(std::unique(model.symbols.begin(), model.symbols.end(),
                                    [](const SymbolRow& a, const SymbolRow& b) { return a.pc == b.pc; }),
                        model.symbols.end());
    for (uint32_t i = 0; i < copies.size(); ++i) {
        const Routine& r = *copies[i];
        model.copies.push_back({r.expected, r.mask, r.fn.mode});
        uint32_t isz = r.fn.mode == 1 ? 2 : 4;
        for (uint32_t o = 0; o < r.expected.size(); o += isz) {
            uint32_t op = r.expected[o] | uint32_t(r.expected[o + 1]) << 8;
            if (isz == 4) op |= uint32_t(r.expected[o + 2]) << 16 | uint32_t(r.expected[o + 3]) << 24;
            bool masked = !r.mask.empty() && r.mask[o] == 0x00;
            uint64_t key = masked ? (uint64_t(op & 0xFFFFF000u) << 1) : ((uint64_t(op) << 1) | r.fn.mode);
            model.index.push_back({key, i, o});
        }
    }
    std::stable_sort(model.index.begin(), model.index.end(), [](const IndexRow& a, const IndexRow& b) { return a.key < b.key; });

    return model;
}

// The tables source: dispatch table and, for a cartridge, symbols, code copies, their index and
// the registration at start-up.
std::string tables_source(const TableModel& model, const std::vector<Routine>& routines,
                          const std::vector<const Routine*>& copies, bool bios) {
    const std::string prefix = bios ? "bios" : "game";
    std::map<std::pair<uint32_t, uint8_t>, std::string> host_of;
    for (const auto& r : routines)
        if (!r.copy) host_of[{r.fn.start, r.fn.mode}] = r.host;
    std::string tt = "// Generated by vantorgen. Do not edit.\n#include \"" + prefix + "_decls.h\"\n\n";
    const char* table = bios ? "g_bios_dispatch_table" : "g_dispatch_table";
    tt += std::string("extern \"C\" const DispatchEntry ") + table + "[] = {\n";
    for (const auto& d : model.dispatch)
        append_format(tt, "    {0x%08Xu, %u, %u, 0, %s},\n", d.pc, unsigned(d.thumb), unsigned(d.interior),
                      host_of[{d.routine_start, d.thumb}].c_str());
    if (model.dispatch.empty()) tt += "    {0xFFFFFFFFu, 0, 0, 0, 0},\n";
    tt += "};\n";
    append_format(tt, "extern \"C\" const uint64_t %s_count = %zuu;\n\n", table, model.dispatch.size());
    if (!bios) {
        tt += "extern \"C\" const GuestSymbol g_guest_symbols[] = {\n";
        for (const auto& s : model.symbols) append_format(tt, "    {0x%08Xu, \"%s\"},\n", s.pc, s.name.c_str());
        if (model.symbols.empty()) tt += "    {0, 0},\n";
        tt += "};\n";
        append_format(tt, "extern \"C\" const uint32_t g_guest_symbol_count = %zuu;\n\n", model.symbols.size());
        for (uint32_t i = 0; i < copies.size(); ++i) {
            append_format(tt, "static const uint8_t k_copy_bytes_%u[] = {\n    %s\n};\n", i, c_bytes(copies[i]->expected).c_str());
            if (!copies[i]->mask.empty())
                append_format(tt, "static const uint8_t k_copy_mask_%u[] = {\n    %s\n};\n", i, c_bytes(copies[i]->mask).c_str());
        }
        tt += "extern \"C\" const CodeCopyRoutine g_code_copy_routines[] = {\n";
        for (uint32_t i = 0; i < copies.size(); ++i) {
            std::string mask = copies[i]->mask.empty() ? "0" : "k_copy_mask_" + std::to_string(i);
            append_format(tt, "    {k_copy_bytes_%u, %zuu, %u, %s, 0, %s},\n", i, copies[i]->expected.size(),
                          unsigned(copies[i]->fn.mode), copies[i]->host.c_str(), mask.c_str());
        }
        if (copies.empty()) tt += "    {0, 0, 0, 0, 0, 0},\n";
        tt += "};\n";
        append_format(tt, "extern \"C\" const uint32_t g_code_copy_routine_count = %zuu;\n", copies.size());
        tt += "extern \"C\" const CodeCopyIndexEntry g_code_copy_index[] = {\n";
        for (const auto& e : model.index) append_format(tt, "    {0x%llXull, %uu, %uu},\n", (unsigned long long)e.key, e.routine, e.offset);
        if (model.index.empty()) tt += "    {0, 0, 0},\n";
        tt += "};\n";
        append_format(tt, "extern \"C\" const uint32_t g_code_copy_index_count = %zuu;\n\n", model.index.size());
        tt +=
            "// Registration at start-up. The runtime keeps the registered sets in constant-initialised\n"
            "// storage, so these constructors are correct in any order relative to other initialisers.\n"
            "extern \"C\" __attribute__((constructor)) void register_guest_name_table(void) {\n"
            "    runtime_set_code_symbols(g_guest_symbols, g_guest_symbol_count);\n}\n"
            "extern \"C\" __attribute__((constructor)) void register_generated_tables(void) {\n"
            "    runtime_register_code_copies(g_code_copy_routines, g_code_copy_routine_count, g_code_copy_index,\n"
            "                                 g_code_copy_index_count);\n}\n";
    }

    return tt;
}

std::string declarations_source(const std::vector<Routine>& routines, bool bios) {
    std::string decls = "// Generated by vantorgen. Do not edit.\n#pragma once\n#include \"vantor_static_runtime.h\"\n\n";
    decls += insn_enter_definitions_text();
    for (const auto& r : routines) decls += "extern \"C\" void " + r.host + "(void);\n";
    if (!bios) {
        decls += "extern \"C\" const GuestSymbol g_guest_symbols[];\nextern \"C\" const uint32_t g_guest_symbol_count;\n";
        decls += "extern \"C\" const CodeCopyRoutine g_code_copy_routines[];\nextern \"C\" const uint32_t g_code_copy_routine_count;\n";
        decls += "extern \"C\" const CodeCopyIndexEntry g_code_copy_index[];\nextern \"C\" const uint32_t g_code_copy_index_count;\n";
    }

    return decls;
}

}  // namespace

bool translate_program_tables(const uint8_t* image, uint64_t size, const TranslatorConfig& config,
                              const ProgramOptions& options, GeneratedProgram* out, TableModel* tables, std::string* error) {
    const bool bios = options.bios;
    const uint32_t base = bios ? 0u : 0x08000000u;
    if (options.shards == 0 || options.shards > 256) {
        if (error) *error = "shard count must be from 1 to 256";
        return false;
    }
    if (!image || size == 0 || (bios && size > 0x4000u) || (!bios && size > 0x02000000u)) {
        if (error) *error = bios ? "BIOS image must hold 1 to 16384 bytes" : "cartridge image must hold 1 byte to 32 MB";
        return false;
    }
    CodeFinder f(image, size, base);
    configure_finder(f, config, bios);
    discover(f, image, size, base);
    std::vector<Routine> routines = name_routines(f, bios);
    KnownFunctions known;
    for (const auto& r : routines) known[entry_key(r.fn.start, r.fn.mode)] = r.host;
    if (!bios && !add_code_copies(routines, config, image, size, base, error)) return false;

    const unsigned shards = options.shards;
    std::vector<std::string> shard_text = emit_shards(routines, known, image, size, base, bios, shards, options.balance_shards);
    std::vector<const Routine*> copies;
    for (const auto& r : routines)
        if (r.copy) copies.push_back(&r);
    TableModel model = table_model(routines, copies, bios);
    std::string err;
    if (!check_tables(model, &err)) {
        if (error) *error = "generated tables are inconsistent: " + err;
        return false;
    }
    const std::string tt = tables_source(model, routines, copies, bios);
    const std::string decls = declarations_source(routines, bios);

    GeneratedProgram g;
    std::vector<std::string> names = program_output_names(bios, shards);
    for (unsigned i = 0; i < shards; ++i) g.files.push_back({names[i], shard_text[i]});
    g.files.push_back({names[shards], tt});
    g.files.push_back({names[shards + 1], decls});
    g.files.push_back({names[shards + 2], static_runtime_header_text(options.runtime_header)});
    g.routines = routines.size() - copies.size();
    g.entries = model.dispatch.size();
    g.interior = 0;
    for (const auto& d : model.dispatch) g.interior += d.interior;
    g.code_copies = copies.size();
    *out = std::move(g);
    *tables = std::move(model);
    return true;
}

// ---------------------------------------------------------------- invariant checker

bool check_tables(const TableModel& t, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    std::map<std::pair<uint32_t, uint8_t>, int> routine_entries;
    for (size_t i = 0; i < t.dispatch.size(); ++i) {
        const auto& d = t.dispatch[i];
        if (d.pc & 1u) return fail("dispatch entry with bit 0 set at 0x" + hex8(d.pc));
        if (t.bios && d.pc >= 0x4000u) return fail("BIOS dispatch entry above the BIOS at 0x" + hex8(d.pc));
        if (i) {
            const auto& p = t.dispatch[i - 1];
            auto kp = std::make_tuple(p.pc, p.thumb, p.interior, p.routine_start);
            auto kd = std::make_tuple(d.pc, d.thumb, d.interior, d.routine_start);
            if (!(kp < kd)) return fail("dispatch table out of order or duplicated at 0x" + hex8(d.pc));
        }
        if (d.interior == 0) {
            if (d.pc != d.routine_start) return fail("routine entry not at its routine's start: 0x" + hex8(d.pc));
            if (++routine_entries[{d.routine_start, d.thumb}] != 1) return fail("two routine entries for 0x" + hex8(d.pc));
        } else if (d.pc <= d.routine_start || d.pc >= d.routine_end) {
            return fail("interior entry 0x" + hex8(d.pc) + " outside its routine at 0x" + hex8(d.routine_start));
        }
    }
    for (const auto& d : t.dispatch)
        if (d.interior && !routine_entries.count({d.routine_start, d.thumb}))
            return fail("interior entry 0x" + hex8(d.pc) + " without its routine entry");
    if (!t.bios) {
        std::set<uint32_t> starts;
        for (const auto& [k, n] : routine_entries) starts.insert(k.first);
        std::set<uint32_t> named;
        for (size_t i = 0; i < t.symbols.size(); ++i) {
            const auto& s = t.symbols[i];
            if (i && !(t.symbols[i - 1].pc < s.pc)) return fail("name table not ascending and unique at 0x" + hex8(s.pc));
            bool ok = false;
            const std::string& n = s.name;
            if (n == "gf_start_vector") ok = s.pc == 0x08000000u;
            else if (n == "gf_tfunc_" + hex8(s.pc) || n == "gf_afunc_" + hex8(s.pc)) ok = true;
            else if (n.rfind("gf_autojt_", 0) == 0 && n.size() >= 10 + 8 + 1 + 2 && n[18] == '_') {
                ok = true;
                for (size_t k = 10; k < 18; ++k) ok = ok && std::isxdigit(uint8_t(n[k])) && !std::islower(uint8_t(n[k]));
                for (size_t k = 19; k < n.size(); ++k) ok = ok && std::isdigit(uint8_t(n[k]));
            }
            if (!ok) return fail("name \"" + n + "\" is not a routine name of 0x" + hex8(s.pc));
            if (!starts.count(s.pc)) return fail("name for 0x" + hex8(s.pc) + " that starts no routine");
            named.insert(s.pc);
        }
        if (named != starts) return fail("name table does not name every routine start");
    }
    std::vector<uint32_t> per_routine(t.copies.size(), 0);
    for (size_t i = 0; i < t.copies.size(); ++i) {
        const auto& c = t.copies[i];
        uint32_t isz = c.thumb ? 2 : 4;
        if (c.expected.size() < 2 || c.expected.size() > kCopyChunkMax || c.expected.size() % isz)
            return fail("code copy " + std::to_string(i) + " has a bad length");
        if (!c.mask.empty()) {
            if (c.mask.size() != c.expected.size() || c.thumb) return fail("code copy " + std::to_string(i) + " has a bad mask");
            for (size_t o = 0; o < c.mask.size(); o += 4) {
                bool full = c.mask[o] == 0xFF && c.mask[o + 1] == 0xFF && c.mask[o + 2] == 0xFF && c.mask[o + 3] == 0xFF;
                bool imm = c.mask[o] == 0x00 && c.mask[o + 1] == 0xF0 && c.mask[o + 2] == 0xFF && c.mask[o + 3] == 0xFF;
                if (!full && !imm) return fail("code copy " + std::to_string(i) + " has a mask word other than the immediate mask");
            }
        }
    }
    for (size_t i = 0; i < t.index.size(); ++i) {
        const auto& e = t.index[i];
        if (i && t.index[i - 1].key > e.key) return fail("code-copy index not sorted by key");
        if (e.routine >= t.copies.size()) return fail("code-copy index names a missing routine");
        const auto& c = t.copies[e.routine];
        uint32_t isz = c.thumb ? 2 : 4;
        if (e.offset % isz || e.offset >= c.expected.size()) return fail("code-copy index offset off an instruction");
        uint32_t op = c.expected[e.offset] | uint32_t(c.expected[e.offset + 1]) << 8;
        if (isz == 4) op |= uint32_t(c.expected[e.offset + 2]) << 16 | uint32_t(c.expected[e.offset + 3]) << 24;
        bool masked = !c.mask.empty() && c.mask[e.offset] == 0x00;
        uint64_t key = masked ? (uint64_t(op & 0xFFFFF000u) << 1) : ((uint64_t(op) << 1) | c.thumb);
        if (key != e.key) return fail("code-copy index key does not match the routine's bytes");
        ++per_routine[e.routine];
    }
    for (size_t i = 0; i < t.copies.size(); ++i)
        if (per_routine[i] != t.copies[i].expected.size() / (t.copies[i].thumb ? 2 : 4))
            return fail("code copy " + std::to_string(i) + " lacks one index entry per instruction");
    return true;
}

}  // namespace vantor::translator
