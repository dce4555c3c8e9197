// A scratch folder of a fuzz run's own under /tmp, made on first use and removed with what is in it
// when the run ends (libFuzzer and the mutation drivers leave through exit(), which runs it).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vantor::testing {

class FuzzScratch {
public:
    explicit FuzzScratch(const char* stem) {
        std::string tmpl = std::string("/tmp/") + stem + "-XXXXXX";
        made_ = mkdtemp(tmpl.data()) != nullptr;
        path_ = made_ ? tmpl : std::string("/tmp");
    }
    ~FuzzScratch() {
        std::error_code ec;
        if (made_) std::filesystem::remove_all(path_, ec);
    }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

}  // namespace vantor::testing
