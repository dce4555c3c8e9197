// What a host hands the launcher for memory cards beside its descriptor: the card service
// table and the two flags that decide whether the player's slot-1 card may be offered to a
// netplay match. The descriptor itself has no room for them, so a host that has a card service
// supplies this record once before the launcher window opens; a host that supplies nothing (this
// game) gets no Memory Card Manager.
#pragma once

#include <cstdint>

#include "pages/cards/card_c_api.h"
#include "model/launcher_model.h"

extern "C" {

struct CorvaneLauncherCCardHost {
    const CorvaneLauncherCCardService* card_service;  // null: no manager
    // The host lends only some cards to matches (`memcard_offer_limited`) and says whether the
    // slot-1 card is one of them (`memcard_offer_slot1_allowed`).
    uint8_t memcard_offer_limited;
    uint8_t memcard_offer_slot1_allowed;
    uint8_t reserved[6];
};
static_assert(sizeof(CorvaneLauncherCCardHost) == 16);

}  // extern "C"

namespace vantor::launcher {

// Keeps a copy of `host` for the process (null forgets it).
void launcher_set_card_host(const CorvaneLauncherCCardHost* host);
// The supplied card service when its version is 1, else null.
const CorvaneLauncherCCardService* launcher_card_service(const LauncherModel* model);

// -1 when the platform profile is not "psx"; 0 when slot 1 is not enabled; 1 when it is enabled
// without a card file; with a card file 1, unless the host limits the cards it lends and slot 1's
// is not among them, then 0.
int memcard_offer_state(const LauncherModel* model);

}  // namespace vantor::launcher
