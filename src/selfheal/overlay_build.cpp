// One overlay build: the routine's C text from the translator, the cache name from the CRC of its
// bytes, a cached library or a fresh compile with tcc or gcc, then the load.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "armv4t/translator/code_finder.h"
#include "armv4t/translator/overlay_names.h"
#include "armv4t/translator/overlay_source.h"
#include "common/atomic_file.h"
#include "gba/image/checksum.h"
#include "selfheal/internal.h"
#include "selfheal/self_heal.h"

// Turns a missed guest routine into a loaded host library. self_heal_build_overlay finds the
// routine's byte ranges, derives a cache name from their CRC and loads the library of that name if
// it exists. Otherwise it writes the generated source, runs the compiler as a child process and
// moves the result to the cache name before loading it. Files are made under private names and
// renamed, which lets several processes share one cache folder. The timeout and the stop flag
// below bound the wait for the compiler.
extern char** environ;

namespace fs = std::filesystem;

// Read once as each compile starts, so a new value applies to the next compile, not the running
// one.
std::atomic<uint32_t> g_self_heal_compile_timeout_ms{120000};
// Polled while the compiler runs. Nothing here clears it, so while it stays set a later compile is
// killed too, unless it has already ended at the first poll.
std::atomic<bool> g_self_heal_stop_compiles{false};

namespace {

std::atomic<uint64_t> g_build_counter{0};

int64_t now_ms() {
  // The monotonic clock keeps a change of the system time from stretching or cutting short the
  // compile timeout.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  // ms must stay below 1000, because tv_nsec has to be less than one second; 2 gives 2000000 ns.
  timespec ts{0, ms * 1000000L};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// A name unique to this process and call, beside `path`.
std::string private_name(const std::string& path) {
  // The process id separates processes and the counter separates calls within one. Staying in the
  // same folder keeps the later rename inside one file system, where it is atomic.
  return path + "." + std::to_string(static_cast<long long>(::getpid())) + "." +
         std::to_string(g_build_counter.fetch_add(1)) + ".tmp";
}

// Written under a private name and renamed, so a run building the same routine at the same time
// never sees (or compiles) a half-written file.
bool write_then_rename(const std::string& path, const std::string& text) {
  const std::string tmp = private_name(path);
  FILE* f = std::fopen(tmp.c_str(), "wbe");
  if (!f) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The data is flushed and synced before the rename, so that the final name does not reach the
  // disk ahead of its contents.
  written = written && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  // fclose stands first in the condition so that the file is closed even when an earlier write
  // failed.
  if (std::fclose(f) != 0 || !written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The ranges of the routine that starts at pc, as the finder sees them.
std::vector<HealRange> routine_ranges(const uint8_t* image, uint64_t size, uint32_t base, uint32_t pc, bool thumb,
                                      uint32_t end) {
  std::vector<HealRange> out;
  vantor::translator::CodeFinder finder(image, size, base);
  vantor::translator::finder_add_seed(finder, {pc, uint8_t(thumb ? 1 : 0), "", 0, 0, 0});
  vantor::translator::finder_run(finder, 256);
  for (const auto& f : finder.found_functions) {
    // The finder may report other functions reached from the seed; only the one with this start
    // and this state counts.
    if (f.start != pc || (f.mode == 1) != thumb) continue;
    for (const auto& r : f.ranges)
      if (r.end > r.start) out.push_back({r.start, r.end});
    break;
  }
  // When the finder's ranges miss the entry, the plain span from pc to end is added, so the result
  // is not empty and covers pc.
  bool covers_entry = false;
  for (const HealRange& r : out) covers_entry |= r.start <= pc && pc < r.end;
  if (!covers_entry) out.push_back({pc, end});
  // A fixed order makes the CRC independent of the order in which the finder lists the ranges.
  std::sort(out.begin(), out.end(), [](const HealRange& a, const HealRange& b) { return a.start < b.start; });
  return out;
}

uint32_t ranges_crc(const uint8_t* image, uint32_t base, const std::vector<HealRange>& ranges) {
  // One range is hashed in place, without a copy. Several are joined first and the gaps left out:
  // 0x100-0x104 and 0x110-0x112 hash as 6 bytes. The ranges must lie inside the image, which the
  // caller checks beforehand.
  if (ranges.size() == 1) return gba::crc32(image + (ranges[0].start - base), ranges[0].end - ranges[0].start);
  std::vector<uint8_t> bytes;
  for (const HealRange& r : ranges) bytes.insert(bytes.end(), image + (r.start - base), image + (r.end - base));
  return gba::crc32(bytes.data(), bytes.size());
}

std::string generated_include_dir(const std::string& cache_dir) {
  const std::string dir = (fs::path(cache_dir) / "include").string();
  const std::string header = (fs::path(dir) / "overlay_runtime_arm.h").string();
  const std::string text = vantor::translator::overlay_runtime_header_text();
  std::vector<uint8_t> have;
  if (vantor::read_file(header, &have, nullptr) != vantor::ReadStatus::ok ||
      std::string(have.begin(), have.end()) != text) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    write_then_rename(header, text);
  }
  return dir;
}

}  // namespace

std::string self_heal_cache_base_name(uint32_t pc, uint32_t crc, bool thumb) {
  char b[40];
  // For example, pc 0x08001234 with CRC 0x0000BEEF in Thumb state gives 08001234_0000BEEF_t.
  std::snprintf(b, sizeof b, "%08X_%08X_%c", pc, crc, thumb ? 't' : 'a');
  return b;
}

std::string self_heal_exe_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

std::string self_heal_toolchain_tcc_path() {
  const std::string dir = self_heal_exe_dir();
  if (dir.empty()) return {};
  const std::string p = (fs::path(dir) / "overlay_toolchain" / "tcc" / "tcc").string();
  // An empty result means there is no bundled compiler, and lets the caller fall through to its
  // next choice.
  return exists(p) ? p : std::string();
}

bool self_heal_has_toolchain_tcc() { return !self_heal_toolchain_tcc_path().empty(); }

const char* self_heal_backend_name(uint32_t backend) { return backend == kHealTcc ? "tcc" : "gcc"; }

namespace {

// Automatic back-end choice: the gcc-style compiler on PATH, searched once per process.
struct PathCompiler {
  // -1 means not searched yet, 0 searched without a find, 1 found with path set.
  int memo = -1;
  std::string path;
};
PathCompiler& path_compiler_memo() {
  static PathCompiler p;
  return p;
}

}  // namespace

std::string self_heal_path_compiler() {
  PathCompiler& p = path_compiler_memo();
  if (p.memo >= 0) return p.path;
  // Set before the search so that a failure, or an unset PATH, is remembered as well. A compiler
  // installed later is not noticed until the process restarts.
  p.memo = 0;
  const char* path = std::getenv("PATH");
  if (!path || !*path) return {};
  const std::string all = path;
  size_t start = 0;
  // For "a:b" (size 3) start takes the values 0 and 2, then 4, which ends the loop.
  while (start <= all.size()) {
    size_t stop = all.find(':', start);
    if (stop == std::string::npos) stop = all.size();
    const std::string entry = all.substr(start, stop - start);
    if (!entry.empty() && entry.size() <= 479) {
      // Folder order outranks name order: clang in an earlier PATH folder wins over g++ in a later
      // one.
      for (const char* name : {"g++", "gcc", "cc", "clang"}) {
        const std::string candidate = entry + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
          p.memo = 1;
          p.path = candidate;
          return p.path;
        }
      }
    }
    start = stop + 1;
  }
  return {};
}

// A shipped build ("auto-no-gcc") compiles against the header bundled beside the executable only.
// Every other build uses the header written from this executable's own table layout, so a
// stale bundled header can never produce a library with another layout.
std::vector<std::string> self_heal_include_flags(const std::string& cache_dir) {
  const std::string exe = self_heal_exe_dir();
  if (!exe.empty() && vantor::selfheal::switches().heal_backend == "auto-no-gcc")
    return {"-I" + (fs::path(exe) / "overlay_toolchain" / "include").generic_string()};
  return {"-I" + fs::path(generated_include_dir(cache_dir)).generic_string()};
}

// Returns the exit status, or 128 plus the signal number if a signal ended the compiler. -1 means
// it could not be started or waited for, timed out or was cancelled; only then is error filled in.
// Exit statuses are 0 to 255, so -1 is unambiguous.
int self_heal_run_compiler(const std::vector<std::string>& argv, const std::string& log_path, std::string* error,
                           uint32_t timeout_ms, const std::atomic<bool>* cancel) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "posix_spawn(compiler) failed: no compiler";
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The compiler's own folder goes first on its search path (it finds its helpers there).
  std::vector<std::string> env_text;
  // A bare name keeps the current environment and is looked up on PATH by posix_spawnp; a name
  // with a slash is run exactly as given.
  const bool has_dir = argv[0].find('/') != std::string::npos;
  if (has_dir) {
    const std::string dir = fs::path(argv[0]).parent_path().string();
    const char* path = std::getenv("PATH");
    env_text.push_back("PATH=" + dir + ":" + (path ? path : ""));
    for (char** e = environ; e && *e; ++e)
      if (std::strncmp(*e, "PATH=", 5) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, since growing the vector can move its
  // strings and leave earlier pointers dangling.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in the order added: the log must be open as descriptor 1 before 2 is
  // duplicated from it, and everything from 3 up is closed last. Reading /dev/null keeps the
  // compiler from waiting on input.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited from this process, so the child
  // starts with an empty mask and default actions.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 puts the child in a new group numbered by its own pid, so the kill on -pid below also
  // reaches the helpers it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  char** child_env = has_dir ? envp.data() : environ;
  const int rc = has_dir ? posix_spawn(&pid, args[0], &fa, &attr, args.data(), child_env)
                         : posix_spawnp(&pid, args[0], &fa, &attr, args.data(), child_env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = "posix_spawn(compiler) failed: " + std::to_string(rc) + " (" + std::strerror(rc) + ")";
    return -1;
  }
  const int64_t start = now_ms();
  int status = 0;
  for (;;) {
    // Polls instead of blocking, so that the cancel flag and the deadline are looked at between
    // checks.
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      if (error) *error = std::string("waitpid(compiler) failed: ") + std::strerror(errno);
      return -1;
    }
    const bool cancelled = cancel && cancel->load();
    if (cancelled || now_ms() - start >= int64_t(timeout_ms)) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      // The killed child must still be reaped, or it would stay behind as a zombie; an interrupted
      // wait is repeated.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (error)
        *error = cancelled ? "compiler run cancelled at shutdown: " + argv[0]
                           : "compiler " + argv[0] + " timed out after " + std::to_string(timeout_ms) +
                                 " ms and was killed";
      return -1;
    }
    sleep_ms(2);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A compiler ended by signal 11 yields 139, which the caller reports like any other nonzero
  // exit.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// output is written only after a successful load, so a failed build leaves it as it was. error may
// be null, output may not.
bool self_heal_build_overlay(const HealJob& job, const std::string& cache_dir, const GbaOverlayCallbacks* table,
                             bool compile_allowed, HealBackend backend, HealOutput* output, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  // A snapshot carried by the job takes precedence over the image pointer, and its own size
  // replaces image_size.
  const uint8_t* image = job.snapshot.empty() ? job.image : job.snapshot.data();
  const uint64_t size = job.snapshot.empty() ? job.image_size : job.snapshot.size();
  if (!image || size == 0) return fail("no code image for the overlay function");
  const uint32_t pc = job.pc & ~1u;
  const uint32_t base = job.image_base;
  // pc < base is tested first because the unsigned subtraction would wrap around for a smaller pc.
  if (pc < base || pc - base >= size) return fail("overlay PC is outside the supplied code image");
  // The routine's extent names its library; its text is written only when there is none yet.
  const uint32_t end = vantor::translator::overlay_function_end(pc, job.thumb ? 1 : 0, image, size, base);
  if (end <= pc) return fail("function finder found no entry at the miss PC");
  if (uint64_t(end - base) > size) return fail("overlay function extends past the supplied code image");
  const std::vector<HealRange> ranges = routine_ranges(image, size, base, pc, job.thumb != 0, end);
  // Must come before ranges_crc, which reads these bytes without checking bounds itself.
  for (const HealRange& r : ranges)
    if (r.start < base || uint64_t(r.end - base) > size)
      return fail("overlay function extends past the supplied code image");
  const uint32_t crc = ranges_crc(image, base, ranges);
  const std::string name = self_heal_cache_base_name(pc, crc, job.thumb != 0);
  const fs::path dir(cache_dir);
  // The back end is not part of the name, so a library built by one compiler is reused when the
  // other is selected.
  const std::string lib = (dir / (name + ".so")).string();

  auto load = [&]() {
    void* module = nullptr;
    OverlayEntry entry = nullptr;
    if (!self_heal_load_overlay(lib, pc, table, &module, &entry, error)) return false;
    output->pc = pc;
    output->thumb = job.thumb;
    output->crc = crc;
    output->end = end;
    output->module = module;
    output->entry = entry;
    output->ranges = ranges;
    return true;
  };
  // A cached library is loaded even when compiling is not allowed. If the loader rejects it for an
  // ABI or translator mismatch, this call fails, but the loader also deletes the file, so a later
  // call can compile afresh.
  if (exists(lib)) return load();
  if (!compile_allowed) return fail("no cached DLL (load-only)");

  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string src = (dir / (name + ".c")).string();
  const std::string log = (dir / (name + ".log")).string();
  const std::string tmp = private_name((dir / (name + ".so")).string());
  const std::string log_tmp = private_name(log);
  uint32_t text_end = 0;
  const std::string text = vantor::translator::build_overlay_source(pc, job.thumb ? 1 : 0, image, size, base, &text_end);
  // The name was derived from end, so source text that stops elsewhere would store different code
  // under that name.
  if (text.empty() || text_end != end) return fail("function finder found no entry at the miss PC");
  if (!write_then_rename(src, text)) return fail("cannot write " + src);

  const vantor::selfheal::Switches& sw = vantor::selfheal::switches();
  std::vector<std::string> argv;
  if (backend == kHealGcc) {
    // The configured compiler comes first, then the one found on PATH, then the bare name, which
    // is resolved when it is spawned.
    std::string cxx = sw.heal_cxx;
    if (cxx.empty()) cxx = self_heal_path_compiler();
    if (cxx.empty()) cxx = "g++";
    argv = {cxx, "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-shared", "-fPIC", "-fvisibility=hidden"};
  } else {
    std::string tcc = sw.heal_tcc;
    if (tcc.empty()) tcc = self_heal_toolchain_tcc_path();
    if (tcc.empty()) tcc = "tcc";
    argv = {tcc, "-shared"};
  }
  for (const std::string& f : self_heal_include_flags(cache_dir)) argv.push_back(f);
  argv.insert(argv.end(), {"-o", tmp});
  // -x applies to the files after it, so it has to precede src; the .c suffix would otherwise
  // select C.
  if (backend == kHealGcc) argv.insert(argv.end(), {"-x", "c++"});
  argv.push_back(src);

  std::string run_error;
  // The log gets its final name whatever the result, since the failure message below points to it.
  const int code = self_heal_run_compiler(argv, log_tmp, &run_error, g_self_heal_compile_timeout_ms.load(), &g_self_heal_stop_compiles);
  ::rename(log_tmp.c_str(), log.c_str());
  if (code != 0) {
    ::unlink(tmp.c_str());
    if (code == -1) return fail(run_error);
    return fail(std::string(self_heal_backend_name(backend)) + " exit " + std::to_string(code) + " compiling " + src +
                " \xE2\x80\x94 see " + log);
  }
  // On disk before it gets its final name.
  if (const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // The first library to arrive wins; a later one is discarded, never swapped under a reader.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, lib.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because the stat call inside exists can overwrite errno.
    const int err = errno;
    if (exists(lib)) {
      ::unlink(tmp.c_str());
    } else {
      return fail("rename " + tmp + " -> " + lib + " failed: " + std::strerror(err));
    }
  }
  // Loads whatever now holds the final name, whether this build's library or one that arrived
  // earlier for the same pc, CRC and state.
  return load();
}
