// Guest bus interface of the processor library.
#pragma once

#include <cstdint>

namespace armv4t {

// Everything that touches guest memory goes through this interface: the
// reference interpreter, the runtime's memory entry points, DMA.
//
// Callers align halfword addresses to 2 and word addresses to 4 and rotate
// misaligned loads themselves; implementations take addresses unchanged.
//
// Timing. The three timing questions (access_cycles, wait_states,
// prefetch_cycles) have defaults: 1 cycle per data access, 0 wait states per
// fetch, cycles unchanged by prefetch. Callers on hot paths (the interpreter
// asks them for every instruction) skip the call and use the default's result
// when the bus says it keeps the default. An implementation states which of
// the three it overrides with the capability flags passed to the Bus
// constructor; an override that is not announced is never asked. Announcing
// a flag without overriding the operation is harmless (the default answers).
class Bus {
 public:
  // Capability flags: the operation is overridden and must be asked.
  static constexpr std::uint8_t kCustomAccessCycles = 1u << 0;
  static constexpr std::uint8_t kCustomWaitStates = 1u << 1;
  static constexpr std::uint8_t kCustomPrefetchCycles = 1u << 2;
  static constexpr std::uint8_t kCustomTiming =
      kCustomAccessCycles | kCustomWaitStates | kCustomPrefetchCycles;

  Bus() = default;
  explicit Bus(std::uint8_t timing_capabilities) : timing_caps_(timing_capabilities) {}
  Bus(const Bus&) = default;
  Bus& operator=(const Bus&) = default;
  virtual ~Bus() = default;

  virtual std::uint8_t read8(std::uint32_t address) = 0;
  virtual std::uint16_t read16(std::uint32_t address) = 0;
  virtual std::uint32_t read32(std::uint32_t address) = 0;
  virtual void write8(std::uint32_t address, std::uint8_t value) = 0;
  virtual void write16(std::uint32_t address, std::uint16_t value) = 0;
  virtual void write32(std::uint32_t address, std::uint32_t value) = 0;

  // Cycles of one data access of `size` bytes (1, 2 or 4), the base cycle included.
  virtual std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) {
    (void)address;
    (void)size;
    (void)sequential;
    return 1;
  }
  // Wait states of one instruction fetch (halfword = Thumb fetch), without the base cycle.
  virtual std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) {
    (void)address;
    (void)halfword;
    (void)sequential;
    return 0;
  }
  // `cycles` after the cartridge prefetch buffer has been taken into account.
  virtual std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t pc, bool thumb) {
    (void)pc;
    (void)thumb;
    return cycles;
  }

  std::uint8_t timing_capabilities() const { return timing_caps_; }
  bool custom_access_cycles() const { return (timing_caps_ & kCustomAccessCycles) != 0; }
  bool custom_wait_states() const { return (timing_caps_ & kCustomWaitStates) != 0; }
  bool custom_prefetch_cycles() const { return (timing_caps_ & kCustomPrefetchCycles) != 0; }

 protected:
  void set_timing_capabilities(std::uint8_t caps) { timing_caps_ = caps; }

 private:
  std::uint8_t timing_caps_ = 0;
};

// Helpers that honour the capability flags: the default's result without a
// call when the bus keeps the default.
inline std::uint32_t bus_access_cycles(Bus& bus, std::uint32_t address, std::uint8_t size,
                                       bool sequential) {
  return bus.custom_access_cycles() ? bus.access_cycles(address, size, sequential) : 1u;
}
inline std::uint32_t bus_wait_states(Bus& bus, std::uint32_t address, bool halfword,
                                     bool sequential) {
  return bus.custom_wait_states() ? bus.wait_states(address, halfword, sequential) : 0u;
}
inline std::uint32_t bus_prefetch_cycles(Bus& bus, std::uint32_t cycles, std::uint32_t pc,
                                         bool thumb) {
  return bus.custom_prefetch_cycles() ? bus.prefetch_cycles(cycles, pc, thumb) : cycles;
}

}  // namespace armv4t
