// Trace ring, fingerprint file and CSV formats, IRQ log, failed dumps, symbol lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "fake_machine.h"

namespace {

// Reads in binary mode so the bytes compare exactly as written; a file that cannot be opened gives
// an empty string, which the callers' checks then reject.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    rttest::reset_runtime();
    // The process id keeps test processes running side by side out of each other's files. Tests
    // within one process share the name, so TearDown has to remove the directory.
    dir = std::filesystem::temp_directory_path() / ("vantor_rt_trace_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    // The symbol tables are not among the things reset_runtime clears by name, so each is dropped
    // here; otherwise a later test could resolve addresses through this test's arrays.
    runtime_set_code_symbols(nullptr, 0);
    runtime_set_bios_symbols(nullptr, 0);
    runtime_set_data_symbols(nullptr, 0);
    rttest::reset_runtime();
  }
  std::filesystem::path dir;
};

TEST_F(Trace, RingKeepsTheLast4096) {
  g_runtime_trace = 1;
  // Sequence numbers start at 1. After 5000 events the ring has lost the oldest 5000 - 4096 = 904,
  // so the copy runs from 905 to 5000, oldest first.
  for (uint32_t i = 0; i < 5000; ++i) runtime_trace_event(RUNTIME_TRACE_DISPATCH, i, i, 0, 0);
  EXPECT_EQ(runtime_trace_held(), 4096u);
  static RuntimeTraceEvent out[4096];
  ASSERT_EQ(runtime_trace_copy(out, 4096), 4096u);
  EXPECT_EQ(out[0].seq, 905u);
  EXPECT_EQ(out[4095].seq, 5000u);
  g_runtime_trace = 0;
  // Copying gives nothing while tracing is off, yet the held events survive: once the switch is on
  // again, a copy limited to one returns the newest, still 5000.
  EXPECT_EQ(runtime_trace_copy(out, 4096), 0u);
  runtime_trace_event(RUNTIME_TRACE_DISPATCH, 0, 0, 0, 0);  // off: not recorded
  g_runtime_trace = 1;
  ASSERT_EQ(runtime_trace_copy(out, 1), 1u);
  EXPECT_EQ(out[0].seq, 5000u);
}

TEST_F(Trace, DumpFormatWithSymbols) {
  static const GuestSymbol code[] = {{0x08000100u, "gf_tfunc_08000100"}};
  static const DataSymbol data[] = {{0x03000000u, 0, "gSaveBlock"}};
  runtime_set_code_symbols(code, 1);
  runtime_set_data_symbols(data, 1);
  g_runtime_trace = 1;
  // The registers are set before the events are recorded because the dump line checked below
  // prints them along with the event.
  g_cpu.cpsr = 0x3F;
  g_cpu.R[0] = 1;
  g_cpu.R[13] = 0x03007F00u;
  runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000104u, 0x03000010u, 0xAB, 2);
  runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000106u, 0x08000100u, 0, 0);
  // Kind 42 has no name and prints as unknown. Its address lies 0x20 past a data symbol of size 0,
  // which reaches only 32 bytes, so no symbol suffix follows it.
  runtime_trace_event(42, 0, 0x03000020u, 0, 0);
  testing::internal::CaptureStderr();
  runtime_trace_dump(10);
  const std::string err = testing::internal::GetCapturedStderr();
  // Ten events are asked for but three are held, and the header states the number printed.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1), "runtime_trace: last 3 event(s)\n");
  EXPECT_NE(err.find("  #1 mem_w    pc=0x08000104 <gf_tfunc_08000100+0x4> cpsr=0x0000003F addr=0x03000010 "
                     "<gSaveBlock+0x10> value=0x000000AB aux=0x2 r0=0x00000001 r1=0x00000000 "
                     "r2=0x00000000 r3=0x00000000 r4=0x00000000 r5=0x00000000 r12=0x00000000 "
                     "sp=0x03007F00 lr=0x00000000\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("  #3 unknown  pc=0x00000000 cpsr"), std::string::npos);  // 0x20 past data: no suffix
  EXPECT_NE(err.find("addr=0x03000020 value"), std::string::npos);
}

TEST_F(Trace, FingerprintFileAndCsv) {
  g_runtime_insn_trace = 1;
  // Records three instructions with clocks 100, 101 and 102 at 0x08000100, 0x08000102 and
  // 0x08000104; the checks below pick out records by these values.
  for (uint32_t i = 0; i < 3; ++i) {
    g_runtime_clock = 100 + i;
    g_cpu.R[15] = 0x08000100u + 2 * i;
    g_cpu.cpsr = 0x3F;
    g_cpu.R[1] = i;
    runtime_insn_fp();
  }
  EXPECT_EQ(runtime_insn_fp_count(), 3u);
  const auto bin = dir / "ring.gfp";
  EXPECT_EQ(runtime_insn_fp_save(bin.c_str()), 3u);
  const std::string b = slurp(bin);
  // A 16-byte header (magic, record size, count) and three records of 80 bytes make 16 + 240 =
  // 256.
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b.substr(0, 4), "GFP1");
  uint32_t size;
  uint64_t count, cycles;
  std::memcpy(&size, b.data() + 4, 4);
  std::memcpy(&count, b.data() + 8, 8);
  // Skips the header and the first record, so this is the cycle count that opens the second
  // record: 101. memcpy avoids reading through a misaligned pointer.
  std::memcpy(&cycles, b.data() + 16 + 80, 8);
  EXPECT_EQ(size, 80u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(cycles, 101u);

  const auto csv = dir / "ring.csv";
  // A limit of 2 keeps the newest two records, and idx counts the written rows from 0, so row 0 is
  // the record with clock 101.
  EXPECT_EQ(runtime_insn_fp_save_csv(csv.c_str(), 2), 2u);
  const std::string c = slurp(csv);
  EXPECT_EQ(c.substr(0, c.find('\n')), "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15");
  EXPECT_NE(c.find("\n0,101,0x08000102,0x0000003F,0x00000000,0x00000001,"), std::string::npos);
  EXPECT_NE(c.find(",0x08000104\n"), std::string::npos);  // r15 of the last record ends the line
  // A limit of 0 means all records, and a limit above the held count writes just what is there.
  EXPECT_EQ(runtime_insn_fp_save_csv(csv.c_str(), 0), 3u);
  EXPECT_EQ(runtime_insn_fp_save_csv(csv.c_str(), 5), 3u);
  uint64_t hist[4];
  // The history returns how many records match the pc and stores their clocks; only one of the
  // three ran at 0x08000102.
  EXPECT_EQ(runtime_insn_fp_history(0x08000102u, 4, hist), 1u);
  EXPECT_EQ(hist[0], 101u);
  EXPECT_EQ(runtime_insn_fp_save(nullptr), 0u);
  runtime_insn_fp_reset();
  EXPECT_EQ(runtime_insn_fp_save(bin.c_str()), 0u);
}

TEST_F(Trace, IrqLogCsv) {
  g_runtime_clock = 77;
  g_runtime_irq_from_halt = 1;
  // The halt flag is read while recording, so it is set before the call and cleared right after.
  // The return value is the number of entries held, which may include earlier ones, so the new row
  // is found by its zero-based seq, held - 1.
  const uint32_t held = runtime_irq_log_record(0x0009, 0x08000400u, 0x6000001Fu);
  g_runtime_irq_from_halt = 0;
  ASSERT_GE(held, 1u);
  const auto path = dir / "irq.csv";
  EXPECT_EQ(runtime_irq_log_save(path.c_str()), held);
  const std::string c = slurp(path);
  EXPECT_EQ(c.substr(0, c.find('\n')), "seq,cycles,src,ret,cpsr,from_halt");
  EXPECT_NE(c.find("\n" + std::to_string(held - 1) + ",77,0x0009,0x08000400,0x6000001f,1\n"), std::string::npos) << c;
}

TEST_F(Trace, FailedDumpReportsItsReason) {
  g_runtime_insn_trace = 1;
  runtime_insn_fp();
  // The directory "missing" is never created, so the file cannot be opened for writing.
  const auto bad = dir / "missing" / "ring.gfp";
  const vantor::DumpResult r = vantor::runtime_insn_fp_save_checked(bad.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.records, 0u);
  EXPECT_STRNE(r.reason, "");
  testing::internal::CaptureStdout();
  vantor::runtime_print_dump_result("fp_ring", bad.c_str(), r);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("fp_ring_saved"), std::string::npos);
  // rfind from position 0 is a prefix test: the path must match exactly, while the wording of the
  // reason is left open.
  EXPECT_EQ(out.rfind("fp_ring_save_failed path=\"" + bad.string() + "\" reason=\"", 0), 0u) << out;
  const auto good = dir / "ring.gfp";
  testing::internal::CaptureStdout();
  vantor::runtime_print_dump_result("fp_ring", good.c_str(), vantor::runtime_insn_fp_save_checked(good.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fp_ring_saved path=\"" + good.string() + "\" records=1\n");
}

TEST_F(Trace, SymbolLookup) {
  static const GuestSymbol code[] = {{0x08000100u, "a"}, {0x08000200u, "b"}};
  static const GuestSymbol bios[] = {{0x00000000u, "bios_reset"}, {0x00000100u, nullptr}};
  static const DataSymbol data[] = {{0x03000000u, 0, "obj32"}, {0x03000100u, 4, "word"}};
  // Starts at a value no lookup gives here, so the 0 below shows that a miss writes the offset
  // too.
  uint32_t off = 99;
  EXPECT_EQ(runtime_code_symbol(0x08000100u, &off), nullptr);
  EXPECT_EQ(off, 0u);
  runtime_set_code_symbols(code, 2);
  struct Case {
    uint32_t pc;
    const char* name;
    uint32_t off;
  };
  // A lookup takes the last symbol at or below the pc. Code symbols have no end, so 0x09000000
  // still belongs to "b" at offset 0x09000000 - 0x08000200 = 0x00FFFE00, while a pc below the
  // first symbol finds nothing.
  const Case cases[] = {{0x080000FFu, nullptr, 0}, {0x08000100u, "a", 0}, {0x080001FFu, "a", 0xFF},
                        {0x08000200u, "b", 0},     {0x09000000u, "b", 0x00FFFE00u},
                        {0x00000010u, nullptr, 0}};  // BIOS address without a BIOS table
  for (const Case& c : cases) {
    const char* n = runtime_code_symbol(c.pc, &off);
    // EXPECT_STREQ treats two null pointers as equal, so the same check covers the cases without a
    // name.
    EXPECT_STREQ(n, c.name) << std::hex << c.pc;
    EXPECT_EQ(off, c.off) << std::hex << c.pc;
  }
  runtime_set_bios_symbols(bios, 2);
  EXPECT_STREQ(runtime_code_symbol(0x10, &off), "bios_reset");
  EXPECT_EQ(off, 0x10u);
  EXPECT_EQ(runtime_code_symbol(0x110, &off), nullptr);  // nameless BIOS entry: game table has none
  EXPECT_EQ(runtime_data_symbol(0x03000000u, &off), nullptr);
  runtime_set_data_symbols(data, 2);
  // Data symbols do have an end: size 0 stands for 32 bytes, so 0x1F is the last offset inside
  // "obj32", and "word" with size 4 ends after 0x03000103.
  EXPECT_STREQ(runtime_data_symbol(0x0300001Fu, &off), "obj32");
  EXPECT_EQ(off, 0x1Fu);
  EXPECT_EQ(runtime_data_symbol(0x03000020u, &off), nullptr);
  EXPECT_STREQ(runtime_data_symbol(0x03000103u, &off), "word");
  EXPECT_EQ(runtime_data_symbol(0x03000104u, &off), nullptr);
}

}  // namespace
