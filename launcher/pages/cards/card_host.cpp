/*
 * Keeps one process-wide copy of the host's record, which both queries read; until one is supplied
 * it is all zero, giving no service and no lending limit.
 */
#include "pages/cards/card_host.h"

#include <cstring>

namespace vantor::launcher {
namespace {
CorvaneLauncherCCardHost g_card_host{};
}  // namespace

void launcher_set_card_host(const CorvaneLauncherCCardHost* host) {
    g_card_host = host ? *host : CorvaneLauncherCCardHost{};
}

const CorvaneLauncherCCardService* launcher_card_service(const LauncherModel*) {
    const CorvaneLauncherCCardService* s = g_card_host.card_service;
    return s && s->version == 1 ? s : nullptr;
}

int memcard_offer_state(const LauncherModel* m) {
    // The checks run from platform to slot to file, so a null model or profile gives -1 rather
    // than 0.
    if (!m || !m->platform_profile || !m->platform_profile->short_id ||
        std::strcmp(m->platform_profile->short_id, "psx") != 0)
        return -1;
    if (!m->settings.memory_card_enabled[0]) return 0;
    if (!m->settings.memory_card_path[0][0]) return 1;
    return g_card_host.memcard_offer_limited && !g_card_host.memcard_offer_slot1_allowed ? 0 : 1;
}

}  // namespace vantor::launcher
