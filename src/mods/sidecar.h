// Mod-state sidecar files: one small file per slot beside the saves, holding an identity text
// (which a reader must present again) and an opaque payload under a CRC-32. A write replaces
// "<key>.mods" atomically and keeps the previous valid generation as "<key>.bak"; a read falls
// back to the backup when the current file is missing or damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class SidecarSlotResult { ok, missing, invalid, identity_mismatch };

constexpr size_t kSidecarMaxIdentity = 256;
constexpr size_t kSidecarMaxPayload = 0x1000000;

bool mod_state_sidecar_write(const std::filesystem::path& directory, const std::string& slot_key,
                             const std::string& identity, const std::vector<uint8_t>& payload, std::string* error);
bool mod_state_sidecar_read(const std::filesystem::path& directory, const std::string& slot_key,
                            const std::string& identity, std::vector<uint8_t>* payload, std::string* error);
bool mod_state_normalize_slot_key(const std::string& slot_key, std::string* normalized, std::string* error);
SidecarSlotResult mod_state_sidecar_read_slot(const std::filesystem::path& file, const std::string& identity,
                                              std::vector<uint8_t>* payload);
bool is_drive_relative_path(const std::filesystem::path& directory);
// Checks an in-memory sidecar image (the fuzz target's entry).
SidecarSlotResult mod_state_sidecar_check_image(const std::vector<uint8_t>& image, const std::string& identity,
                                                std::vector<uint8_t>* payload);
