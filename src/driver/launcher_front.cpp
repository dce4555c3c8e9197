// Launcher-or-direct-play decision. The launcher itself is not part of this build, so every
// start plays directly; the launcher switches are taken out of the argument list so the run
// driver never sees them.
#include <cstring>
#include <string>
#include <vector>

#include "driver/launcher_front.h"

namespace vantor {

bool host_window_available() { return false; }

int launcher_parse_mode_args(std::vector<std::string>& args) {
    int mode = 0;
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i == 0) {
            kept.push_back(args[i]);
            continue;
        }
        if (args[i] == "--") {
            kept.insert(kept.end(), args.begin() + long(i), args.end());
            break;
        }
        if (args[i] == "--no-launcher" || args[i] == "--skip-launcher") {
            mode = 2;
        } else if (args[i] == "--launcher") {
            mode = 1;
        } else {
            kept.push_back(args[i]);
        }
    }
    args = std::move(kept);
    return mode;
}

int run_launcher_front(std::vector<std::string>& args, const RunOptions& profile) {
    (void)profile;
    launcher_parse_mode_args(args);
    return 0;
}

}  // namespace vantor
