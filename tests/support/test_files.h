// Scratch folders and whole-file reads and writes for tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vantor::test {

// A fresh folder under /tmp named `prefix` + six random characters, removed with everything in
// it when the test is done.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "vantor_test_") {
        std::string name = "/tmp/" + prefix + "XXXXXX";
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Puts at `path` a name that exists but cannot be opened, whoever runs the test (root reads
// any file whatever its mode): a symbolic link to a path under a regular file, so opening it
// fails with "not a directory", never with "no such file". A writer that took it for missing
// and wrote anyway leaves a regular file in its place (`still_unopenable` is then false).
inline void make_unopenable(const std::filesystem::path& path) {
    std::filesystem::path plain = path;
    plain += ".plain";
    std::ofstream(plain) << "a regular file";
    std::filesystem::create_symlink(plain / "x", path);
}
inline bool still_unopenable(const std::filesystem::path& path) {
    std::filesystem::path plain = path;
    plain += ".plain";
    std::error_code ec;
    return std::filesystem::is_symlink(path, ec) && std::filesystem::read_symlink(path, ec) == plain / "x";
}

// The file's bytes (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Replaces the file with `bytes`.
inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vantor::test
