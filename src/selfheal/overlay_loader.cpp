// The callback table handed to overlays and the loader that opens, checks and initialises one.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "armv4t/translator/overlay_code_id.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"

namespace {

// A healed routine is entered only through the dispatcher, as a translated one is (the dispatch
// of a miss, or the bridge's own dispatch of what it just healed), so its charge, its check and its
// exits take the translated forms, which read the runtime's summaries of their rare cases.
void healed_tick(uint32_t cycles) { runtime_translated_tick(cycles); }
int healed_should_yield(void) { return runtime_translated_should_yield(); }

}  // namespace

void self_heal_fill_callbacks(GbaOverlayCallbacks* t) {
  std::memset(t, 0, sizeof *t);
#define VANTOR_CB_VALUE(slot, ctype) t->slot = GBA_OVERLAY_ABI_VERSION;
#define VANTOR_CB_DATA(slot, name, ctype) t->slot = &name;
#define VANTOR_CB_FUNC(slot, ret, params, args) t->slot = &::slot;
  VANTOR_OVERLAY_SLOTS(VANTOR_CB_VALUE, VANTOR_CB_DATA, VANTOR_CB_FUNC)
#undef VANTOR_CB_VALUE
#undef VANTOR_CB_DATA
#undef VANTOR_CB_FUNC
  t->runtime_tick = &healed_tick;
  t->runtime_should_yield = &healed_should_yield;
  t->runtime_dispatch = &runtime_dispatch_translated;
  t->runtime_dispatch_exchange = &runtime_dispatch_exchange_translated;
}

const GbaOverlayCallbacks* self_heal_callbacks() {
  static GbaOverlayCallbacks table = [] {
    GbaOverlayCallbacks t;
    self_heal_fill_callbacks(&t);
    return t;
  }();
  return &table;
}

namespace {

// A library runs its constructors as soon as it is opened, so it must come from a file and a
// folder that nobody but this user (or root) can change.
bool trusted(const std::string& path, std::string* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  const uid_t me = ::geteuid();
  if ((st.st_uid != me && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    *why = "the file is writable by other users";
    return false;
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  if (::stat(dir.c_str(), &st) != 0 || (st.st_uid != me && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    *why = "its folder is writable by other users";
    return false;
  }
  return true;
}

}  // namespace

bool self_heal_load_overlay(const std::string& path, uint32_t pc, const GbaOverlayCallbacks* table, void** module,
                            OverlayEntry* entry, std::string* error) {
  std::string why;
  if (!trusted(path, &why)) {
    if (error) *error = "refusing " + path + ": " + why;
    return false;
  }
  ::dlerror();
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    if (error) *error = "dlopen(" + path + ") failed: " + (e ? e : "unknown error");
    return false;
  }
  using AbiFn = uint32_t (*)(void);
  using InitFn = void (*)(const GbaOverlayCallbacks*);
  auto abi = reinterpret_cast<AbiFn>(::dlsym(h, "overlay_abi"));
  const uint32_t version = abi ? abi() : 0;
  if (version != GBA_OVERLAY_ABI_VERSION) {
    if (error)
      *error = "ABI mismatch in " + path + " (dll=" + std::to_string(version) + " runtime=" +
               std::to_string(GBA_OVERLAY_ABI_VERSION) + ") \xE2\x80\x94 rejecting + deleting stale cache entry";
    ::dlclose(h);
    ::unlink(path.c_str());
    return false;
  }
  // The same interface is not enough: an overlay written by another build of the translator may
  // hold other code for the same routine, so it is built again.
  using IdFn = const char* (*)(void);
  auto code_id = reinterpret_cast<IdFn>(::dlsym(h, "overlay_code_id"));
  const char* id = code_id ? code_id() : nullptr;
  if (!id || std::strcmp(id, VANTOR_OVERLAY_CODE_ID) != 0) {
    if (error)
      *error = "translator mismatch in " + path + " (dll=" + std::string(id ? id : "none") + " runtime=" +
               VANTOR_OVERLAY_CODE_ID + ") \xE2\x80\x94 rejecting + deleting stale cache entry";
    ::dlclose(h);
    ::unlink(path.c_str());
    return false;
  }
  auto init = reinterpret_cast<InitFn>(::dlsym(h, "overlay_init"));
  if (!init) {
    if (error) *error = "no overlay_init in " + path;
    ::dlclose(h);
    return false;
  }
  init(table);
  char name[24];
  std::snprintf(name, sizeof name, "func_%08X", pc);
  auto fn = reinterpret_cast<OverlayEntry>(::dlsym(h, name));
  if (!fn) {
    if (error) *error = std::string("no ") + name + " export in " + path;
    ::dlclose(h);
    return false;
  }
  *module = h;
  *entry = fn;
  return true;
}
