// The two small TOML files of the mod system (manifest and "state.toml") share one line
// handling and these scalar forms: comment cutting, trimming, double-quoted strings with five
// escapes, decimal 64-bit integers, the two booleans and one-line string arrays, plus the
// quoting used when writing. Also the feature option record and its one value check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

struct ModOptionChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    ModOptionType type = ModOptionType::boolean;
    std::string default_value = "false";
    int64_t min = 0;
    int64_t max = 1;
    int64_t step = 1;
    std::vector<ModOptionChoice> choices;
};

// Cuts a line at its first '#' outside a double-quoted string (a backslash inside a string
// skips the next character), then trims.
std::string toml_cut_comment(const std::string& line);
void toml_trim(std::string& text);
bool toml_parse_string(std::string text, std::string& out);
bool toml_parse_integer(std::string text, int64_t& out);
bool toml_parse_boolean(std::string text, bool& out);
bool toml_parse_string_array(std::string text, std::vector<std::string>& out);
std::string toml_quote(const std::string& text);

// True when `value` is valid for the option; else the message (label + " must be true or
// false", " has an unknown choice" or " is outside its allowed range") goes to `error`.
bool validate_option_value(const ModOption& option, const std::string& value, std::string* error);

// UTF-8 text of a path, for messages.
std::string path_to_utf8(const std::filesystem::path& path);
