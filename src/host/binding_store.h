// Gamepad bindings per controller model, kept in a small INI file ("input.ini" by default): a
// default [mapping] every new controller starts from, one [mapping.<guid>] section per
// controller with its own dead zone, and the [gamepads] names the player gave controllers.
// One store per binding layout (`PadBindSpec`), four at most per process; every operation
// opens (loads and repairs) the store first and writes the whole file after a change.
//
// The file is replaced through a file written beside it and renamed; one that exists but
// cannot be read is never rewritten. Controller sections beyond the sixteen slots are kept
// as they were.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

struct PadBindSpec {
    const char* const* names = nullptr;     // lower case, `count` entries: the file's keys
    const char* const* defaults = nullptr;  // per name; null or empty = unbound
    int32_t count = 0;                      // only the first 24 are used
    int32_t unique_count = 0;               // binds that must not share a default
    int32_t default_deadzone = 20;          // percent
    int32_t key_width = 0;                  // 0 or less: automatic
    const char* header = nullptr;           // top of a newly created file
    const char* const* markers = nullptr;   // null-terminated line prefixes a current file holds
    int32_t unique_start = 0;
};

inline constexpr int kPadMaxStores = 4;
inline constexpr int kPadMaxBinds = 24;
inline constexpr int kPadMaxDevices = 16;

struct PadBindDevice {
    std::string id;    // up to 39 characters
    std::string name;  // up to 63
    int32_t name_custom = 0;
    int32_t deadzone = 0;
    std::string binds[kPadMaxBinds];  // up to 47 each
    int32_t in_use = 0;
};

struct PadBindStore {
    const PadBindSpec* spec = nullptr;
    std::string mapping[kPadMaxBinds];
    PadBindDevice devices[kPadMaxDevices];
    int32_t loaded = 0;
    std::string path;
    // Controller sections that found no slot, as read (header and lines), written back unchanged.
    std::string overflow;
    // The file exists but could not be read: reported once, never rewritten.
    bool unreadable = false;
};

PadBindStore* hux_pad_binds_open(const PadBindSpec* spec, const char* path);
void hux_pad_binds_reload(const PadBindSpec* spec, const char* path);
void hux_pad_binds_set_device(const PadBindSpec* spec, const char* path, const char* id, const char* device_name,
                              int32_t deadzone);
void hux_pad_binds_set_device_name(const PadBindSpec* spec, const char* path, const char* id, const char* name,
                                   int32_t custom, int32_t deadzone);
void hux_pad_binds_rename_device(const PadBindSpec* spec, const char* path, const char* id, const char* name);
void hux_pad_binds_forget_device(const PadBindSpec* spec, const char* path, const char* id);
void hux_pad_binds_bind_text(const PadBindSpec* spec, const char* path, const char* id, int32_t index, char* out,
                             int32_t size);
void hux_pad_binds_bind(const PadBindSpec* spec, const char* path, const char* id, int32_t index, int32_t kind,
                        int32_t code, int32_t sign);
void hux_pad_binds_reset_device(const PadBindSpec* spec, const char* path, const char* id);
int32_t hux_pad_binds_device_count(const PadBindSpec* spec, const char* path);
bool hux_pad_binds_device_at(const PadBindSpec* spec, const char* path, int32_t n, char* id, int32_t id_size,
                             char* name, int32_t name_size);
void hux_pad_binds_device_name(const PadBindSpec* spec, const char* path, const char* id, char* out, int32_t size);
bool hux_pad_binds_has_custom_name(const PadBindSpec* spec, const char* path, const char* id);
int32_t hux_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* id);
void hux_pad_binds_path_beside(const char* settings_path, const char* file_name, char* out, int32_t size);

// The file text the store would write now (for tests and the fuzz round trip).
std::string pad_binds_compose(const PadBindStore& store);
// Loads `text` into the store as its file would be (without touching the disk) and repairs it;
// returns whether repair changed a bind.
bool pad_binds_load_text(PadBindStore* store, const std::string& text);
// Frees every store (tests only; the process keeps them otherwise).
void pad_binds_reset_all_for_tests();

}  // namespace vantor
