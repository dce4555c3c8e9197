// The netplay pages' share of the launcher's state: the lobby, room, host and join fields the
// browser, room, footer and modals read and write each frame. It lives beside the launcher model
// for the whole launcher run; everything here is main-thread only.
#pragma once

#include <cstdint>
#include <string>

#include "pages/netplay/netplay_c_api.h"

namespace vantor::launcher::online {

struct OnlineState {
    int32_t netplay_mode = 0;  // 1 LAN / Direct IP, 2 online
    char player_name[64] = {};
    char name_edit[64] = {};
    uint8_t name_prompt_open = 0, name_prompt_shown = 0;
    char name_prompt_error[128] = {};
    uint8_t lobby_connect_started = 0;
    char lobby_status[160] = {};
    char lobby_server_url[256] = {};
    char host_lobby_name[96] = {};
    char host_password[64] = {};
    char host_port[16] = {};
    char host_advertised_ip[64] = {};
    char host_lan_ip[64] = {};
    CorvaneLauncherCNetplayAddress local_addresses[8] = {};
    int32_t local_address_count = 0;
    uint8_t host_dialog_open = 0, host_lan_only = 0;
    char host_dialog_error[128] = {};
    int32_t selected_lobby = -1;
    uint8_t join_password_open = 0;
    char join_password[64] = {};
    uint8_t join_direct_open = 0;
    char join_direct_host[64] = {};
    char join_direct_port[16] = {};
    uint8_t room_is_lan = 0;
    char room_address[96] = {};
    int32_t room_seat_count = 0;
    uint8_t lobby_settings_open = 0, lobby_mods_open = 0;
    int32_t lobby_max_players = 2;
    uint8_t lobby_rollback = 1;
    int32_t lobby_input_delay = 4, lobby_input_prediction = 8;
    uint8_t manual_input_delay = 0, manual_input_prediction = 0;
    uint8_t network_settings_open = 0, automatch_picker_open = 0, automatch_offer_shown = 0;
    char mod_status[256] = {};
    // Moderation and reports.
    uint8_t moderation_list_open = 0, report_open = 0;
    char report_message_id[40] = {};
    char report_player_name[64] = {};
    int32_t report_reason = 0;
    char report_note[512] = {};
    char report_error[160] = {};
    // Room extras.
    char room_public_address[64] = {};
    uint8_t room_public_asked = 0;
    char relay_text[200] = {};
    char disc_message[160] = {};
    // Page-local state kept across frames.
    uint8_t settings_file_read = 0;
    uint8_t block_list_sent = 0;
    std::string last_block_list;  // the block list last sent since the last connection
};

}  // namespace vantor::launcher::online
