// Cover images a player drops into a per-game folder under "artwork": one folder, images only,
// front covers first, then back covers, discs, and the rest. Never reports an error: a bad
// name, a missing folder or an unreadable entry gives an empty list or leaves the file out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantor::launcher {

constexpr unsigned long long kCoverMaxBytes = 33554432ull;

std::vector<std::filesystem::path> find_cover_images(const std::filesystem::path& base, const std::string& name);
int artwork_kind_rank(const std::filesystem::path& path);
bool cover_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vantor::launcher

namespace vantor::launcher {

constexpr unsigned long long kCoverPixelBudget = 33554432ull;
constexpr int kCoverMaxSide = 16384;

// Whether an image may be decoded for the gallery: its header is read first (no decoding), and
// an image over `pixels_left` pixels or 16,384 pixels a side is refused before any pixel is
// unpacked. Fills the size when allowed.
bool cover_image_allowed(const std::filesystem::path& path, unsigned long long pixels_left, int* width, int* height);

}  // namespace vantor::launcher
