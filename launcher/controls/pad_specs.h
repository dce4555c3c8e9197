// The gamepad binding layouts of the consoles that keep per-controller binds in "input.ini"
// (the host's pad-bind store): the handheld's twenty binds (ten primaries, ten alternates),
// the PlayStation's twenty-four and the N64's eighteen, with the forwarding operations of the
// two sibling consoles.
#pragma once

#include <cstdint>

#include "host/binding_store.h"

namespace vantor::launcher {

extern const PadBindSpec kGbaPadBindSpec;
extern const PadBindSpec kPsxPadBindSpec;
extern const PadBindSpec kN64PadBindSpec;

// "input.ini" beside an input.cfg path (plain "input.ini" without a folder).
void n64_pad_binds_path(const char* input_cfg_path, char* out, int32_t size);

#define VANTOR_PAD_FORWARDS(prefix)                                                                              \
    void prefix##_pad_binds_reload(const char* path);                                                             \
    void prefix##_pad_binds_bind_text(const char* path, const char* guid, int32_t bind, char* out, int32_t size); \
    void prefix##_pad_binds_bind(const char* path, const char* guid, int32_t bind, int32_t type, int32_t code,    \
                                 int32_t sign);                                                                   \
    void prefix##_pad_binds_reset_device(const char* path, const char* guid);                                     \
    void prefix##_pad_binds_set_device(const char* path, const char* guid, const char* name, int32_t deadzone);   \
    void prefix##_pad_binds_set_device_name(const char* path, const char* guid, const char* name, int32_t custom, \
                                            int32_t deadzone);                                                    \
    void prefix##_pad_binds_rename_device(const char* path, const char* guid, const char* name);                  \
    void prefix##_pad_binds_forget_device(const char* path, const char* guid);                                    \
    int32_t prefix##_pad_binds_device_count(const char* path);                                                    \
    bool prefix##_pad_binds_device_at(const char* path, int32_t n, char* guid, int32_t guid_size, char* name,     \
                                      int32_t name_size);                                                         \
    void prefix##_pad_binds_device_name(const char* path, const char* guid, char* out, int32_t size);             \
    bool prefix##_pad_binds_has_custom_name(const char* path, const char* guid);                                  \
    int32_t prefix##_pad_binds_deadzone(const char* path, const char* guid);

VANTOR_PAD_FORWARDS(psx)
VANTOR_PAD_FORWARDS(n64)
#undef VANTOR_PAD_FORWARDS

}  // namespace vantor::launcher
