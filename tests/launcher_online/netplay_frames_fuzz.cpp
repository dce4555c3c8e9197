// Arbitrary bytes as netplay records (lobbies, players, members, chat lines, plan entries, the
// offer) and service answers through whole headless launcher frames of the lobby browser and the
// room with their modals, and through `emoji_text_restore`.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_scratch.h"
#include "pages/netplay/netplay_pages.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell_fixture.h"

using namespace vantor::launcher;

namespace {
// The input of the current run. The callbacks in the table ignore their context argument and read
// the input from here, so both values must be set before a frame is drawn.
const uint8_t* g_data;
size_t g_size;
// An offset may lie past the end, because it wraps: with 10 bytes, offset 43 reads byte 3. An
// empty input reads as zeros, which also avoids a modulo by zero.
uint8_t byte_at(size_t i) {
    return g_size ? g_data[i % g_size] : 0;
}
// Little-endian, joined in unsigned arithmetic so that a high top byte is not shifted into a sign
// bit. The final cast lets negative values through.
int32_t word_at(size_t i) {
    return int32_t(uint32_t(byte_at(i)) | uint32_t(byte_at(i + 1)) << 8 | uint32_t(byte_at(i + 2)) << 16 |
                   uint32_t(byte_at(i + 3)) << 24);
}
// Record i: the input's bytes from a stride of 61, wrapping, so every field sees every byte.
template <typename R>
int take(int i, R* out) {
    // A refused index leaves the caller's record untouched.
    if (!g_size || i < 0) return 0;
    auto* p = reinterpret_cast<uint8_t*>(out);
    for (size_t k = 0; k < sizeof *out; ++k) p[k] = byte_at(size_t(i) * 61u + k);
    // The record has been filled even when the answer is 0, so a page also meets a failed read
    // that changed its buffer.
    return byte_at(size_t(i)) != 0xFF;
}
int count(void*) {
    // The remainder keeps the sign of the word, so the result runs from -4103 to 4087; a word of
    // -1 gives -9.
    return word_at(0) % 4096 - 8;
}  // negative, small and large counts
int flag(void*) {
    return byte_at(4) & 1;
}
int value(void*) {
    return word_at(5);
}
double g_now = 0;
double clock_now() {
    // Time moves on by 0.25 with each reading and is not set back between inputs.
    return g_now += 0.25;
}

CorvaneLauncherCNetplayOps make_ops() {
    CorvaneLauncherCNetplayOps o{};
    o.connect = [](void*) { return 1; };
    o.is_connected = flag;
    o.is_connecting = flag;
    o.sign_in_state = [](void*) { return 2; };
    o.sign_in_available = flag;
    o.begin_sign_in = value;
    o.lobby_count = count;
    o.get_lobby = [](void*, int i, CorvaneLauncherCNetplayLobby* r) { return take(i, r); };
    o.online_player_count = count;
    o.get_online_player = [](void*, int i, CorvaneLauncherCNetplayPlayer* r) { return take(i, r); };
    o.member_count = count;
    o.get_member = [](void*, int i, CorvaneLauncherCNetplayMember* r) { return take(i, r); };
    auto chat = [](void*, int i, CorvaneLauncherCNetplayChatLine* r) { return take(i, r); };
    auto send = [](void*, const char*) { return int(byte_at(7) & 1); };
    o.server_chat_count = count;
    o.get_server_chat_line = chat;
    o.send_server_chat = send;
    o.lobby_chat_count = count;
    o.get_lobby_chat_line = chat;
    o.send_lobby_chat = send;
    o.in_lobby = [](void*) { return int(byte_at(8) & 1); };
    o.is_host = [](void*) { return int(byte_at(9) & 1); };
    o.room_max_players = value;
    o.room_has_spectators = flag;
    o.spectator_slot_count = value;
    o.spectator_base_slot = value;
    o.lobby_type = value;
    o.lobby_types_supported = flag;
    o.swap_request_state = value;
    o.pending_swap_request = [](void*, char* name, int size, int* slot) {
        for (int k = 0; k < size; ++k) name[k] = char(byte_at(20 + size_t(k)));  // no NUL
        *slot = word_at(11);
        return int(byte_at(10) & 1);
    };
    o.mod_plan_count = count;
    o.get_mod_plan_entry = [](void*, int i, CorvaneLauncherCNetplayModPlanEntry* r) { return take(i, r); };
    o.missing_mod_count = value;
    // Runs from -249 to 149, so negative states and large ones both occur.
    o.mod_download_state = [](void*, int) { return word_at(13) % 200 - 50; };
    o.can_download_mods = flag;
    o.download_progress = value;
    o.automatch_state = [](void*) { return int(byte_at(15) % 5); };
    o.get_automatch_offer = [](void*, CorvaneLauncherCNetplayOffer* r) { return take(3, r); };
    o.automatch_queue_count = count;
    o.get_automatch_queue = [](void*, int i, CorvaneLauncherCNetplayQueue* r) { return take(i, r); };
    o.last_error = [](void*) { return reinterpret_cast<const char*>("peer_not_ready"); };
    o.public_address = [](void*, char* out, int size) {
        for (int k = 0; k < size; ++k) out[k] = char(byte_at(40 + size_t(k)));
        return 1;
    };
    o.relay_text = o.public_address;
    o.kick_member = [](void*, int) { return 0; };
    o.move_member = [](void*, int, int) { return 0; };
    return o;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The table comes before the host, whose initialiser stores its address; being static, both
    // outlive the models made for single inputs.
    static CorvaneLauncherCNetplayOps ops = make_ops();
    static CorvaneLauncherCModProvider provider{};
    static CorvaneLauncherCHost host = [] {
        CorvaneLauncherCHost h{};
        h.title = "Quillmoor Corvane";
        h.platform_id = "gba";
        h.netplay_enabled = 1;
        h.netplay_ops = &ops;
        return h;
    }();
    static LauncherTheme theme = [] {
        LauncherTheme t{};
        launcher_build_theme(kThemeGba, &t);
        return t;
    }();
    static bool once = [] {
        NetplayPageServices svc;
        svc.now = clock_now;
        static vantor::testing::FuzzScratch scratch("netplay-frames-fuzz");
        svc.settings_root = scratch.path();  // nothing is written without clicks; a scratch folder all the same
        netplay_set_page_services(&svc);
        return true;
    }();
    (void)once;
    g_data = data;
    g_size = size;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &host, nullptr);
    model->mod_provider = size > 16 && (data[16] & 1) ? &provider : nullptr;
    netplay_reset_pages();
    online::OnlineState& s = netplay_state(model.get());
    s.netplay_mode = size > 17 ? 1 + (data[17] & 1) : 2;
    s.settings_file_read = 1;
    // Four bits of byte 18 open four modals independently: 0x05 opens the lobby settings and the
    // automatch picker together. Inputs too short to hold the byte leave them closed.
    s.lobby_settings_open = size > 18 ? data[18] & 1 : 0;
    s.lobby_mods_open = size > 18 ? (data[18] >> 1) & 1 : 0;
    s.automatch_picker_open = size > 18 ? (data[18] >> 2) & 1 : 0;
    s.join_direct_open = size > 18 ? (data[18] >> 3) & 1 : 0;
    std::snprintf(s.player_name, sizeof s.player_name, "fuzz");
    for (int screen : {3, 7, 8}) {
        // Set again on each pass, because drawing a frame can move the model to another screen.
        model->screen = screen;
        for (int f = 0; f < 2; ++f) {
            shell_test::HeadlessFrame frame(1280, 800);
            draw_launcher_frame(model.get(), theme, 1280);
        }
    }
    netplay_reset_pages();
    // The chat field's restore over the same bytes.
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    // The input need not hold a NUL, and the restore takes a C string.
    text.push_back(0);
    char out[1024];
    // The buffer size passed is never 0: a first byte of 0 gives 1, and 255 gives 256. An empty
    // input passes the full 1024.
    const size_t n = emoji_text_restore(text.data(), out, size > 0 ? 1 + data[0] % sizeof out : sizeof out);
    // The returned length must point at the terminator. The range test comes first so that the
    // index stays inside the buffer.
    if (n >= sizeof out || out[n] != 0) __builtin_trap();
    return 0;
}
