/*
 * Turns short pieces of TOML text into C++ values and back without a general TOML parser. The
 * parse functions take their text by value, trim that copy and report success as a bool. Comment
 * cutting and array splitting share one quote-aware scan, so a '#' or ',' inside a double-quoted
 * string stays data. The writer uses the same five escapes that the string parser reads, so quoted
 * text parses back to itself.
 */
#include "mods/toml_scalars.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {
// The cast is needed because std::isspace is undefined for negative values other than EOF, which
// bytes from 0x80 up become where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Index of the first `stop` outside a double-quoted string, or npos.
size_t find_outside_string(const std::string& s, char stop) {
    bool in_string = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Skipping the escaped character keeps \" from ending the string: in "a\"#b" # c the first
        // '#' is passed over and the second is found. A string that is never closed hides
        // everything after its opening quote.
        if (in_string && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = !in_string;
            continue;
        }
        if (!in_string && c == stop) return i;
    }
    return std::string::npos;
}
}  // namespace

void toml_trim(std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    text = text.substr(b, e - b);
}

std::string toml_cut_comment(const std::string& line) {
    std::string s = line;
    const size_t hash = find_outside_string(s, '#');
    if (hash != std::string::npos) s.resize(hash);
    toml_trim(s);
    return s;
}

bool toml_parse_string(std::string text, std::string& out) {
    toml_trim(text);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    out.clear();
    const size_t last = text.size() - 1;
    for (size_t i = 1; i < last; ++i) {
        const char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // `last` is the index of the closing quote, so a backslash just before it has nothing to
        // escape. On this failure, as on an unknown escape, `out` keeps the characters decoded so
        // far.
        if (i + 1 >= last) return false;
        switch (text[++i]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;
        }
    }
    return true;
}

bool toml_parse_integer(std::string text, int64_t& out) {
    toml_trim(text);
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The parse must end at the last character, which rejects 12x, and ERANGE rejects numbers that
    // strtoll would clamp to the 64-bit limits. `out` is untouched on failure.
    if (errno == ERANGE || end != text.c_str() + text.size()) return false;
    out = v;
    return true;
}

bool toml_parse_boolean(std::string text, bool& out) {
    toml_trim(text);
    if (text == "true") {
        out = true;
        return true;
    }
    if (text == "false") {
        out = false;
        return true;
    }
    return false;
}

bool toml_parse_string_array(std::string text, std::vector<std::string>& out) {
    toml_trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    out.clear();
    std::string rest = text.substr(1, text.size() - 2);
    toml_trim(rest);
    if (rest.empty()) return true;
    for (;;) {
        const size_t comma = find_outside_string(rest, ',');
        std::string element = comma == std::string::npos ? rest : rest.substr(0, comma);
        std::string value;
        if (!toml_parse_string(element, value)) return false;
        out.push_back(std::move(value));
        if (comma == std::string::npos) return true;
        rest = rest.substr(comma + 1);
        toml_trim(rest);
        // A comma must be followed by another element, so ["a",] fails although [] is accepted
        // above. Elements parsed before a failure stay in `out`.
        if (rest.empty()) return false;
    }
}

std::string toml_quote(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        switch (c) {
        case '\t': q += "\\t"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        default: q.push_back(c);
        }
    }
    q.push_back('"');
    return q;
}

bool validate_option_value(const ModOption& option, const std::string& value, std::string* error) {
    const char* suffix = nullptr;
    if (option.type == ModOptionType::boolean) {
        if (value != "true" && value != "false") suffix = " must be true or false";
    } else if (option.type == ModOptionType::choice) {
        bool found = false;
        for (const auto& c : option.choices) found = found || c.value == value;
        if (!found) suffix = " has an unknown choice";
    } else {
        int64_t v = 0;
        // A step of zero or less fails here, before the modulo could divide by it. With min -10,
        // max 10 and step 4, the value -2 gives delta 8 and passes, while 0 gives delta 10 and
        // fails.
        bool ok = toml_parse_integer(value, v) && option.step > 0 && v >= option.min && v <= option.max;
        if (ok) {
            // (v - min) cannot overflow in unsigned arithmetic since min <= v.
            const uint64_t delta = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
            ok = delta % static_cast<uint64_t>(option.step) == 0;
        }
        if (!ok) suffix = " is outside its allowed range";
    }
    if (!suffix) return true;
    if (error) *error = option.label + suffix;
    return false;
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }
