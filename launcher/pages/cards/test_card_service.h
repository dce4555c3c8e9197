// The memory-card service of the launcher's test host: two drafts of PS1 memory-card images on
// real files. It opens only 131,072-byte images that begin with "MC" and whose header and
// directory frames carry the right check bytes; every change bumps the draft's revision and
// requests built against an older revision are refused. Save backs the card file up (verified)
// before writing it beside itself, flushed, then renamed; Save As never replaces a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/cards/card_c_api.h"

namespace vantor::launcher::cards {

constexpr size_t kCardBytes = 131072;
constexpr size_t kBlockBytes = 8192;
constexpr size_t kFrameBytes = 128;

// Why `image` is not a card this service opens; empty when it is.
std::string card_image_problem(const std::vector<uint8_t>& image);
// The XOR check byte of a 128-byte frame.
uint8_t card_frame_check(const uint8_t* frame);

// The service table (version 1).
const CorvaneLauncherCCardService* test_card_service();

}  // namespace vantor::launcher::cards
