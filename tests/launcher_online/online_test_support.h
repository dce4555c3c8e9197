// What the launcher's online tests set up again and again: a model over a host table.
#pragma once

#include <memory>

#include "model/launcher_model.h"

namespace online_test {

// A fresh model initialised from `host` (an empty host by default).
inline std::unique_ptr<vantor::launcher::LauncherModel> new_model(const CorvaneLauncherCHost& host = {}) {
    auto m = std::make_unique<vantor::launcher::LauncherModel>();
    vantor::launcher::launcher_model_init(m.get(), nullptr, &host, nullptr);
    return m;
}

}  // namespace online_test
