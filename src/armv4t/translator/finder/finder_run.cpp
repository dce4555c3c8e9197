// Function finder: the discovery run. A worklist of entries (the seeds, what the prologue and
// image pointer scans add, and whatever each built function leads to) is built in order; when it
// runs dry, the deferred entries and the short constant stubs get their turn. Then the functions
// are put in address order, forced entries are absorbed into their hosts and labels are settled.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "armv4t/translator/finder/finder_internal.h"

namespace vantor::translator {

namespace {

WorklistEntry to_entry(const FinderSeed& s, uint8_t required) {
    WorklistEntry e;
    static_cast<FinderSeed&>(e) = s;
    e.required = required;
    return e;
}

const AliasRange* alias_range_of(const CodeFinder& f, uint32_t a) {
    for (const auto& r : f.alias_ranges)
        if (a >= r.start && uint64_t(a) < uint64_t(r.start) + r.length) return &r;
    return nullptr;
}

struct DiscoveryRun {
    CodeFinder& f;
    size_t limit;
    std::unordered_set<uint64_t> seed_keys;
    std::unordered_map<uint64_t, const FinderSeed*> seed_table;
    std::unordered_set<uint64_t> queued;
    std::vector<WorklistEntry> work;
    size_t pos = 0;
    size_t remaining = 0;

    DiscoveryRun(CodeFinder& finder, size_t lim) : f(finder), limit(lim) {}

    void seed_worklist();
    void queue_deferred_entries();
    void analyse_stubs();
    bool build_next();
    std::vector<WorklistEntry> follow_function(const FoundFunction& F, const WorklistEntry& e, uint8_t req);
    void run();
};

// The configured seeds (required: each is built whatever the limit) and those the prologue and
// image pointer scans find.
void DiscoveryRun::seed_worklist() {
    for (const auto& s : f.seeds) seed_keys.insert(entry_key(s.pc, s.mode));
    const size_t initial = f.seeds.size();
    for (auto& s : finder_arm_prologue_scan(f)) f.seeds.push_back(s);
    // The image-wide pointer scan works only with a configured code range; without one it adds nothing.
    for (auto& s : finder_image_pointer_scan(f)) f.seeds.push_back(s);
    for (const auto& s : f.seeds) {
        uint64_t k = entry_key(s.pc, s.mode);
        seed_table.emplace(k, &s);
        queued.insert(k);
    }
    for (size_t i = 0; i < f.seeds.size(); ++i) work.push_back(to_entry(f.seeds[i], i < initial ? 1 : 0));
    remaining = initial;
}

void DiscoveryRun::queue_deferred_entries() {
    for (const auto& e : f.deferred_entries) {
        uint64_t k = entry_key(e.pc, e.mode);
        if (queued.insert(k).second) {
            f.known_entries.insert(k);
            work.push_back(to_entry(e, 0));
        }
    }
    f.deferred_entries.clear();
}

// Short constant stubs: each is walked from its start, both ways at every unknown branch, by the
// callback analysis (which acts only with a configured code range).
void DiscoveryRun::analyse_stubs() {
    std::set<uint32_t> stubs;
    stubs.swap(f.stub_starts);
    const uint32_t none[4] = {0, 0, 0, 0};
    for (uint32_t s : stubs) finder_callback_analysis(f, s, 0, none, 0, true, 0);
    for (const auto& e : f.discovered_entries)
        if (queued.insert(entry_key(e.pc, e.mode)).second) work.push_back(to_entry(e, 0));
    f.discovered_entries.clear();
}

// The entries a built function leads to: its targets (read at the image address of their alias
// range, or at the function's own read offset), then what the build queued and discovered.
std::vector<WorklistEntry> DiscoveryRun::follow_function(const FoundFunction& F, const WorklistEntry& e, uint8_t req) {
    std::vector<WorklistEntry> follow;
    const AliasRange* own = alias_range_of(f, F.start);
    for (uint32_t c : F.targets) {
        if (!queued.insert(entry_key(c, F.mode)).second) continue;
        uint32_t A = 0;
        const AliasRange* in = alias_range_of(f, c);
        if (in && in != own) A = in->target + (c - in->start);
        else if (F.image_start == F.start) A = 0;
        else {
            uint64_t t = uint64_t(c) + uint32_t(F.image_start - F.start);
            A = (t <= 0xFFFFFFFFull && finder::in_image(f, uint32_t(t), 1)) ? uint32_t(t) : 0;
        }
        follow.push_back(to_entry({c, F.mode, "", A, e.strict, 0}, req));
    }
    for (auto* list : {&f.queued_targets, &f.literal_pointer_entries}) {
        for (const auto& s : *list)
            if (queued.insert(entry_key(s.pc, s.mode)).second) follow.push_back(to_entry(s, req));
        list->clear();
    }
    for (const auto& s : f.discovered_entries)
        if (queued.insert(entry_key(s.pc, s.mode)).second) follow.push_back(to_entry(s, req));
    f.discovered_entries.clear();
    return follow;
}

// The next worklist entry: built when required, a seed, or while the limit admits more; what it
// leads to goes right after it (required too while the limit admits). False to stop the run.
bool DiscoveryRun::build_next() {
    const size_t n = f.found_functions.size();
    bool admit = n < limit || remaining > 0;
    if (work.size() > 2000000) {
        std::fprintf(stderr, "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) — halting; discovery is not converging\n",
                     work.size(), pos, n);
        std::fflush(stderr);
        return false;
    }
    WorklistEntry e = work[pos++];
    if (e.required && remaining > 0) --remaining;
    uint64_t key = entry_key(e.pc, e.mode);
    bool build;
    if (e.required) build = true;
    else if (seed_keys.count(key)) build = true;
    else if (n >= limit) build = false;
    else {
        build = true;
        admit = false;
    }
    if (!build) return true;
    if (auto it = seed_table.find(key); it != seed_table.end()) {
        if (!it->second->name.empty()) e.name = it->second->name;
        if (e.image_address == 0) e.image_address = it->second->image_address;
    }
    finder_build_function(f, e.pc, e.mode, e.name, e.image_address, e.strict != 0);
    if (f.found_functions.size() == n) return true;
    finder_relative_offset_tables(f);
    const uint8_t req = admit ? 1 : 0;
    std::vector<WorklistEntry> follow = follow_function(f.found_functions.back(), e, req);
    if (req) remaining += follow.size();
    work.insert(work.begin() + std::ptrdiff_t(pos), follow.begin(), follow.end());
    return true;
}

void DiscoveryRun::run() {
    seed_worklist();
    while (pos < work.size() || !f.deferred_entries.empty() || !f.stub_starts.empty()) {
        if (!(f.found_functions.size() < limit || remaining > 0)) break;
        if (pos < work.size()) {
            if (!build_next()) break;
        } else if (!f.deferred_entries.empty()) {
            queue_deferred_entries();
        } else {
            analyse_stubs();
        }
    }
}

bool same_read_offset(const FoundFunction& a, const FoundFunction& b) {
    return a.mode == b.mode && (a.image_start - a.start) == (b.image_start - b.start);
}

// A direct branch or call in function h's own code, from its start to where the next function
// of its mode and read offset starts, leads to `target`.
bool reaches_directly(const CodeFinder& f, const std::vector<FoundFunction>& ff, size_t h, uint32_t target) {
    const FoundFunction& H = ff[h];
    if (H.image_start != H.start) return true;
    uint32_t end = H.end;
    for (size_t k = h + 1; k < ff.size(); ++k)
        if (!ff[k].absorbed && same_read_offset(ff[k], H) && ff[k].start > H.start) {
            end = std::min(end, ff[k].start);
            break;
        }
    const uint32_t s = H.mode == 1 ? 2 : 4;
    for (uint64_t a = H.start; a + s <= end; a += s) {
        armv4t::DecodedInsn d;
        if (!finder::decode_at(f, uint32_t(a), H.mode, &d) || d.undefined) continue;
        if ((d.op == opk::b || d.op == opk::bl) && d.target == target) return true;
        if (d.op == opk::bl_hi && a + 2 * s <= end) {
            armv4t::DecodedInsn lo;
            if (finder::decode_at(f, uint32_t(a + s), H.mode, &lo) && lo.op == opk::bl_lo &&
                ((d.target + lo.aux_imm) & ~1u) == target)
                return true;
        }
    }
    return false;
}

// Functions that start inside a loop of an earlier function (after the loop's head, up to its
// branch back) and that only that function and the others inside its loops lead to: places the
// function's own branches reach, not routines of their own. They become labels of that function,
// so the loop runs inside one routine instead of tail calls from one piece of it to the next. A
// seed, a named entry (a jump-table case) or a forced entry stays a routine.
void absorb_loop_starts(const CodeFinder& f, std::vector<FoundFunction>& ff) {
    std::unordered_set<uint64_t> seeded;
    for (const auto& s : f.seeds) seeded.insert(entry_key(s.pc, s.mode));
    for (size_t i = 0; i < ff.size(); ++i) {
        FoundFunction& F = ff[i];
        if (F.absorbed || F.image_start != F.start || is_forced_entry(f, F.start, F.mode)) continue;
        const uint32_t s = F.mode == 1 ? 2 : 4;
        std::vector<std::pair<uint32_t, uint32_t>> loops;  // (head, branch back) of F's own code
        for (uint64_t a = F.start; a + s <= F.end; a += s) {
            armv4t::DecodedInsn d;
            if (!finder::decode_at(f, uint32_t(a), F.mode, &d) || d.undefined) continue;
            if (d.op == opk::b && d.target >= F.start && d.target < uint32_t(a)) loops.push_back({d.target, uint32_t(a)});
        }
        if (loops.empty()) continue;
        const std::string plain = (F.mode == 1 ? "tfunc_" : "afunc_");
        std::vector<size_t> inside;
        for (size_t j = i + 1; j < ff.size() && ff[j].start < F.end; ++j) {
            const FoundFunction& G = ff[j];
            if (G.absorbed || !same_read_offset(G, F) || is_forced_entry(f, G.start, G.mode)) continue;
            if (seeded.count(entry_key(G.start, G.mode))) continue;
            char name[32];
            std::snprintf(name, sizeof name, "%s%08X", plain.c_str(), G.start);
            if (!G.name.empty() && G.name != name) continue;
            bool in_loop = false;
            for (const auto& [head, back] : loops) in_loop = in_loop || (head < G.start && G.start <= back);
            if (in_loop) inside.push_back(j);
        }
        // Keep only those that no direct branch or call of another function's own code (up to
        // where the next function starts) leads to, until nothing drops.
        for (bool dropped = true; dropped && !inside.empty();) {
            dropped = false;
            std::unordered_set<size_t> kept(inside.begin(), inside.end());
            for (size_t n = 0; n < inside.size() && !dropped; ++n) {
                const FoundFunction& G = ff[inside[n]];
                for (size_t h = 0; h < ff.size() && !dropped; ++h) {
                    if (h == i || kept.count(h) || ff[h].mode != G.mode) continue;
                    if (std::find(ff[h].targets.begin(), ff[h].targets.end(), G.start) == ff[h].targets.end()) continue;
                    if (reaches_directly(f, ff, h, G.start)) {
                        inside.erase(inside.begin() + std::ptrdiff_t(n));
                        dropped = true;
                    }
                }
            }
        }
        // Each stays the head of a straight-line run, as it was at the start of its own routine.
        for (size_t j : inside) {
            ff[j].absorbed = 1;
            F.run_heads.push_back(ff[j].start);
        }
    }
}

// A function ends where the next one of its mode and read offset starts (forced entries and
// starts absorbed into a loop aside). A block the cut function read past that start (a case of a
// dispatch there) that the next function holds too is left to the next one: its code up to the
// dispatch is the next function's, and so is each case entered from it.
void trim_ends(const CodeFinder& f, std::vector<FoundFunction>& ff) {
    for (size_t i = 0; i < ff.size(); ++i) {
        FoundFunction& F = ff[i];
        if (F.absorbed || is_forced_entry(f, F.start, F.mode)) continue;
        for (size_t j = i + 1; j < ff.size(); ++j) {
            const FoundFunction& G = ff[j];
            if (G.absorbed || !same_read_offset(G, F) || is_forced_entry(f, G.start, G.mode)) continue;
            if (F.start < G.start && G.start < F.end) {
                F.end = G.start;
                auto shared = [&](const CodeRange& r) {
                    for (const auto& g : G.ranges)
                        if (g.start == r.start && g.end == r.end) return true;
                    return false;
                };
                auto in_shared = [&](uint32_t a) {
                    for (const auto& r : F.ranges)
                        if (shared(r) && a >= r.start && a < r.end) return true;
                    return false;
                };
                F.run_heads.erase(std::remove_if(F.run_heads.begin(), F.run_heads.end(), in_shared), F.run_heads.end());
                F.ranges.erase(std::remove_if(F.ranges.begin(), F.ranges.end(), shared), F.ranges.end());
            }
            break;
        }
    }
}

// The host a forced entry becomes a label of: the closest function that contains it, or else
// the closest one before it that calls it with no other function between (`by_call`).
FoundFunction* forced_entry_host(const CodeFinder& f, std::vector<FoundFunction>& ff, const FoundFunction& F,
                                 bool* by_call) {
    const uint32_t s = F.mode == 1 ? 2 : 4;
    auto candidate = [&](const FoundFunction& H) {
        return &H != &F && !is_forced_entry(f, H.start, H.mode) && same_read_offset(H, F);
    };
    FoundFunction* host = nullptr;
    for (auto& H : ff)
        if (candidate(H) && H.start < F.start && F.start < H.end && (!host || H.start > host->start)) host = &H;
    *by_call = false;
    if (host) return host;
    for (auto& H : ff) {
        if (!candidate(H) || !(H.start < F.start)) continue;
        if (std::find(H.targets.begin(), H.targets.end(), F.start) == H.targets.end()) continue;
        uint64_t N = 0xFFFFFFFFull;
        for (const auto& G : ff)
            if (!is_forced_entry(f, G.start, G.mode) && same_read_offset(G, F) && G.start > H.start && G.start < N)
                N = G.start;
        if (F.start < N && N >= std::max<uint64_t>(F.end, uint64_t(F.start) + s) && (!host || H.start > host->start))
            host = &H;
    }
    *by_call = host != nullptr;
    return host;
}

void absorb_forced_entries(const CodeFinder& f, std::vector<FoundFunction>& ff) {
    if (f.forced_entries.empty()) return;
    for (size_t i = 0; i < ff.size(); ++i) {
        FoundFunction& F = ff[i];
        if (!is_forced_entry(f, F.start, F.mode)) continue;
        bool by_call = false;
        FoundFunction* host = forced_entry_host(f, ff, F, &by_call);
        if (!host) continue;
        uint32_t s = F.mode == 1 ? 2 : 4;
        if (by_call) host->end = std::max({host->end, F.end, F.start + s});
        host->labels.push_back(F.start);
        F.absorbed = 1;
    }
}

// Labels: every instruction when all instructions are labels, and only those inside the
// function's own range or its extra ranges; sorted, once each.
void settle_labels(const CodeFinder& f, FoundFunction& F) {
    uint32_t s = F.mode == 1 ? 2 : 4;
    if (f.all_instructions_are_labels) {
        for (uint64_t a = uint64_t(F.start) + s; a < F.end; a += s) F.labels.push_back(uint32_t(a));
        for (const auto& r : F.ranges)
            for (uint64_t a = r.start; a < r.end; a += s) F.labels.push_back(uint32_t(a));
    }
    std::vector<uint32_t> kept;
    for (uint32_t l : F.labels) {
        bool in = l >= F.start && l < F.end;
        for (const auto& r : F.ranges)
            if (l >= r.start && l < r.end) in = true;
        if (in) kept.push_back(l);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    F.labels = std::move(kept);
}

void finish_functions(CodeFinder& f) {
    auto& ff = f.found_functions;
    if (!f.excluded_starts.empty())
        ff.erase(std::remove_if(ff.begin(), ff.end(), [&](const FoundFunction& x) { return f.excluded_starts.count(x.start) > 0; }),
                 ff.end());
    std::stable_sort(ff.begin(), ff.end(), [](const FoundFunction& a, const FoundFunction& b) {
        return a.start != b.start ? a.start < b.start : a.mode < b.mode;
    });
    absorb_loop_starts(f, ff);
    trim_ends(f, ff);
    absorb_forced_entries(f, ff);
    for (auto& F : ff) std::sort(F.labels.begin(), F.labels.end());
    ff.erase(std::remove_if(ff.begin(), ff.end(), [](const FoundFunction& x) { return x.absorbed != 0; }), ff.end());
    for (auto& F : ff) settle_labels(f, F);
}

}  // namespace

void finder_run(CodeFinder& f, size_t limit) {
    DiscoveryRun run(f, limit);
    run.run();
    finish_functions(f);
}

}  // namespace vantor::translator
