// Headless runs of the bench cartridges for a fixed frame count: each game program runs once to
// warm its self-heal cache (the routines it finds at run time compiled before the timed run), then
// once timed, with its run timers on. Reports guest frames per second and the shares of the run
// loop's time outside guest code (driver, dispatcher, bridge, devices, picture unit).
//   bench_carts [--frames N] [--only NAME] [--smoke]
// --smoke: a short run whose only verdict is that every cartridge ran and reported its figures.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/support/test_process.h"

namespace fs = std::filesystem;

namespace {

struct Cart {
  std::string name, program, rom;
};

// "name|program|rom,name|program|rom...", as the build gives it.
std::vector<Cart> carts_from(const std::string& list) {
  std::vector<Cart> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t stop = list.find(',', start);
    if (stop == std::string::npos) stop = list.size();
    const std::string item = list.substr(start, stop - start);
    const size_t a = item.find('|'), b = item.find('|', a + 1);
    if (a != std::string::npos && b != std::string::npos)
      out.push_back({item.substr(0, a), item.substr(a + 1, b - a - 1), item.substr(b + 1)});
    start = stop + 1;
  }
  return out;
}

// Runs the program headless in `dir` and returns what it printed on standard output ("" when it
// could not be started, did not end normally, or outlived its bound of four minutes: the first
// run of a cartridge compiles the routines it finds at run time).
std::string run_program(const Cart& c, const fs::path& dir, long frames, bool timers, const fs::path& cache) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "VANTOR_HEAL_CACHE=" + cache.string()};
  if (timers) env.push_back("VANTOR_RUN_TIMERS=1");
  else env.push_back("VANTOR_SYNC_OVERLAY_HEAL=1");
  const fs::path out = dir / "out.txt";
  const vantor::test::ExitStatus e = vantor::test::wait_exit_status(
      vantor::test::spawn({{c.program, "--bios", VANTOR_BENCH_BIOS, "--rom", c.rom, "--frames", std::to_string(frames),
                            "--uncapped", "--quiet"},
                           env, dir, out, dir / "err.txt"}),
      240);
  if (e.code != 0) return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after "key=" in the text; negative when absent.
double field(const std::string& text, const char* key) {
  const std::string k = std::string(key) + "=";
  size_t at = text.find(" " + k);
  if (at == std::string::npos) at = text.rfind("\n" + k);
  if (at == std::string::npos) return -1;
  return std::strtod(text.c_str() + at + 1 + k.size(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 6000;
  bool smoke = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) frames = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--smoke") smoke = true;
    else {
      std::fprintf(stderr, "usage: %s [--frames N] [--only NAME] [--smoke]\n", argv[0]);
      return 2;
    }
  }
  if (frames < 1) frames = 1;
  const fs::path root = fs::temp_directory_path() / ("bench_carts_" + std::to_string(::getpid()));
  int failures = 0;
  for (const Cart& c : carts_from(VANTOR_BENCH_CARTS)) {
    if (!only.empty() && c.name != only) continue;
    const fs::path dir = root / c.name;
    fs::create_directories(dir);
    const fs::path cache = dir / "heal_cache";
    // Warm-up: every routine found at run time is compiled before the timed run.
    run_program(c, dir, smoke ? 10 : 120, false, cache);
    const std::string text = run_program(c, dir, frames, true, cache);
    const double fps = field(text, "guest_fps");
    const double outside = field(text, "outside_guest_pct");
    if (fps <= 0 || outside < 0) {
      std::printf("cart=%s FAILED (no guest_fps or run_timers line)\n", c.name.c_str());
      ++failures;
      continue;
    }
    std::printf(
        "cart=%s frames=%ld guest_fps=%.1f outside_guest_pct=%.1f driver_pct=%.1f dispatch_pct=%.1f "
        "bridge_pct=%.1f devices_pct=%.1f picture_pct=%.1f\n",
        c.name.c_str(), frames, fps, outside, field(text, "driver_pct"), field(text, "dispatch_pct"),
        field(text, "bridge_pct"), field(text, "devices_pct"), field(text, "picture_pct"));
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return failures == 0 ? 0 : 1;
}
