// Function finder: code pointers found in the image as data. The pointer table at an address the
// code references, handler tables and windows scanned over the whole image, setter/handler pairs,
// and the shapes of routines (leaf handlers, RAM setters) those scans accept.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

using finder::discover_entry;
using finder::in_code_range;
using finder::in_image;
using finder::thumb_push_entry;

namespace {

struct PointerPair {
    uint32_t word, target;
};

// The words at v up to the first that is no code address of the code range.
std::vector<PointerPair> code_pointer_words(const CodeFinder& f, uint32_t v) {
    std::vector<PointerPair> pairs;
    for (uint32_t i = 0; i < 1024; ++i) {
        uint32_t a = v + 4 * i;
        if (!readable32(f, a)) break;
        uint32_t w = read_u32(f, a);
        if ((w & 1u) == 0 && (w & 3u) != 0) break;
        uint32_t t = w & ~1u;
        if (!in_code_range(f, t, 0)) break;
        pairs.push_back({w, t});
    }
    return pairs;
}

// A table of code pointers at v: its entries are queued when most of them are Thumb code (each in
// the mode its bit 0 gives), or all plausible ones are push-LR routines of one instruction set.
void scan_code_pointer_table(CodeFinder& f, uint32_t v) {
    const std::vector<PointerPair> pairs = code_pointer_words(f, v);
    if (pairs.size() < 2) return;
    std::set<uint32_t> all_set, t_set, p_set, a_set;
    for (const auto& p : pairs) {
        all_set.insert(p.target);
        if ((p.word & 1u) && plausible_thumb_code(f, p.target, true)) t_set.insert(p.target);
        if (thumb_push_entry(f, p.target)) p_set.insert(p.target);
        else if (arm_push_lr_prologue(f, p.target) && plausible_code(f, p.target, 0, true)) a_set.insert(p.target);
    }
    const size_t thumb = t_set.size(), pushes = p_set.size(), arms = a_set.size();
    const size_t all = all_set.size();
    auto queue_all = [&](bool by_bit, uint8_t mode) {
        for (const auto& p : pairs) {
            uint8_t m = by_bit ? uint8_t(p.word & 1u) : mode;
            if (plausible_code(f, p.target, m, true) && (m == 1 || arm_push_lr_prologue(f, p.target)))
                discover_entry(f, p.target, m);
        }
    };
    if (thumb > 1 && 2 * thumb >= all) {
        queue_all(true, 0);
        return;
    }
    if (pushes >= 2 && 2 * pushes >= all && arms == 0) queue_all(false, 1);
    else if (pushes == 0 && arms >= 2 && 2 * arms >= all) queue_all(false, 0);
}

}  // namespace

void finder_note_data_reference(CodeFinder& f, uint32_t v) {
    uint32_t e = v & ~1u;
    if (f.code_range_set()) {
        if (!in_code_range(f, e, 12)) return;
    } else if (!thumb_push_lr_at(f, e)) {
        return;
    }
    if (thumb_push_entry(f, e)) discover_entry(f, e, 1);
    if (!f.code_range_set()) return;
    if ((v & 3u) != 0 || !in_image(f, v, 1)) return;
    if (f.data_reference_addresses.insert(v).second) f.rescan_pending = 1;
    if (!f.scanned_pointer_tables.insert(v).second) return;
    scan_code_pointer_table(f, v);
}

bool thumb_leaf_handler(const CodeFinder& f, uint32_t a) {
    if ((a & 1u) || a < f.code_range_start || uint64_t(a) + 2 > f.code_range_end) return false;
    std::vector<uint32_t> stack{a};
    std::unordered_set<uint32_t> visited;
    bool returned = false;
    auto low_or_ip = [](unsigned r) { return r <= 3 || r == 12; };
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        if (!visited.insert(i).second) continue;
        if (uint64_t(i) + 2 > uint64_t(a) + 64 || uint64_t(i) + 2 > f.code_range_end || !readable16(f, i) ||
            in_data_range(f, i))
            return false;
        armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, i), i);
        if (d.undefined || d.is_call || d.op == opk::swi) return false;
        if (d.op == opk::bx) {
            if (d.rm != 14) return false;
            returned = true;
            continue;
        }
        if (d.op == opk::b) {
            if (d.target <= i) return false;
            stack.push_back(d.target);
            if (d.cond != 14) stack.push_back(i + 2);
            continue;
        }
        if (d.is_branch || d.op > opk::mul) return false;
        if (opk::is_data_processing(d.op) || d.op == opk::mul) {
            if (d.op == opk::rsc) return false;
            if (!opk::is_compare(d.op) && !low_or_ip(d.rd)) return false;
        } else if (opk::is_single_load(d.op)) {
            if (!low_or_ip(d.rd) || d.writeback || d.mem_base == 13) return false;
        } else if (opk::is_single_store(d.op)) {
            if (d.writeback || d.mem_base == 13) return false;
        } else {
            return false;
        }
        stack.push_back(i + 2);
    }
    return returned;
}

void finder_note_stored_code_pointer(CodeFinder& f, uint32_t v) {
    if (!f.code_range_set() || !(v & 1u)) return;
    const uint32_t e = v - 1;
    if (!in_code_range(f, e, 0) || !in_image(f, e, 1) || in_data_range(f, e)) return;
    if (f.known_entries.count(entry_key(e, 1))) return;
    bool accepted = (uint64_t(e) + 12 <= f.code_range_end && thumb_push_lr_at(f, e) && plausible_code(f, e, 1, true)) ||
                    thumb_leaf_handler(f, e);
    if (accepted) discover_entry(f, e, 1);
}

bool thumb_ram_setter(const CodeFinder& f, uint32_t a, uint32_t* ram_out) {
    if (!plausible_thumb_code(f, a, false)) return false;
    armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, a), a);
    if (d.op != opk::ldr || d.rd > 3 || d.mem_base != 15 || d.register_offset || d.writeback) return false;
    const uint32_t lit = ((a + 4) & ~3u) + d.offset_imm;
    if (!readable32(f, lit)) return false;
    const uint32_t v = read_u32(f, lit);
    if (v < 0x02000000u || v > 0x03FFFFFFu) return false;
    bool stored = false;
    for (uint32_t i = a + 2; i < a + 64; i += 2) {
        if (i >= f.code_range_end || !readable16(f, i) || in_data_range(f, i)) return false;
        armv4t::DecodedInsn x = armv4t::decode_thumb(read_u16(f, i), i);
        if (x.undefined) return false;
        if (x.op == opk::bx && x.rm == 14) {
            if (stored && ram_out) *ram_out = v;
            return stored;
        }
        if (x.is_branch || x.is_call || x.rd > 3) return false;
        if (opk::is_data_processing(x.op) && x.op != opk::rsc) {
            if (x.rn > 3) return false;
            if (x.operand.is_register) {
                const auto& sh = x.operand.shift;
                if (sh.rm > 3 || (sh.by_register && x.rs >= 4)) return false;
            }
        } else if (opk::is_single_transfer(x.op)) {
            if ((x.mem_base > 3 && x.mem_base != 15) || x.writeback) return false;
            if (x.register_offset && x.offset_shift.rm > 3) return false;
            if (opk::is_single_store(x.op)) stored = true;
        } else {
            return false;
        }
    }
    return false;
}

// The RAM variables a short Thumb setter routine stores to: straight-line walk from `a` tracking
// constants and the RAM base each register was derived from (a literal in work RAM).
std::vector<uint32_t> thumb_written_ram_variables(const CodeFinder& f, uint32_t a) {
    std::vector<uint32_t> out;
    if ((a & 1u) || a < f.code_range_start || a >= f.code_range_end) return out;
    struct Reg {
        bool known = false;
        uint32_t value = 0;
        uint32_t ram_base = 0;
    } regs[15];
    auto in_ram = [](uint32_t v) { return v >= 0x02000000u && v <= 0x03FFFFFFu; };
    auto forget = [&](unsigned r) {
        if (r < 15) regs[r] = Reg{};
    };
    for (uint32_t i = a; uint64_t(i) + 2 <= f.code_range_end && uint64_t(i) + 2 <= uint64_t(a) + 64; i += 2) {
        if (!readable16(f, i) || in_data_range(f, i)) break;
        armv4t::DecodedInsn d = armv4t::decode_thumb(read_u16(f, i), i);
        if (d.undefined || d.is_branch || d.is_call || d.op == opk::swi || d.op == opk::ldm) break;
        if (d.op == opk::stm) {
            const bool push = d.list_base == 13 && d.list_writeback && !d.increment && d.before;
            if (!push) break;
            forget(13);
            continue;
        }
        const bool plain_reg = finder::is_plain_reg(d);
        if (opk::is_single_store(d.op)) {
            if (d.writeback || !d.pre_index || d.mem_base == 15) break;
            if (d.mem_base >= 15 || !regs[d.mem_base].known || !regs[d.mem_base].ram_base) continue;
            uint32_t off = 0;
            if (d.register_offset) {
                const auto& sh = d.offset_shift;
                if (sh.rm >= 15 || !regs[sh.rm].known || sh.by_register || sh.type != 0 || sh.amount != 0) continue;
                off = regs[sh.rm].value;
            } else {
                off = d.offset_imm;
            }
            const uint32_t addr = d.up ? regs[d.mem_base].value + off : regs[d.mem_base].value - off;
            const uint32_t size = d.op == opk::str ? 4 : d.op == opk::strh ? 2 : 1;
            if (addr < 0x02000000u || uint64_t(addr) + size > 0x04000000u || (addr & (size - 1))) continue;
            out.push_back(regs[d.mem_base].ram_base);
            continue;
        }
        if (opk::is_compare(d.op)) continue;
        if (d.op == opk::mov && !d.operand.is_register) {
            if (d.rd < 15) regs[d.rd] = {true, d.operand.imm, 0};
            continue;
        }
        if (d.op == opk::mov && plain_reg) {
            if (d.rd < 15) {
                if (d.operand.shift.rm < 15)
                    regs[d.rd] = regs[d.operand.shift.rm];
                else
                    regs[d.rd] = Reg{};
            }
            continue;
        }
        if (d.op == opk::ldr && d.mem_base == 15 && !d.register_offset && !d.writeback) {
            const uint32_t lit = ((i + 4) & ~3u) + d.offset_imm;
            if (d.rd < 15) {
                if (readable32(f, lit)) {
                    const uint32_t v = read_u32(f, lit);
                    regs[d.rd] = {true, v, in_ram(v) ? v : 0};
                } else {
                    regs[d.rd] = Reg{};
                }
            }
            continue;
        }
        if ((d.op == opk::add || d.op == opk::sub) && d.rn < 15 && regs[d.rn].known &&
            (!d.operand.is_register ||
             (plain_reg && d.operand.shift.rm < 15 && regs[d.operand.shift.rm].known &&
              regs[d.operand.shift.rm].ram_base == 0))) {
            const uint32_t operand = d.operand.is_register ? regs[d.operand.shift.rm].value : d.operand.imm;
            const uint32_t v = d.op == opk::add ? regs[d.rn].value + operand : regs[d.rn].value - operand;
            const uint32_t base = regs[d.rn].ram_base;
            if (d.rd < 15) regs[d.rd] = {true, v, (base && in_ram(v)) ? base : 0};
            continue;
        }
        forget(d.rd);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// The whole-image pointer scan: seeds found (`out`), the RAM variables known setters write, and
// what the handlers of tables and windows lead to.
struct PointerScan {
    CodeFinder& f;
    std::vector<FinderSeed> out;
    std::unordered_set<uint64_t> local;
    std::unordered_map<uint32_t, uint32_t> setter_memo;
    // Handlers of tables and windows: what each leads to (its callees, the stubs it calls through
    // and the code they dispatch to) is remembered as handler-reached.
    std::set<uint32_t> handler_reached;
    std::unordered_set<uint32_t> handlers_walked;
    std::set<uint32_t> thumb_targets, variables;
    std::unordered_set<uint32_t> seen;

    explicit PointerScan(CodeFinder& finder) : f(finder) {
        for (const auto& sd : f.seeds) local.insert(entry_key(sd.pc, sd.mode));
    }

    // The RAM variable the setter at `a` writes, 0 when `a` is no setter.
    uint32_t setter(uint32_t a) {
        auto it = setter_memo.find(a);
        if (it != setter_memo.end()) return it->second;
        uint32_t ram = 0;
        if (!thumb_ram_setter(f, a, &ram)) ram = 0;
        setter_memo.emplace(a, ram);
        return ram;
    }
    void queue(uint32_t t) {
        if (local.insert(entry_key(t, 1)).second) {
            out.push_back({t, 1, "", 0, 1, 0});
            f.known_entries.insert(entry_key(t, 1));
        }
    }
    void queue_handler(uint32_t t) {
        if (handlers_walked.insert(t).second)
            for (uint32_t a : finder_handler_reach(f, t)) handler_reached.insert(a);
        queue(t);
    }
    bool in_code(uint32_t t, uint32_t spare) const { return in_code_range(f, t, spare); }
    bool pushing(uint32_t t) const { return thumb_push_entry(f, t); }

    void setter_pair_table(uint32_t w);
    void handler_window(uint32_t w);
    void scan_words();
    void setter_handler_pairs();
    void deferred_handlers();
};

// A table of four {setter, handler} pairs at w (empty pairs allowed) whose setters write at least
// two variables.
void PointerScan::setter_pair_table(uint32_t w) {
    const DataRange* dr = find_data_range(f, w);
    if (!in_code(w, 0) || (dr && uint64_t(dr->end) - w >= 8) || !readable_range(f, w, 32)) return;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::set<uint32_t> vars;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t x = read_u32(f, w + 8 * k), y = read_u32(f, w + 8 * k + 4);
        if (x == 0 && y == 0) continue;
        if (!(x & 1u) || !(y & 1u) || !in_code(x & ~1u, 0) || !in_code(y & ~1u, 12)) return;
        uint32_t v = setter(x & ~1u);
        if (!v || !(pushing(y & ~1u) || setter(y & ~1u))) return;
        vars.insert(v);
        pairs.push_back({x & ~1u, y & ~1u});
    }
    if (pairs.size() < 2 || vars.size() < 2) return;
    variables.insert(vars.begin(), vars.end());
    for (const auto& p : pairs) {
        queue(p.first);
        queue_handler(p.second);
    }
}

// A window of handler pointers at w: four distinct push-LR routines inside the code range, or
// (elsewhere) a setter beside a push-LR handler.
void PointerScan::handler_window(uint32_t w) {
    const uint32_t n = in_code(w, 0) ? 4 : 2;
    if (!readable_range(f, w, 4 * n)) return;
    std::vector<uint32_t> targets;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t x = read_u32(f, w + 4 * k);
        if (!(x & 1u) || !in_code(x & ~1u, 12) || !plausible_thumb_code(f, x & ~1u, true)) return;
        targets.push_back(x & ~1u);
    }
    if (targets[0] == targets[1]) return;
    if (n == 4) {
        std::set<uint32_t> distinct;
        for (uint32_t t : targets)
            if (pushing(t)) distinct.insert(t);
        if (distinct.size() != 4) return;
    } else {
        const bool pair = (setter(targets[0]) && pushing(targets[1])) || (setter(targets[1]) && pushing(targets[0]));
        if (!pair) return;
    }
    for (uint32_t t : targets)
        if (uint32_t v = setter(t)) variables.insert(v);
    for (uint32_t t : targets) queue_handler(t);
}

// Every word of the image: Thumb code addresses are collected, each other word-aligned address
// in the image is tried as a setter-pair table and as a handler window.
void PointerScan::scan_words() {
    const uint32_t base = f.image_base;
    for (uint64_t o = 0; o + 4 <= f.image_size; o += 4) {
        const uint32_t w = read_u32(f, base + uint32_t(o));
        if (w & 1u) {
            if (in_code(w & ~1u, 0)) thumb_targets.insert(w & ~1u);
            continue;
        }
        if ((w & 3u) || !in_image(f, w, 1) || !seen.insert(w).second) continue;
        setter_pair_table(w);
        handler_window(w);
    }
}

// {setter, handler} pairs anywhere in the image whose setter writes a known variable.
void PointerScan::setter_handler_pairs() {
    if (variables.empty()) return;
    const uint32_t base = f.image_base;
    for (uint64_t o = 0; o + 8 <= f.image_size; o += 4) {
        const uint32_t x = read_u32(f, base + uint32_t(o)), y = read_u32(f, base + uint32_t(o) + 4);
        if (!(x & 1u) || !(y & 1u) || x == y || !in_code(x & ~1u, 0) || !in_code(y & ~1u, 12)) continue;
        if (!pushing(y & ~1u) || !variables.count(setter(x & ~1u))) continue;
        queue(x & ~1u);
        queue(y & ~1u);
    }
}

// Every other code pointer in the image: a setter of a known variable is a seed; a routine shaped
// like a handler (a leaf, or a push-LR routine that keeps r4-r11 and SP) that is linked to the
// known handlers becomes a deferred entry. Linked means: a handler leads to it, or it leads to an
// address a handler leads to (a shared callee, stub or dispatched routine).
void PointerScan::deferred_handlers() {
    std::unordered_set<uint32_t> deferred;
    for (uint32_t v : thumb_targets) {
        if (!variables.empty())
            if (uint32_t r = setter(v); r && variables.count(r)) queue(v);
        if (handler_reached.empty() || local.count(entry_key(v, 1)) || deferred.count(v)) continue;
        bool shaped = thumb_leaf_handler(f, v);
        if (!shaped && pushing(v)) {
            const RegisterSummary sum = register_summary(f, v, 1, 0);
            shaped = sum.valid && (sum.preserved & 0x2FF0u) == 0x2FF0u;
        }
        if (!shaped) continue;
        bool linked = handler_reached.count(v) > 0;
        if (!linked)
            for (uint32_t a : finder_handler_reach(f, v))
                if (handler_reached.count(a)) {
                    linked = true;
                    break;
                }
        if (linked && deferred.insert(v).second) f.deferred_entries.push_back({v, 1, "", 0, 1, 0});
    }
}

}  // namespace

std::vector<FinderSeed> finder_image_pointer_scan(CodeFinder& f) {
    if (!f.code_range_set()) return {};
    PointerScan scan(f);
    scan.scan_words();
    scan.setter_handler_pairs();
    scan.deferred_handlers();
    return std::move(scan.out);
}

}  // namespace vantor::translator
