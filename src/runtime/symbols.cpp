// Guest symbol lookup: which translated routine or data object contains an address.
#include "runtime/runtime_internal.h"

namespace {

// Resolves guest addresses to names by binary search over registered tables. The setters keep bare
// pointers and nothing here sorts, so tables must arrive in ascending address order and outlive
// the lookups. A code lookup takes the nearest entry at or below the address however far away,
// while a data lookup also checks the object's extent.
struct CodeTable {
  const GuestSymbol* table = nullptr;
  uint32_t count = 0;
};
CodeTable g_code_symbols;
CodeTable g_bios_symbols;
const DataSymbol* g_data_symbols = nullptr;
uint32_t g_data_symbol_count = 0;

// Index of the last entry whose address is <= addr, or -1.
template <typename T, typename Key>
long candidate(const T* table, uint32_t count, uint32_t addr, Key key) {
  uint32_t lo = 0, hi = count;
  // Entries before lo start at or below addr, those from hi on start above it. With starts 0x100,
  // 0x200, 0x300 and addr 0x250, lo ends at 2 and the result is 1; an empty table gives -1.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (addr < key(table[mid])) hi = mid;
    else lo = mid + 1;
  }
  return static_cast<long>(lo) - 1;
}

uint32_t code_key(const GuestSymbol& s) { return static_cast<uint32_t>(s.pc); }
uint32_t data_key(const DataSymbol& s) { return s.addr; }

}  // namespace

extern "C" {

void runtime_set_code_symbols(const GuestSymbol* table, uint32_t count) { g_code_symbols = {table, count}; }
void runtime_set_bios_symbols(const GuestSymbol* table, uint32_t count) { g_bios_symbols = {table, count}; }
void runtime_set_data_symbols(const DataSymbol* table, uint32_t count) {
  g_data_symbols = table;
  g_data_symbol_count = count;
}

const char* runtime_code_symbol(uint32_t pc, uint32_t* offset_out) {
  if (offset_out) *offset_out = 0;
  if (pc <= 0x3FFFu && g_bios_symbols.table && g_bios_symbols.count) {
    const long i = candidate(g_bios_symbols.table, g_bios_symbols.count, pc, code_key);
    if (i >= 0) {
      if (offset_out) *offset_out = pc - code_key(g_bios_symbols.table[i]);
      // An unnamed BIOS entry does not end the search: the code table is tried next, and a match
      // there overwrites the offset.
      if (g_bios_symbols.table[i].name) return g_bios_symbols.table[i].name;
    }
  }
  if (!g_code_symbols.table) return nullptr;
  const long i = candidate(g_code_symbols.table, g_code_symbols.count, pc, code_key);
  if (i < 0) return nullptr;
  if (offset_out) *offset_out = pc - code_key(g_code_symbols.table[i]);
  return g_code_symbols.table[i].name;
}

const char* runtime_data_symbol(uint32_t addr, uint32_t* offset_out) {
  if (offset_out) *offset_out = 0;
  if (!g_data_symbols) return nullptr;
  const long i = candidate(g_data_symbols, g_data_symbol_count, addr, data_key);
  if (i < 0) return nullptr;
  const DataSymbol& s = g_data_symbols[i];
  // Size zero counts as 32 bytes, so offset 31 still matches and 32 does not.
  const uint32_t size = s.size ? s.size : 32;
  // The subtraction cannot wrap, since candidate only returns entries with s.addr <= addr.
  if (addr - s.addr >= size) return nullptr;
  if (offset_out) *offset_out = addr - s.addr;
  return s.name;
}

}  // extern "C"
