// The save of the machine phase: the save type chosen (file, command line, environment, ROM
// signature), the backup memory configured and the save file loaded into it. A missing save
// file is not an error; one that is unreadable, too large or refused by the memory is.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "driver/run_context.h"
#include "common/env.h"
#include "gba/image/save_type_detect.h"
#include "persistence/files/save_file.h"
#include "runtime/runtime.h"

namespace vantor {
namespace fs = std::filesystem;

namespace {

// Prints why the save stops the launch and ends it with exit code 1.
__attribute__((format(printf, 1, 2))) int refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    runtime_abi_reset();
    return 1;
}

int choose_save_config(Run& r) {
    RunConfig& c = r.config;
    gba::RomHeaderReport& header = r.images.header;
    SaveConfig& save = r.machine.save;
    if (!resolve_save_config(header.save_type, c.save_type, c.save_size, env::text("VANTOR_SAVE_TYPE"), &save,
                             &r.error))
        return refuse("[vantor:runtime] %s\n", r.error.c_str());
    if (save.source != SaveConfigSource::rom_signature)
        std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                    save_config_source_name(save.source), gba::save_type_name(save.type), size_t(save.size),
                    gba::save_type_name(header.save_type), header.save_marker.c_str(),
                    unsigned(header.save_marker_offset));
    header.save_type = save.type;
    c.save_size = save.size;
    return kGoOn;
}

// Configures the backup memory of the chosen type; returns its name in messages.
const char* configure_backup(gba::GbaBackupMemory& backup, gba::SaveType type, uint64_t size) {
    switch (type) {
    case gba::SaveType::Sram: backup.configure_sram(size); return "SRAM";
    case gba::SaveType::Eeprom: backup.configure_eeprom(size); return "EEPROM";
    default: backup.configure_flash(size); return "flash";
    }
}

int load_save_file(Run& r, const char* kind, uint64_t size) {
    RunConfig& c = r.config;
    gba::GbaBackupMemory& backup = r.machine.bus->backup;
    const gba::SaveType type = r.machine.save.type;
    std::error_code ec;
    if (!fs::exists(c.save_path, ec)) return kGoOn;
    // A file far larger than any backup memory is refused before it is read.
    uintmax_t on_disk = fs::file_size(c.save_path, ec);
    if (!ec && on_disk > 8192 && on_disk > size)
        return refuse("[vantor:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n", c.save_path.c_str(),
                      size_t(on_disk), kind, size_t(size));
    std::vector<uint8_t> bytes;
    if (!read_save_file(c.save_path, bytes, &r.error)) return refuse("[vantor:runtime] %s\n", r.error.c_str());
    // An 8 KiB file is the larger EEPROM: the detected size only guessed the smaller one.
    if (type == gba::SaveType::Eeprom && bytes.size() == 8192 && backup.eeprom_size < 8192) {
        backup.configure_eeprom(8192);
        size = 8192;
    }
    if (bytes.size() > size)
        return refuse("[vantor:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n", c.save_path.c_str(),
                      bytes.size(), kind, size_t(size));
    bool loaded = type == gba::SaveType::Sram     ? backup.load_sram(bytes.data(), bytes.size())
                  : type == gba::SaveType::Eeprom ? backup.load_eeprom(bytes.data(), bytes.size())
                                                  : backup.load_flash(bytes.data(), bytes.size());
    if (!loaded) return refuse("[vantor:runtime] failed to load %s save %s\n", kind, c.save_path.c_str());
    if (!c.quiet) std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", c.save_path.c_str(), bytes.size(), size_t(size));
    return kGoOn;
}

}  // namespace

int load_cartridge_save(Run& r) {
    if (int code = choose_save_config(r); code != kGoOn) return code;
    const SaveConfig& save = r.machine.save;
    if (save.type == gba::SaveType::Unknown) return kGoOn;
    RunConfig& c = r.config;
    const uint64_t size = save.size ? save.size : default_save_size(save.type);
    const char* kind = configure_backup(r.machine.bus->backup, save.type, size);
    if (c.save_path.empty()) c.save_path = fs::path(c.rom_path).replace_extension(".sav").string();
    return load_save_file(r, kind, size);
}

}  // namespace vantor
