// Differential check of the emitter: every generated routine (one instruction, or a short block)
// runs on g_cpu through the runtime and a RAM bus, and the same instructions run in the reference
// interpreter from the same state (any of User, System, IRQ, Supervisor and FIQ mode, interrupts
// masked or not, every bank and SPSR filled); the whole register file with its banks and SPSRs,
// the flags and mode, memory and charged cycles must agree.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "armv4t/cpu.h"
#include "armv4t/decoder.h"
#include "armv4t/disassembler.h"
#include "armv4t/interpreter.h"
#include "emit_cases.h"
#include "gba/core/gba_bus_timing.h"
#include "runtime/runtime.h"
#include "runtime/runtime_machine.h"
#include "selfheal/bridge.h"

extern "C" {
EmittedExit g_emitted_exit;
void emitted_exit(int kind, uint32_t value) {
    if (g_emitted_exit.kind == 0) g_emitted_exit = {kind, value};
}
}

namespace {

// Guest RAM whose access and fetch times follow the runtime's live wait tables, so the reference
// interpreter prices every access and fetch exactly like the emitted cost expressions; its
// cartridge prefetch buffer is the handheld's, on `timing` (off unless a case loads it).
class RamBus : public armv4t::Bus {
 public:
  RamBus() : armv4t::Bus(kCustomAccessCycles | kCustomWaitStates | kCustomPrefetchCycles) {}
  gba::GbaBusTiming timing{};
  uint32_t prefetch_cycles(uint32_t cycles, uint32_t pc, bool thumb) override {
    return timing.prefetch_cycles(cycles, pc, thumb);
  }
  static uint32_t waits(uint32_t a, bool half, bool seq) {
    if (a > 0x0FFFFFFFu) return 0;
    uint32_t r = a >> 24;
    if (half) return seq ? g_runtime_waits.s16[r] : g_runtime_waits.n16[r];
    return seq ? g_runtime_waits.s32[r] : g_runtime_waits.n32[r];
  }
  // The handheld's rule on those tables (the one the runtime applies itself when it reads them):
  // the 8-bit backup region takes its 16-bit nonsequential wait for every access.
  uint32_t access_cycles(uint32_t a, uint8_t size, bool seq) override {
    if (a <= 0x0FFFFFFFu && (a >> 24) >= 14) return 1u + g_runtime_waits.n16[a >> 24];
    return 1 + waits(a, size != 4, seq);
  }
  uint32_t wait_states(uint32_t a, bool half, bool seq) override { return waits(a, half, seq); }
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000), iwram = std::vector<uint8_t>(0x8000);
  // A 4 KiB cartridge; `rom_hooked`: a read hook answers cartridge reads with the
  // image's words inverted. The handheld's bus hooks 16- and 32-bit cartridge reads only: a byte
  // read takes the image.
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x1000);
  bool rom_hooked = false;
  uint8_t* map(uint32_t a, uint32_t n) {
    if ((a >> 24) == 2) return &ewram[a & 0x3FFFFu & ~(n - 1)];
    if ((a >> 24) == 3) return &iwram[a & 0x7FFFu & ~(n - 1)];
    return nullptr;
  }
  const uint8_t* map_rom(uint32_t a, uint32_t n) {
    // Every cartridge window (0x08-0x0D) shows the image.
    const uint32_t off = a & 0x1FFFFFFu;
    return (a >> 24) - 8u <= 5u && off + n <= rom.size() ? &rom[off & ~(n - 1)] : nullptr;
  }
  uint8_t read8(uint32_t a) override {
    if (const uint8_t* r = map_rom(a, 1)) return *r;
    uint8_t* p = map(a, 1);
    return p ? *p : 0;
  }
  uint16_t read16(uint32_t a) override {
    uint16_t v = 0;
    if (const uint8_t* r = map_rom(a, 2)) { std::memcpy(&v, r, 2); return uint16_t(rom_hooked ? ~v : v); }
    if (uint8_t* p = map(a, 2)) std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t read32(uint32_t a) override {
    uint32_t v = 0;
    if (const uint8_t* r = map_rom(a, 4)) { std::memcpy(&v, r, 4); return rom_hooked ? ~v : v; }
    if (uint8_t* p = map(a, 4)) std::memcpy(&v, p, 4);
    return v;
  }
  void write8(uint32_t a, uint8_t v) override { if (uint8_t* p = map(a, 1)) *p = v; }
  void write16(uint32_t a, uint16_t v) override { if (uint8_t* p = map(a, 2)) std::memcpy(p, &v, 2); }
  void write32(uint32_t a, uint32_t v) override { if (uint8_t* p = map(a, 4)) std::memcpy(p, &v, 4); }
};

struct Window {
  uint32_t base, size;
};
const Window kWindows[] = {{0x02000000u, 0x2000u}, {0x03000000u, 0x2000u}, {0x03007000u, 0x1000u}};

// Starting modes: the unprivileged ones and the exception modes a game's handlers run in.
constexpr uint32_t kModes[] = {0x10u, 0x1Fu, 0x12u, 0x13u, 0x11u};

uint32_t random_word(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return rng() % 40;
    case 1: return 0x02000000u + (rng() % 0x800);
    case 2: return 0x03000400u + (rng() % 0x400);
    default: return rng();
  }
}

// A status word with random flags, a random mode of kModes, and IRQ and FIQ each masked half of
// the time.
uint32_t random_psr(std::mt19937& rng) {
  return (rng() & 0xF00000C0u) | kModes[rng() % std::size(kModes)];
}

// Wait states of external work RAM and the cartridge as a game might set them, prefetch off.
void random_waits(std::mt19937& rng) {
  for (uint32_t r : {2u, 8u}) {
    g_runtime_waits.n16[r] = uint8_t(rng() % 5);
    g_runtime_waits.s16[r] = uint8_t(rng() % 3);
    g_runtime_waits.n32[r] = uint8_t(g_runtime_waits.n16[r] + g_runtime_waits.s16[r] + 1);
    g_runtime_waits.s32[r] = uint8_t(2 * g_runtime_waits.s16[r] + 1);
  }
  g_runtime_waits.prefetch_enabled = 0;
}

// The cartridge prefetch buffer on, as games keep it, its head from just behind the case's next
// fetch to past a full buffer (so halfwords are buffered, or none). `adding`: the cartridge's
// sequential wait exceeds its nonsequential one by 2 or 3, under which a data access's
// correction is positive.
void random_prefetch(std::mt19937& rng, uint32_t pc, bool thumb, bool adding) {
  g_runtime_waits.prefetch_enabled = 1;
  g_runtime_waits.prefetch_head = pc + (thumb ? 4u : 8u) - 4u + 2u * (rng() % 12u);
  if (adding) {
    g_runtime_waits.n16[8] = uint8_t(rng() % 2);
    g_runtime_waits.s16[8] = uint8_t(g_runtime_waits.n16[8] + 2 + rng() % 2);
    g_runtime_waits.n32[8] = uint8_t(g_runtime_waits.n16[8] + g_runtime_waits.s16[8] + 1);
    g_runtime_waits.s32[8] = uint8_t(2 * g_runtime_waits.s16[8] + 1);
  }
}

// The whole register file: the current registers, every bank and every SPSR.
RuntimeCpuState random_state(std::mt19937& rng, bool thumb, uint32_t pc) {
  RuntimeCpuState s{};
  for (int i = 0; i < 15; ++i) s.R[i] = random_word(rng);
  s.R[13] = 0x03007E00u - 4 * (rng() % 8);
  s.R[15] = pc;
  s.cpsr = random_psr(rng) | (thumb ? 0x20u : 0u);
  for (uint32_t& r : s.r13_bank) r = 0x03007C00u - 4 * (rng() % 8);
  s.r14_usr = random_word(rng);
  for (uint32_t& r : s.r14_bank) r = random_word(rng);
  for (uint32_t& r : s.spsr) r = random_psr(rng);
  for (uint32_t& r : s.r8_r12_usr) r = random_word(rng);
  for (uint32_t& r : s.r8_r12_fiq) r = random_word(rng);
  return s;
}

// Names of the words of the register file that differ (translated/interpreted).
std::string register_file_diff(const RuntimeCpuState& got, const RuntimeCpuState& want) {
  std::string diff;
  auto word = [&](const char* name, int i, uint32_t a, uint32_t b) {
    if (a == b) return;
    diff += std::string(" ") + name + (i >= 0 ? std::to_string(i) : "") + "=" + std::to_string(a) + "/" +
            std::to_string(b);
  };
  for (int i = 0; i < 16; ++i) word("r", i, got.R[i], want.R[i]);
  word("cpsr", -1, got.cpsr & 0xF00000FFu, want.cpsr & 0xF00000FFu);
  for (int i = 0; i < 6; ++i) word("r13_bank", i, got.r13_bank[i], want.r13_bank[i]);
  word("r14_usr", -1, got.r14_usr, want.r14_usr);
  for (int i = 0; i < 5; ++i) word("r14_bank", i, got.r14_bank[i], want.r14_bank[i]);
  for (int i = 0; i < 6; ++i) word("spsr", i, got.spsr[i], want.spsr[i]);
  for (int i = 0; i < 5; ++i) word("r8_r12_usr", i, got.r8_r12_usr[i], want.r8_r12_usr[i]);
  for (int i = 0; i < 5; ++i) word("r8_r12_fiq", i, got.r8_r12_fiq[i], want.r8_r12_fiq[i]);
  return diff;
}

std::string describe(const EmittedCase& c) {
  std::string t;
  uint32_t pc = c.pc;
  for (size_t i = 0; i < c.count; ++i) {
    armv4t::DecodedInsn d = c.thumb ? armv4t::decode_thumb(uint16_t(c.words[i]), pc) : armv4t::decode_arm(c.words[i], pc);
    t += armv4t::disassemble(d) + "; ";
    pc += c.thumb ? 2 : 4;
  }
  if (c.entry) t += "entered at +" + std::to_string(c.entry) + " ";
  return t;
}

// The case's instructions in the interpreter from the state in cpu, while R15 goes on to the next
// one or a branch goes to an instruction after the first (a loop the routine goes round inside
// itself, a jump to a case of it); its cycles.
uint64_t run_reference(const EmittedCase& c, armv4t::Cpu& cpu, RamBus& bus) {
  const uint32_t size = c.thumb ? 2u : 4u;
  uint64_t cycles = 0;
  for (uint32_t step = 0; step < 64; ++step) {
    const uint32_t pc = cpu.R[15];
    if (pc == c.pc && step > 0) break;
    if (pc - c.pc >= size * c.count || (pc - c.pc) % size) break;
    const uint32_t w = c.words[(pc - c.pc) / size];
    // A copy's instruction that its own store changed is no longer the translated one: the routine
    // leaves for the dispatcher there.
    if (c.copy) {
      const uint8_t* m = bus.map(pc, 1);
      uint32_t now = 0;
      for (uint32_t k = 0; k < size; ++k) now |= uint32_t(m[k]) << (8 * k);
      if (now != w) break;
    }
    armv4t::DecodedInsn d = c.thumb ? armv4t::decode_thumb(uint16_t(w), pc) : armv4t::decode_arm(w, pc);
    int cyc = 1;
    armv4t::execute(cpu, bus, d, &cyc);
    cycles += uint64_t(cyc);
  }
  return cycles;
}

// A work-RAM copy's instructions as they lie in RAM at the case's address.
void place_copy(RamBus& bus, const EmittedCase& c) {
  const uint32_t size = c.thumb ? 2u : 4u;
  for (size_t i = 0; i < c.count; ++i)
    for (uint32_t k = 0; k < size; ++k) bus.map(c.pc + uint32_t(i) * size + k, 1)[0] = uint8_t(c.words[i] >> (8 * k));
}

TEST(EmittedBehaviour, MatchesTheInterpreter) {
  ASSERT_GT(g_emitted_case_count, 3000u);
  std::mt19937 rng(7);
  size_t failures = 0;
  for (size_t ci = 0; ci < g_emitted_case_count && failures < 20; ++ci) {
    const EmittedCase& c = g_emitted_cases[ci];
    // Work-RAM copies run in the comparison below, on a machine that tracks writes to their pages.
    if (c.copy) continue;
    for (int round = 0; round < 3; ++round) {
      const RuntimeCpuState s = random_state(rng, c.thumb != 0, c.pc + c.entry);
      random_waits(rng);
      // The windows of work RAM that the sampled addresses reach (pointers near the bottom of
      // each RAM plus 12-bit offsets, and the stack) start equal in both buses.
      static RamBus ref_bus, bus;
      for (const Window& w : kWindows) {
        uint8_t* a = ref_bus.map(w.base, 1);
        for (uint32_t i = 0; i < w.size; ++i) a[i] = uint8_t(i * 13 + ci + w.base);
        std::memcpy(bus.map(w.base, 1), a, w.size);
      }

      // Reference.
      armv4t::Cpu cpu;
      armv4t_cpu_from_runtime(s, cpu);
      const uint64_t ref_cycles = run_reference(c, cpu, ref_bus);

      // Translated.
      vantor::RuntimeMachine machine;
      machine.bus = &bus;
      machine.ewram = bus.ewram.data();
      machine.iwram = bus.iwram.data();
      machine.has_ppu = true;  // cycles are counted only with a picture unit attached
      vantor::runtime_attach_machine(&machine);
      g_cpu = s;
      g_runtime_resume_pc = c.entry ? c.pc + c.entry : 0u;
      g_emitted_exit = {0, 0};
      const uint64_t clock0 = g_runtime_clock;
      c.routine();
      const uint64_t cycles = g_runtime_clock - clock0;
      vantor::runtime_attach_machine(nullptr);

      // A word loaded into r15 in ARM state: bit 1 of the target is unpredictable.
      if (!c.thumb && g_cpu.R[15] != cpu.R[15] && (g_cpu.R[15] & ~3u) == (cpu.R[15] & ~3u)) cpu.R[15] = g_cpu.R[15];
      RuntimeCpuState want;
      armv4t_cpu_to_runtime(cpu, want);
      std::string diff = register_file_diff(g_cpu, want);
      for (const Window& w : kWindows)
        if (std::memcmp(bus.map(w.base, 1), ref_bus.map(w.base, 1), w.size) != 0) diff += " memory";
      if (cycles != ref_cycles) diff += " cycles=" + std::to_string(cycles) + "/" + std::to_string(ref_cycles);
      if (!diff.empty()) {
        ++failures;
        ADD_FAILURE() << describe(c) << "(pc 0x" << std::hex << c.pc << std::dec << ") translated/interpreted:" << diff;
        break;
      }
    }
  }
}

// A machine whose devices have an event every `period` cycles and that records, at each device
// step, the clock, R15 and the cycles stepped: where every charge settles.
class RecordingMachine : public vantor::RuntimeMachine {
 public:
  uint32_t period = 1u << 20;
  std::vector<std::array<uint64_t, 3>> steps;
  uint32_t catch_up(uint32_t cycles) override {
    steps.push_back({g_runtime_clock, g_cpu.R[15], cycles});
    return period;
  }
  uint32_t devices_cycles_to_next() override { return period; }
};

struct Outcome {
  RuntimeCpuState cpu{};
  std::vector<uint8_t> memory;
  uint64_t cycles = 0, activity = 0;
  uint32_t pump_ticks = 0;  // charges the host pump counted
  uint32_t context_pc = 0;
  uint8_t context_bios = 0, context_thumb = 0;
  uint32_t prefetch_head = 0;
  std::vector<std::array<uint64_t, 3>> steps;
};

// One run of a case on a machine with the inline bus paths: `direct` lets the runtime read costs
// from its tables (then straight-line runs take their loads and stores inline and block transfers
// move their words at once); without it every access is priced by the bus, no run is charged at
// once and the routine runs one instruction, one word at a time. `watched`: an access watch sends every write to the bus.
Outcome run_on_machine(const EmittedCase& c, size_t ci, const RuntimeCpuState& s, bool direct, bool watched,
                       uint32_t period, uint32_t prefetch_head) {
  static RamBus bus;
  g_runtime_waits.prefetch_head = prefetch_head;
  for (const Window& w : kWindows) {
    uint8_t* a = bus.map(w.base, 1);
    for (uint32_t i = 0; i < w.size; ++i) a[i] = uint8_t(i * 7 + ci + w.base);
  }
  if (c.copy) place_copy(bus, c);
  static uint32_t context_pc;
  static uint8_t context_bios, context_thumb;
  context_pc = 0;
  context_bios = context_thumb = 0;
  static const void* watch;
  watch = watched ? &watch : nullptr;
  // The cartridge holds this case's pattern (patched over the translated image, which the
  // routine's PC-relative loads must not take from translation time); in the watched round a
  // read hook answers cartridge reads instead of the image.
  for (size_t i = 0; i < bus.rom.size(); ++i) bus.rom[i] = uint8_t(i * 29 + ci * 3 + 1);
  bus.rom_hooked = watched;
  static const void* rom_hook;
  rom_hook = watched ? &rom_hook : nullptr;
  RecordingMachine machine;
  machine.bus = &bus;
  machine.ewram = bus.ewram.data();
  machine.iwram = bus.iwram.data();
  machine.has_ppu = true;
  machine.open_bus_pc = &context_pc;
  machine.bios_readable = &context_bios;
  machine.open_bus_thumb = &context_thumb;
  machine.access_watch_slot = &watch;
  machine.rom = bus.rom.data();
  machine.rom_size = bus.rom.size();
  machine.rom_read16_hook_slot = &rom_hook;
  machine.rom_read32_hook_slot = &rom_hook;
  machine.costs_from_runtime_waits = direct;
  machine.period = period;
  // A copy is entered as the dispatcher enters it: its base, its page marked, writes counted.
  static uint8_t code_pages[RUNTIME_CODE_PAGES];
  static uint64_t code_writes;
  std::memset(code_pages, 0, sizeof code_pages);
  if (c.copy) {
    machine.code_view_work_ram = true;
    // The 256 bytes around the case's code, marked page by page.
    const uint32_t around = 0x40000u + (c.pc & 0x7F00u);
    for (uint32_t off = around; off < around + 0x100u; off += 1u << RUNTIME_CODE_PAGE_SHIFT)
      code_pages[off >> RUNTIME_CODE_PAGE_SHIFT] = 1;
    machine.code_pages = code_pages;
    machine.code_writes = &code_writes;
  }
  vantor::runtime_attach_machine(&machine);
  g_runtime_next_event_countdown = period;
  g_runtime_pending_cycles = 0;
  g_cpu = s;
  runtime_tick_settle(0);  // nothing pending: leaves the charge's summaries exact, as a dispatch does
  // Without `direct` no straight-line run takes its fast path either (their test needs the inline
  // charge): every instruction is charged and checked on its own.
  if (!direct) g_runtime_tick_mode &= ~1u;
  g_runtime_resume_pc = c.entry ? c.pc + c.entry : 0u;
  g_runtime_native_ram_base = c.copy ? c.pc : 0u;
  g_emitted_exit = {0, 0};
  const uint64_t clock0 = g_runtime_clock, activity0 = g_runtime_bus_activity;
  const uint32_t pump0 = g_host_pump_ticks;
  c.routine();
  Outcome o;
  o.pump_ticks = g_host_pump_ticks - pump0;
  o.cycles = g_runtime_clock - clock0;
  o.activity = g_runtime_bus_activity - activity0;
  vantor::runtime_attach_machine(nullptr);
  o.cpu = g_cpu;
  for (const Window& w : kWindows) o.memory.insert(o.memory.end(), bus.map(w.base, 1), bus.map(w.base, 1) + w.size);
  o.context_pc = context_pc;
  o.context_bios = context_bios;
  o.context_thumb = context_thumb;
  o.prefetch_head = g_runtime_waits.prefetch_head;
  for (auto& step : machine.steps) step[0] -= clock0;
  o.steps = machine.steps;
  return o;
}

// Runs whose loads and stores stay on the inline paths are charged at once, and a block transfer
// inside one work-RAM array moves its words at once; where an access leaves the inline path (other
// region, access watch) or its cost would reach the next event, the run's charges so far are made
// and the rest goes one by one. Either way the registers, memory, cycles, bus activity, execution
// context and every device step (its clock, R15 and cycles: the instruction boundary it falls on)
// are those of the one-by-one routine, with events close enough to fall inside the runs. With the
// cartridge prefetch buffer on, each access of a cartridge run takes the correction the
// one-by-one path takes and the buffer's head moves as it does (and as the interpreter's does).
TEST(EmittedBehaviour, InlineRunsAndBlockTransfersSettleWhereOneByOneDoes) {
  // A host pump armed: every charge counts for it, and a run's charge counts its instructions.
  ::set_host_pump_hook([] {});
  std::mt19937 rng(11);
  size_t failures = 0, runs = 0, copies = 0;
  for (size_t ci = 0; ci < g_emitted_case_count && failures < 20; ++ci) {
    const EmittedCase& c = g_emitted_cases[ci];
    for (int round = 0; round < 40; ++round) {
      // Rounds 7 on: no host pump, so a run's fast path that flows into another run carries its
      // test on to it (from round 8 with events close enough to fall inside the runs; from round
      // 12 for copies only, whose runs carry it).
      if (round >= 12 && !c.copy) break;
      if (round == 0 || round == 7) ::set_host_pump_hook(round == 0 ? std::function<void()>([] {}) : nullptr);
      const RuntimeCpuState s = random_state(rng, c.thumb != 0, c.pc + c.entry);
      random_waits(rng);
      // Rounds 4-6: the prefetch buffer on; in round 6 under wait states that make corrections
      // positive.
      if (round >= 4) random_prefetch(rng, c.pc + c.entry, c.thumb != 0, round == 6);
      const uint32_t head = g_runtime_waits.prefetch_head;
      const bool watched = round == 3;
      const uint32_t period = round == 0 || round == 4 || round == 7 ? (1u << 20) : 1u + rng() % 24u;
      const Outcome fast = run_on_machine(c, ci, s, true, watched, period, head);
      const Outcome slow = run_on_machine(c, ci, s, false, watched, period, head);
      runs += c.count > 1;
      copies += c.copy;
      // The interpreter on the same memory and cartridge.
      static RamBus ref_bus;
      for (const Window& w : kWindows) {
        uint8_t* a = ref_bus.map(w.base, 1);
        for (uint32_t i = 0; i < w.size; ++i) a[i] = uint8_t(i * 7 + ci + w.base);
      }
      for (size_t i = 0; i < ref_bus.rom.size(); ++i) ref_bus.rom[i] = uint8_t(i * 29 + ci * 3 + 1);
      ref_bus.rom_hooked = watched;
      if (c.copy) place_copy(ref_bus, c);
      static_assert(sizeof(gba::GbaBusTiming) == sizeof(RuntimeWaitTables));
      std::memcpy(&ref_bus.timing, &g_runtime_waits, sizeof ref_bus.timing);
      ref_bus.timing.prefetch_head = head;
      armv4t::Cpu cpu;
      armv4t_cpu_from_runtime(s, cpu);
      const uint64_t ref_cycles = run_reference(c, cpu, ref_bus);
      if (!c.thumb && fast.cpu.R[15] != cpu.R[15] && (fast.cpu.R[15] & ~3u) == (cpu.R[15] & ~3u)) cpu.R[15] = fast.cpu.R[15];
      RuntimeCpuState want;
      armv4t_cpu_to_runtime(cpu, want);
      std::string diff = register_file_diff(fast.cpu, want);
      std::vector<uint8_t> ref_memory;
      for (const Window& w : kWindows)
        ref_memory.insert(ref_memory.end(), ref_bus.map(w.base, 1), ref_bus.map(w.base, 1) + w.size);
      if (fast.memory != ref_memory) diff += " memory(interpreted)";
      if (fast.cycles != ref_cycles) diff += " cycles(interpreted)=" + std::to_string(fast.cycles) + "/" + std::to_string(ref_cycles);
      diff += register_file_diff(fast.cpu, slow.cpu);
      if (fast.memory != slow.memory) diff += " memory";
      if (fast.cycles != slow.cycles) diff += " cycles=" + std::to_string(fast.cycles) + "/" + std::to_string(slow.cycles);
      if (fast.activity != slow.activity) diff += " activity";
      if (fast.pump_ticks != slow.pump_ticks)
        diff += " pump=" + std::to_string(fast.pump_ticks) + "/" + std::to_string(slow.pump_ticks);
      if (fast.context_pc != slow.context_pc || fast.context_bios != slow.context_bios ||
          fast.context_thumb != slow.context_thumb)
        diff += " context";
      if (fast.prefetch_head != ref_bus.timing.prefetch_head) diff += " prefetch head(interpreted)";
      if (fast.prefetch_head != slow.prefetch_head) diff += " prefetch head";
      if (fast.steps != slow.steps) diff += " steps=" + std::to_string(fast.steps.size()) + "/" + std::to_string(slow.steps.size());
      if (!diff.empty()) {
        ++failures;
        ADD_FAILURE() << describe(c) << "(pc 0x" << std::hex << c.pc << std::dec << ", round " << round
                      << ") inline/one by one (or interpreted):" << diff;
        break;
      }
    }
  }
  g_runtime_waits.prefetch_enabled = 0;
  ::set_host_pump_hook(nullptr);
  EXPECT_GT(runs, 0u);
  EXPECT_GT(copies, 0u);
}

}  // namespace
