/*
 * Turns text and frame numbers into unattended input. The parsers convert pokes, key traces and
 * assist scripts into lists, with the two frame-based lists kept in ascending frame order. The
 * pattern functions compute keys purely from the frame number, so equal arguments give equal
 * input. Two polarities meet here: demo_keys_held returns set bits for held keys, while
 * boss_strategy_keys and the trace masks use clear bits for them.
 */
#include "driver/scripted_input.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantor {

namespace {
// Bit positions follow the GBA key register. Bit 2, Select, has no constant because no pattern
// here presses it.
constexpr uint16_t kA = 1 << 0, kB = 1 << 1, kStart = 1 << 3, kRight = 1 << 4, kLeft = 1 << 5, kUp = 1 << 6,
                   kDown = 1 << 7, kR = 1 << 8, kL = 1 << 9;

// Strict unsigned field: hex or decimal digits only, parsed into 64 bits so that huge values
// are rejected instead of wrapping.
bool parse_field(std::string s, int base, uint64_t& out) {
    // The prefix is removed only when something follows it, so a bare "0x" keeps its x and fails
    // the digit check.
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    // Sixteen digits fit 64 bits in either base, so strtoull cannot overflow.
    if (s.empty() || s.size() > 16) return false;
    for (char c : s) {
        bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    out = std::strtoull(s.c_str(), nullptr, base);
    return true;
}
}  // namespace

std::vector<std::string> split_semicolons(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t sc = text.find(';', pos);
        if (sc == std::string::npos) sc = text.size();
        out.push_back(text.substr(pos, sc - pos));
        // Steps past the separator, or past the end after the last entry. "a;;b;" gives "a", ""
        // and "b", then stops at position 5.
        pos = sc + 1;
    }
    return out;
}

// The returned pokes point straight into the two RAM buffers and must not outlive them. A rejected
// entry is logged and skipped without stopping the rest.
std::vector<CheatPoke> parse_cheat_pokes(const std::string& text, uint8_t* ewram, uint8_t* iwram, std::string* log) {
    std::vector<CheatPoke> out;
    auto say = [&](const std::string& line) {
        if (log) *log += line;
    };
    for (const std::string& e : split_semicolons(text)) {
        if (e.empty()) continue;
        size_t c1 = e.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : e.find(':', c1 + 1);
        uint64_t addr = 0, width = 0, value = 0;
        // An entry is address:bits:value with hexadecimal address and value, so 0x02000010:16:1FF
        // means two bytes holding 511. An extra colon lands in the value field and fails there.
        bool ok = c2 != std::string::npos && parse_field(e.substr(0, c1), 16, addr) &&
                  parse_field(e.substr(c1 + 1, c2 - c1 - 1), 10, width) && parse_field(e.substr(c2 + 1), 16, value) &&
                  (width == 8 || width == 16 || width == 32) && value <= 0xFFFFFFFFull;
        if (!ok) {
            say("[vantor:runtime] invalid cheat ignored: " + e + "\n");
            continue;
        }
        uint64_t bytes = width / 8;
        uint8_t* target = nullptr;
        if (addr >= 0x02000000 && addr + bytes <= 0x02040000) target = ewram + (addr - 0x02000000);
        else if (addr >= 0x03000000 && addr + bytes <= 0x03008000) target = iwram + (addr - 0x03000000);
        if (!target) {
            say("[vantor:runtime] cheat outside RAM ignored: " + e + "\n");
            continue;
        }
        out.push_back(CheatPoke{target, uint32_t(bytes), uint32_t(value)});
    }
    say("[vantor:runtime] cheats=ENABLED count=" + std::to_string(out.size()) + " (validation only)\n");
    return out;
}

// On a bad line, out still holds the entries read before it, so callers must go by the return
// value.
bool parse_key_trace(const std::string& path, const std::string& text, std::vector<KeyScheduleEntry>& out,
                     std::string* error) {
    out.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // Accepts traces with CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        unsigned long long frame = 0;
        unsigned int mask = 0;
        // The mask must fit ten bits, and frames may repeat but not go back, which
        // schedule_keys_for_frame relies on. "120,0x3FE" holds A from frame 120, since bit 0 is
        // clear.
        bool ok = std::sscanf(line.c_str(), "%llu,0x%x", &frame, &mask) == 2 && mask < 0x400 &&
                  (out.empty() || frame >= out.back().frame);
        if (!ok) {
            if (error) *error = "[vantor:runtime] invalid input trace line: " + line + "\n";
            return false;
        }
        out.push_back(KeyScheduleEntry{frame, uint16_t(mask)});
    }
    // Blank lines and comments alone count as failure, so success means at least one entry.
    if (out.empty()) {
        if (error) *error = "[vantor:runtime] input trace has no events: " + path + "\n";
        return false;
    }
    return true;
}

// Entries look like 120:save3 or 300:rewind. Empty text succeeds with no events, but an empty
// entry between two separators has no colon and fails the script.
bool parse_assist_script(const std::string& text, std::vector<AssistEvent>& out, std::string* error) {
    out.clear();
    for (const std::string& e : split_semicolons(text)) {
        auto bad = [&] {
            if (error) *error = "[vantor:runtime] invalid Assist script event: " + e + "\n";
            return false;
        };
        size_t colon = e.find(':');
        // At most 19 digits are allowed, which always fit 64 bits.
        if (colon == std::string::npos || colon == 0 || colon > 19) return bad();
        std::string num = e.substr(0, colon);
        for (char c : num) {
            if (c < '0' || c > '9') return bad();
        }
        uint64_t frame = std::strtoull(num.c_str(), nullptr, 10);
        // Frame 0 is refused; several events may share a frame and keep their written order.
        if (frame == 0 || (!out.empty() && frame < out.back().frame)) return bad();
        std::string act = e.substr(colon + 1);
        AssistEvent ev{frame, 0, 0, e};
        if (act == "fast_on") ev.action = 0;
        else if (act == "fast_off") ev.action = 1;
        else if (act == "rewind") ev.action = 4;
        else if (act.rfind("save", 0) == 0 || act.rfind("load", 0) == 0) {
            std::string slot = act.substr(4);
            // Slots run from 1 to 10, so two digits suffice, and "save03" is the same as "save3".
            if (slot.empty() || slot.size() > 2) return bad();
            for (char c : slot) {
                if (c < '0' || c > '9') return bad();
            }
            int n = std::atoi(slot.c_str());
            if (n < 1 || n > 10) return bad();
            ev.action = act[0] == 's' ? 2 : 3;
            ev.slot = n;
        } else {
            return bad();
        }
        out.push_back(ev);
    }
    return true;
}

// Most branches repeat over a 120-frame cycle (c), with pulse true for the first 3 of every 10
// frames. Held keys collect in h and are inverted once at the end.
uint16_t boss_strategy_keys(const std::string& s, uint64_t t) {
    // Converts held bits to active-low: A and B held, 0x003, become 0x3FC.
    auto mask = [](uint16_t held) { return uint16_t(0x3FF & ~held); };
    auto fire_window = [](uint64_t c) { return c >= 18 && c <= 49; };
    const uint64_t c = t % 120;
    const bool pulse = t % 10 <= 2;
    auto saber_jump = [&](uint64_t cc) {
        uint16_t h = 0;
        if (fire_window(cc)) h |= kA;
        if (fire_window(cc) && cc >= 30 && cc <= 37) h |= kR;
        return h;
    };
    uint16_t h = 0;
    if (s == "jump_fire") {
        if (fire_window(c)) h |= kA;
        if (pulse) h |= kB;
    } else if (s == "stand_fire") {
        if (pulse) h |= kB;
    } else if (s == "retreat_jump_fire") {
        if (t <= 179) h |= kLeft;
        if (pulse) h |= kB;
        if (fire_window(c)) h |= kA;
    } else if (s == "jump_slash") {
        if (fire_window(c)) h |= kA;
        if (fire_window(c) && c >= 30 && c <= 35) h |= kB;
    } else if (s == "charge_jump") {
        // B is held for 72 frames and released for the other 48 of the cycle, with A overlapping
        // from 30 to 65.
        if (c <= 71) h |= kB;
        if (c >= 30 && c <= 65) h |= kA;
    } else if (s == "saber_jump") {
        h = saber_jump(c);
    } else if (s == "saber_charge_jump") {
        if (c <= 71) h |= kR;
        if (c >= 30 && c <= 65) h |= kA;
    } else if (s == "golem_attempt") {
        // A fixed timeline tested in ascending order, so each limit starts where the previous one
        // ended. The second saber_jump stretch subtracts 6200 to begin its cycle at 0, and the
        // tapping stretches hold A for 4 of every 12 frames.
        if (t <= 5499) h = saber_jump(c);
        else if (t <= 5553) h = kRight;
        else if (t <= 6199) h = ((t - 5554) % 12 <= 3) ? kA : 0;
        else if (t <= 9699) h = saber_jump((t - 6200) % 120);
        else if (t <= 9819) h = ((t - 9700) % 12 <= 3) ? kA : 0;
        else {
            // Time restarts at 0 for the last stretch. Right and B overlap from 50 to 69: B is
            // down at 50 and 51, then again from 60 to 63.
            uint64_t v = t - 9820;
            if (v <= 69) h |= kRight;
            if (v >= 50 && v % 12 <= 3) h |= kB;
            if (fire_window(v % 120)) h |= kA;
        }
    } else {
        // Any other strategy name gets this advance pattern, the same one campaign-safe uses.
        h = kRight;
        if (pulse) h |= kB;
        if (fire_window(c)) h |= kA;
    }
    return mask(h);
}

uint16_t demo_keys_held(const std::string& mode, const std::string& boss, uint64_t F) {
    static const uint16_t D[4] = {kRight, kDown, kLeft, kUp};
    static const uint16_t T[12] = {kStart, kA, kA, kDown, kA, kRight, kB, kA, kLeft, kA, kUp, kB};
    // Each table entry lasts 12 frames, 6 held and 6 released, so the table repeats every 144.
    // Frame 26 holds T[2], which is A; frame 30 holds nothing.
    auto tap = [&](uint64_t f) -> uint16_t { return ((f / 6) % 2) ? 0 : T[(f / 12) % 12]; };
    if (mode == "walk") {
        uint16_t h = D[(F / 180) % 4];
        if (F % 60 <= 1) h |= kA;
        return h;
    }
    // Every mode except walk spends its first 9000 frames tapping through the table.
    if (F <= 8999) return tap(F);
    // Tested before the shared campaign branch so it takes over at 14500. The boss mask is
    // inverted back to held bits, 0x3FC becoming 0x003, and boss time starts at 0.
    if (mode == "campaign-clear" && F >= 14500) return uint16_t(~boss_strategy_keys(boss, F - 14500) & 0x3FF);
    uint64_t t = F - 9000;
    if (mode == "campaign-clear" || mode == "campaign-safe") {
        uint16_t h = kRight;
        if (t % 10 < 3) h |= kB;
        if (t % 120 >= 18 && t % 120 <= 49) h |= kA;
        return h;
    }
    if (mode == "campaign-traverse") {
        uint16_t h = kRight;
        if (t % 10 < 3) h |= kB;
        if (t % 120 <= 74) h |= kL;
        if (t % 120 >= 18 && t % 120 <= 49) h |= kA;
        return h;
    }
    if (mode == "campaign-combat") {
        uint16_t h = kRight;
        if (t % 12 < 3) h |= kB;
        if (t % 180 <= 49) h |= kL;
        if (t % 180 >= 30 && t % 180 <= 39) h |= kA;
        return h;
    }
    if (mode == "campaign") {
        uint16_t h = D[(t / 180) % 4];
        if (t % 60 <= 1) h |= kA;
        return h;
    }
    return tap(F);
}

// The cursor is the index of the entry in force and must start at 0. With entries at 10, 50 and
// 50, frame 50 moves it to the last one, so the later duplicate wins. It never moves back.
bool schedule_keys_for_frame(const std::vector<KeyScheduleEntry>& e, uint64_t& cursor, uint64_t F, uint16_t& keys) {
    if (e.empty()) return false;
    uint64_t i = cursor + 1;
    while (i < e.size() && F >= e[i].frame) {
        cursor = i;
        ++i;
    }
    // False before the current entry's frame, leaving keys untouched: with a first entry at 10,
    // frame 5 applies nothing.
    if (F >= e[i - 1].frame) {
        keys = e[i - 1].keys;
        return true;
    }
    return false;
}

}  // namespace vantor
