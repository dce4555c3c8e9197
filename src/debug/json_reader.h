// A small recursive-descent JSON reader for request lines whose arguments nest (point lists, step
// lists), and the one error-reply builder every reply of the debug server escapes by.
//
// The reader works in place on the text, accepts numbers in the C library's floating-point syntax
// (parsed in the classic locale whatever the process locale is), passes raw control bytes inside
// strings through and stops at the first error, which it records as "<message> at offset <n>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum Kind : int32_t { kNull = 0, kBoolean = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5 };
    int32_t kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;  // byte-wise key order; a repeated key keeps the last value
};

struct JsonReader {
    std::string_view text;
    size_t position = 0;
    std::string error;  // empty until the first error
};

// Deepest container nesting: a scalar may sit inside at most this many containers.
inline constexpr int kJsonMaxDepth = 64;

// Parses one value at `reader->position` (white space first) into `out`, leaving the position just
// past it. A false result always comes with a non-empty `reader->error`. Call with depth 0.
bool parse_json(JsonReader* reader, JsonValue* out, int depth);
bool json_parse_array(JsonReader* reader, JsonValue* out, int depth);
bool json_parse_object(JsonReader* reader, JsonValue* out, int depth);
bool json_parse_string(JsonReader* reader, std::string* out);
bool json_expect_literal(JsonReader* reader, const char* literal);
// Records "<message> at offset <position>" (at most 95 characters).
void json_reader_error(JsonReader* reader, const char* message);
void json_value_destroy(JsonValue* value);

const JsonValue* json_find_member(const JsonValue* object, const char* key);
std::string json_get_string(const JsonValue* object, const char* key, const std::string& fallback);
// A number truncates toward zero; a string converts as strtoll with base 0 when at least one
// character converts. NaN, infinities and values outside the signed 64-bit range (as numbers or
// as strings) give the fallback, as does anything else that is not a convertible member.
int64_t json_get_int(const JsonValue* object, const char* key, int64_t fallback);

// {"ok":false,"error":"<message>"} with the message escaped: quote, backslash, \n, \r and \t as
// two-byte escapes, other bytes below 0x20 as \u00XX, everything else copied. No line end.
std::string json_error_reply(std::string_view message);
// Appends `text` escaped by the rule of json_error_reply (no quotes around it).
void json_append_escaped(std::string& out, std::string_view text);
