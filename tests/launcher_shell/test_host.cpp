// A launcher test host: the launcher library with a host descriptor of its own, its profile and
// flags from the command line (`--profile gba|psx|snes|n64|nes|gb`, `--build-tools`, `--toolchain`
// for a setup with a toolchain page, `--discs N` for a set of N discs named "Game (Disc n).cue" in
// the working folder, `--netplay` for the netplay pages over a scripted lobby server on
// 127.0.0.1, `--cards DIR` for the Memory Card Manager over the card files in DIR, `--all-rows`
// for every page row, caption and panel other consoles' hosts ask for, `--bios-unbuilt` for a build
// without its retail BIOS, where choosing a BIOS opens "Switch BIOS?" and PLAY with one selected
// opens "BIOS not ready to Play"), so the
// branches this game does not take (setup wizard, other consoles, online play, memory cards)
// run in a real window.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "pages/cards/card_host.h"
#include "pages/cards/test_card_service.h"
#include "model/launcher_shell.h"
#include "pages/netplay/network_settings.h"
#include "test_host/fake_mods.h"
#include "test_host/fake_netplay.h"
#include "test_host/host_offers.h"
#include "platform/platform_window.h"

using namespace vantor::launcher;
namespace th = vantor::launcher::online::test_host;

namespace {

// A BIOS image passes when it is 16 KiB (the size of this console's BIOS).
int check_bios(const char* path, CorvaneLauncherCBiosCheck* out, int32_t, CorvaneLauncherCBiosCheck*) {
    std::memset(out, 0, sizeof *out);
    struct stat st{};
    if (!path || !*path) {
        std::snprintf(out->message, sizeof out->message, "Select a BIOS image.");
        return 1;
    }
    out->usable = stat(path, &st) == 0 && st.st_size == 16384;
    std::snprintf(out->message, sizeof out->message, "%s", out->usable ? "BIOS accepted." : "That file is not a usable BIOS.");
    return 1;
}

// The toolchain: present once "toolchain.ok" exists in the working folder; installing writes it
// with the mode and archive the launcher asked for.
int probe_toolchain(LauncherModel*, int32_t) {
    struct stat st{};
    return stat("toolchain.ok", &st) == 0 ? 1 : 0;
}
int ensure_toolchain(int32_t mode, const char* archive, char* message, int32_t message_cap,
                     CorvaneLauncherCJobProgress progress, void* job) {
    if (progress) progress(job, 0.5f, "Unpacking portable cmake/clang\xE2\x80\xA6");
    FILE* f = std::fopen("toolchain.ok", "w");
    if (!f) {
        std::snprintf(message, size_t(message_cap), "%s", "Cannot write the toolchain marker.");
        return 0;
    }
    std::fprintf(f, "mode %d archive %s\n", mode, archive ? archive : "-");
    std::fclose(f);
    return 1;
}

template <typename R>
std::vector<uint8_t> bytes_of(const R& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}
template <size_t N>
void put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// The lobby server's script: a signed-out player whose sign-in succeeds at once, four lobbies
// (the second locked, the last one open to spectators), five players online, server chat, and the
// room a join leads to: its host and the player, two chat lines and the host's mod plan.
void script_lobby_server(th::FakeLobbyServer& server) {
    server.set_value("sign_in_available", 1);
    server.set_value("sign_in_state", 0);
    server.set_text("signed_in_name", "Ann");
    server.set_text("signed_in_handle", "ann");
    server.set_effect("begin_sign_in", "sign_in_state", 2);
    server.set_effect("sign_out", "sign_in_state", 0);
    // Joining or hosting puts the player in the room; leaving takes them out.
    server.set_effect("join_lobby", "in_lobby", 1);
    server.set_effect("create_lobby", "in_lobby", 1);
    server.set_effect("create_lobby", "is_host", 1);
    server.set_effect("leave_lobby", "in_lobby", 0);
    server.set_effect("leave_lobby", "is_host", 0);
    server.set_value("room_max_players", 2);

    struct LobbyRow { const char* id; const char* name; int players, max, locked, latency, spectators; const char* country; };
    const LobbyRow lobbies[] = {
        {"lobby-1", "Bea's Lobby", 1, 2, 0, 24, -1, "DE"},
        {"lobby-2", "Friday league (members)", 1, 2, 1, 41, -1, "GB"},
        {"lobby-3", "Quick race, no mods", 2, 2, 0, 87, -1, "US"},
        {"lobby-4", "Watch the final", 2, 2, 0, 130, 1, "FR"},
    };
    std::vector<std::vector<uint8_t>> records;
    for (const LobbyRow& r : lobbies) {
        CorvaneLauncherCNetplayLobby l{};
        put(l.id, r.id);
        put(l.name, r.name);
        put(l.country, r.country);
        l.players = r.players;
        l.max_players = r.max;
        l.locked = r.locked;
        l.latency_ms = r.latency;
        if (r.spectators >= 0) {
            l.spectators_allowed = 1;
            l.max_spectators = 4;
            l.spectators = r.spectators;
        }
        records.push_back(bytes_of(l));
    }
    server.set_records("lobby", records);

    struct PlayerRow { const char* name; const char* account; const char* country; const char* lobby; int in_lobby, hosting, self; };
    const PlayerRow players[] = {
        {"Ann", "acct-ann", "GB", "", 0, 0, 1},
        {"Bea", "acct-bea", "DE", "Bea's Lobby", 1, 1, 0},
        {"Cal", "acct-cal", "GB", "Friday league (members)", 1, 1, 0},
        {"Dov", "acct-dov", "US", "Quick race, no mods", 1, 0, 0},
        {"Eli", "acct-eli", "FR", "Watch the final", 1, 1, 0},
    };
    records.clear();
    for (const PlayerRow& r : players) {
        CorvaneLauncherCNetplayPlayer p{};
        put(p.name, r.name);
        put(p.account_id, r.account);
        put(p.country, r.country);
        put(p.lobby_name, r.lobby);
        p.in_lobby = r.in_lobby;
        p.hosting = r.hosting;
        p.is_self = r.self;
        records.push_back(bytes_of(p));
    }
    server.set_records("player", records);

    auto chat_line = [](uint32_t seq, const char* sender, const char* account, const char* text, int self, int system) {
        CorvaneLauncherCNetplayChatLine c{};
        put(c.sender, sender);
        put(c.account_id, account);
        std::snprintf(c.message_id, sizeof c.message_id, "msg-%u", seq);
        put(c.text, text);
        c.seq = seq;
        c.is_self = self;
        c.is_system = system;
        return bytes_of(c);
    };
    server.set_records("server_chat", {
        chat_line(1, "Server", "", "Welcome to the lobby server. Be kind.", 0, 1),
        chat_line(2, "Cal", "acct-cal", "Friday league starts at eight, ask me for the password.", 0, 0),
        chat_line(3, "Dov", "acct-dov", "Anyone up for a quick race?", 0, 0),
    });
    server.set_records("chat", {
        chat_line(11, "Bea", "acct-bea", "Hi! Ready when you are.", 0, 0),
        chat_line(12, "Server", "", "Ann joined the lobby.", 0, 1),
    });

    CorvaneLauncherCNetplayMember host{}, self{};
    host.slot = 0;
    put(host.name, "Bea");
    put(host.account_id, "acct-bea");
    put(host.country, "DE");
    host.is_host = host.ready = 1;
    host.latency_ms = 24;
    self.slot = 1;
    put(self.name, "Ann");
    put(self.account_id, "acct-ann");
    put(self.country, "GB");
    self.is_self = 1;
    server.set_records("member", {bytes_of(host), bytes_of(self)});

    CorvaneLauncherCNetplayModPlanEntry plan{};
    put(plan.id, "speedrun-timer");
    put(plan.version, "1.2.0");
    put(plan.name, "Speedrun Timer");
    put(plan.feature_ids, "split-timer");
    plan.installed = 1;
    server.set_records("plan", {bytes_of(plan)});
}

// The saves tile's look at a card file: its status (0 when the card service would open it) and,
// from byte 8, which of its 15 blocks the directory frames mark in use.
int check_memory_card(const char* path, uint8_t result[24]) {
    std::memset(result, 0, 24);
    std::vector<uint8_t> image;
    if (FILE* f = std::fopen(path, "rb")) {
        image.resize(cards::kCardBytes + 1);
        image.resize(std::fread(image.data(), 1, image.size(), f));
        std::fclose(f);
    }
    const uint32_t status = cards::card_image_problem(image).empty() ? 0 : 1;
    std::memcpy(result, &status, 4);
    for (int i = 0; i < 15 && status == 0; ++i) {
        const uint8_t state = image[cards::kFrameBytes * size_t(i + 1)];
        result[8 + i] = (state == 0x51 || state == 0x52 || state == 0x53) ? 1 : 0;
    }
    return 1;
}

// The card files of `--cards DIR`: the first two PS1 card images in DIR by name, topped up with
// new empty cards ("Memory Card 1.mcd", ...) never written over an existing file.
bool card_files(const std::filesystem::path& dir, std::string (&out)[2], std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().native();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::error_code kind;
        if ((ext == ".mcd" || ext == ".mcr" || ext == ".mc") && e.is_regular_file(kind)) found.push_back(e.path().native());
    }
    if (ec) {
        *error = dir.native() + ": " + ec.message();
        return false;
    }
    std::sort(found.begin(), found.end());
    for (int n = 1; found.size() < 2 && n < 100; ++n) {
        const fs::path p = dir / ("Memory Card " + std::to_string(n) + ".mcd");
        if (fs::exists(p, ec)) continue;
        if (memcard_create_empty(p.c_str()) != 0) {
            *error = "cannot create " + p.native();
            return false;
        }
        found.push_back(p.native());
    }
    if (found.size() < 2) {
        *error = "no room for two cards in " + dir.native();
        return false;
    }
    out[0] = found[0];
    out[1] = found[1];
    return true;
}

// A Transfer Pak cartridge: a red cartridge named after the file, with a one-line save summary.
int check_transfer_pak(const char* rom, const char* save, uint8_t info[152], LauncherModel*) {
    CorvaneLauncherCTransferPakInfo out{};
    const char* slash = std::strrchr(rom, '/');
    std::snprintf(out.name, sizeof out.name, "%s", slash ? slash + 1 : rom);
    std::snprintf(out.save_summary, sizeof out.save_summary, "%s", save && *save ? "Save found" : "Default save");
    std::snprintf(out.identifier, sizeof out.identifier, "%s", "POKEMON RED");
    out.kind = 1;
    std::memcpy(info, &out, sizeof out);
    return 1;
}
int import_sbi(const char*, const char*, char*, int32_t, char*, int32_t) { return 0; }
int fmv_job(void*, const char*, char*, int32_t) { return 1; }

// Every row, caption and panel of the pages that only other consoles' hosts ask for.
void offer_all_rows(CorvaneLauncherCHost& host) {
    th::offer_full_display(host);
    host.credits_text = "Test host credits: the launcher team.";
    host.audio_settings = 1;
    host.high_quality_spu_available = 1;
    host.transfer_pak_support = 1;
    host.controller_pak_max = 4;
    host.transfer_pak_check = reinterpret_cast<CorvaneAnyFn>(check_transfer_pak);
    host.disc_tracks_available = 1;
    host.import_sbi = import_sbi;
    host.optimize_fmv = reinterpret_cast<CorvaneAnyFn>(fmv_job);
    host.quick_mods_tile = 1;
    host.msu1_offer_text = "The test host's MSU-1 soundtrack patch.";
    host.mod_provider = &th::make_fake_mod_catalog({"split-timer", "big-head"})->provider;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profile = "gba";
    bool build_tools = false;
    bool toolchain = false;
    int discs = 0;
    bool netplay = false, profile_given = false, all_rows = false, bios_unbuilt = false;
    std::string cards_dir;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--profile") && i + 1 < argc) profile = argv[++i], profile_given = true;
        else if (!std::strcmp(argv[i], "--build-tools")) build_tools = true;
        else if (!std::strcmp(argv[i], "--toolchain")) toolchain = true;
        else if (!std::strcmp(argv[i], "--discs") && i + 1 < argc) discs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--netplay")) netplay = true;
        else if (!std::strcmp(argv[i], "--all-rows")) all_rows = true;
        else if (!std::strcmp(argv[i], "--bios-unbuilt")) bios_unbuilt = true;
        else if (!std::strcmp(argv[i], "--cards") && i + 1 < argc) cards_dir = argv[++i];
    }
    // The memory-card slots and the manager's button are the PS1 profile's saves tile.
    if (!cards_dir.empty() && profile != "psx") {
        if (profile_given) std::fprintf(stderr, "--cards: the memory cards are the PS1 profile's, not %s's\n", profile.c_str());
        profile = "psx";
    }
    struct Platform { const char* id; const char* name; } platforms[] = {
        {"gba", "GAME BOY ADVANCE"}, {"psx", "PLAYSTATION"}, {"snes", "SUPER NINTENDO"},
        {"n64", "NINTENDO 64"},      {"nes", "NINTENDO ENTERTAINMENT SYSTEM"}, {"gb", "GAME BOY"},
    };
    const char* name = "GAME BOY ADVANCE";
    for (const auto& p : platforms)
        if (profile == p.id) name = p.name;
    const std::string folder = std::filesystem::current_path().native();
    const std::string config = folder + "/config.ini", keybinds = folder + "/keybinds.ini";
    static const char* const kRomPatterns[] = {"*.gba"};
    CorvaneLauncherCHost host{};
    host.title = "Launcher Test Host";
    host.platform_name = name;
    host.platform_id = profile.c_str();
    host.config_path = config.c_str();
    host.keybinds_path = keybinds.c_str();
    host.needs_bios = profile == "gba" || profile == "psx";
    host.check_bios = check_bios;
    host.build_tools = build_tools ? 1 : 0;
    host.setup_wizard_flag = build_tools ? 1 : 0;
    host.solar_sensor = profile == "gba";
    if (profile == "gba") {
        host.file_patterns = kRomPatterns;
        host.file_pattern_count = 1;
        host.file_filter_description = "Game Boy Advance ROM (.gba)";
    }
    if (toolchain) {
        host.toolchain_step = 1;
        host.probe_toolchain = reinterpret_cast<CorvaneAnyFn>(probe_toolchain);
        host.ensure_toolchain = reinterpret_cast<CorvaneAnyFn>(ensure_toolchain);
    }
    static std::string disc_paths[8];
    static const char* const kDiscLabels[8] = {"Disc 1", "Disc 2", "Disc 3", "Disc 4", "Disc 5", "Disc 6", "Disc 7", "Disc 8"};
    static CorvaneLauncherCDisc disc_set[8];
    discs = discs < 0 ? 0 : discs > 8 ? 8 : discs;
    for (int i = 0; i < discs; ++i) {
        disc_paths[i] = folder + "/Game (Disc " + std::to_string(i + 1) + ").cue";
        disc_set[i] = {i + 1, kDiscLabels[i], disc_paths[i].c_str()};
    }
    if (discs > 0) {
        host.discs = disc_set;
        host.disc_count = discs;
    }
    if (all_rows) offer_all_rows(host);
    if (bios_unbuilt) th::offer_unbuilt_bios(host);
    launcher_platform_install();
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;

    // Netplay: the fake table, connected to its lobby server; the network settings file the
    // browser reads on its first visit names this run's server (a file left by an earlier run
    // would name a port nobody listens on), keeping its other two lines.
    th::FakeLobbyServer server;
    std::unique_ptr<th::FakeNetplay> fake;
    if (netplay) {
        std::string error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "--netplay: the lobby server cannot listen: %s\n", error.c_str());
            return 2;
        }
        script_lobby_server(server);
        server.keep_requests(false);  // only the counts: the pages ask dozens of times a frame
        fake = th::make_fake_netplay();
        fake->keep_log = false;
        fake->server_url = server.url();
        fake->ops.connect(fake->ops.ctx);
        online::OnlineState settings{};
        online::apply_network_settings(&settings, online::read_network_settings());
        std::snprintf(settings.lobby_server_url, sizeof settings.lobby_server_url, "%s", fake->server_url.c_str());
        if (!online::save_network_settings(&settings)) std::fprintf(stderr, "--netplay: %s\n", settings.lobby_status);
        host.netplay_enabled = 1;
        host.netplay_ops = &fake->ops;
        std::printf("lobby server %s\n", fake->server_url.c_str());
    }

    // Memory cards: the test card service over the two card files, both slots enabled.
    if (!cards_dir.empty()) {
        std::string paths[2], error;
        if (!card_files(cards_dir, paths, &error)) {
            std::fprintf(stderr, "--cards: %s\n", error.c_str());
            return 2;
        }
        for (int slot = 0; slot < 2; ++slot) {
            std::snprintf(options.memory_card_path[slot], sizeof options.memory_card_path[slot], "%s", paths[slot].c_str());
            options.memory_card_enabled[slot] = 1;
            std::printf("memory card %d %s\n", slot + 1, paths[slot].c_str());
        }
        host.memory_card_check = reinterpret_cast<CorvaneAnyFn>(check_memory_card);
        CorvaneLauncherCCardHost card_host{};
        card_host.card_service = cards::test_card_service();
        launcher_set_card_host(&card_host);
    }
    std::fflush(stdout);

    char out[1024] = {};
    const int result = hux_run_window(host.title, &options, &host, nullptr, nullptr, out, sizeof out);
    std::printf("result %d %s\n", result, out);
    if (netplay) {
        // What the pages asked the lobby server, each request once with its count.
        const std::map<std::string, int> asked = server.request_counts();
        std::printf("lobby server requests: %zu\n", asked.size());
        for (const auto& [request, n] : asked) std::printf("  %6d  %s\n", n, request.c_str());
    }
    fake.reset();
    server.stop();
    return result == 0 ? 0 : result;
}
