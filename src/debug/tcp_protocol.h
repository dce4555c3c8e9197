// The request-argument readers and reply builders every command of the debug server uses.
//
// Requests are not parsed as JSON: an argument is found by searching the line for its key written
// with its double quotes (for example "\"addr\""), anywhere in the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The unsigned number after the key's next colon (spaces and double quotes skipped; 0x or 0X for
// hexadecimal; wraps on overflow). False, `out` unchanged, when there is no digit.
bool tcp_json_get_u64(std::string_view line, std::string_view key, uint64_t* out);
// The double-quoted string after the key's next colon (spaces skipped); a backslash takes the next
// character literally. Characters are appended to `out`. False when the line ends first.
bool tcp_json_get_string(std::string_view line, std::string_view key, std::string* out);
// Replaces the reply with {"ok":false,"error":"<escaped message>"}.
void tcp_error_reply(std::string* reply, std::string_view message);
// Appends a quoted string of two lower-case hex digits per byte, in memory order.
void tcp_hex_encode(std::string* reply, const uint8_t* bytes, size_t count);
// The line holds `name` between double quotes.
bool tcp_contains_quoted(std::string_view line, std::string_view name);
// printf-style append to a reply.
void tcp_appendf(std::string* reply, const char* format, ...) __attribute__((format(printf, 2, 3)));
