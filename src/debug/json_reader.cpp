/*
 * Parses JSON text by recursive descent into a tree of JsonValue, and offers lookups on that tree
 * and escaping for replies. The parse functions share the cursor in JsonReader: each starts at the
 * first character of its item and on success leaves the cursor just past it. A failure stores a
 * message with the cursor's offset and returns false, which callers pass straight up, so the
 * innermost error survives. Text after the outermost value is not looked at, so a caller that
 * cares compares the position with the text's length.
 */
#include "debug/json_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Numbers are read with '.' as the decimal point whatever locale the process runs in.
locale_t classic_locale() {
    // Created on the first call and kept for the life of the process.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(JsonReader* r) {
    while (r->position < r->text.size() && is_space(r->text[r->position])) ++r->position;
}

// Returns -1 for a character that is not a hex digit, which read_code_unit tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits after the position; the position moves past each digit before it is tested.
bool read_code_unit(JsonReader* r, uint32_t* out) {
    // There is no bounds check here: the caller must have made sure that four characters remain.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = r->text[r->position++];
        const int d = hex_value(c);
        if (d < 0) {
            json_reader_error(r, "bad unicode escape");
            return false;
        }
        // Each digit pushes the earlier ones up four bits, so "00e9" gives 0xE9.
        v = (v << 4) | uint32_t(d);
    }
    *out = v;
    return true;
}

// Writes a code point as one to four UTF-8 bytes, the lead byte holding the top bits and each
// later byte six more. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Gathers the whole run of characters that can occur in a number and lets strtod_l judge it. "1-2"
// is gathered whole and then refused, because the conversion stops at the second sign. A leading
// plus is accepted, which strict JSON does not allow.
bool parse_number(JsonReader* r, JsonValue* out) {
    const size_t start = r->position;
    size_t p = start;
    const std::string_view t = r->text;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    while (p < t.size()) {
        const char c = t[p];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')
            ++p;
        else
            break;
    }
    // The character cannot begin any value, so this is also where stray punctuation ends up.
    if (p == start) {
        json_reader_error(r, "expected value");
        return false;
    }
    // The copy supplies the terminating zero that strtod_l needs and a string_view does not
    // promise.
    const std::string bytes(t.substr(start, p - start));
    char* end = nullptr;
    const double v = strtod_l(bytes.c_str(), &end, classic_locale());
    // Moved before the check, so a bad number is reported at the offset just after it.
    r->position = p;
    if (end != bytes.c_str() + bytes.size()) {
        json_reader_error(r, "bad number");
        return false;
    }
    out->kind = JsonValue::kNumber;
    out->number = v;
    return true;
}

}  // namespace

void json_reader_error(JsonReader* reader, const char* message) {
    // Longer messages are cut to 95 characters.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s at offset %zu", message, reader->position);
    reader->error = buf;
}

bool parse_json(JsonReader* r, JsonValue* out, int depth) {
    // Bounds the recursion, since each nested array or object adds stack frames. A value at
    // exactly kJsonMaxDepth is still accepted.
    if (depth > kJsonMaxDepth) {
        json_reader_error(r, "nesting too deep");
        return false;
    }
    skip_space(r);
    if (r->position >= r->text.size()) {
        json_reader_error(r, "unexpected end");
        return false;
    }
    // One character is enough to choose the kind; whatever matches no case is tried as a number.
    switch (r->text[r->position]) {
    case '"':
        out->kind = JsonValue::kString;
        return json_parse_string(r, &out->string);
    case '[':
        return json_parse_array(r, out, depth);
    case '{':
        return json_parse_object(r, out, depth);
    case 't':
        // Kind and value are set before the literal is checked, so the output means something only
        // when the result is true.
        out->kind = JsonValue::kBoolean;
        out->boolean = true;
        return json_expect_literal(r, "true");
    case 'f':
        out->kind = JsonValue::kBoolean;
        out->boolean = false;
        return json_expect_literal(r, "false");
    case 'n':
        out->kind = JsonValue::kNull;
        return json_expect_literal(r, "null");
    default:
        return parse_number(r, out);
    }
}

bool json_expect_literal(JsonReader* r, const char* literal) {
    const size_t n = std::strlen(literal);
    // The length test comes first, so a text cut off as "tru" fails cleanly. Only the literal's
    // own characters are compared; what follows stays at the cursor for the caller.
    if (r->text.size() - r->position >= n && r->text.compare(r->position, n, literal) == 0) {
        r->position += n;
        return true;
    }
    json_reader_error(r, "bad literal");
    return false;
}

bool json_parse_array(JsonReader* r, JsonValue* out, int depth) {
    // Steps over the bracket that parse_json has already recognised.
    ++r->position;
    out->kind = JsonValue::kArray;
    skip_space(r);
    // The empty array is handled apart because the loop demands a value on each turn. For the same
    // reason "[1,]" fails with "expected value".
    if (r->position < r->text.size() && r->text[r->position] == ']') {
        ++r->position;
        return true;
    }
    for (;;) {
        JsonValue element;
        if (!parse_json(r, &element, depth + 1)) {
            // The part read before the error is kept, so after a failure the array may end in an
            // incomplete element.
            out->array.push_back(std::move(element));
            return false;
        }
        out->array.push_back(std::move(element));
        skip_space(r);
        if (r->position < r->text.size() && r->text[r->position] == ',') {
            ++r->position;
            continue;
        }
        if (r->position < r->text.size() && r->text[r->position] == ']') {
            ++r->position;
            return true;
        }
        json_reader_error(r, "expected , or ]");
        return false;
    }
}

bool json_parse_object(JsonReader* r, JsonValue* out, int depth) {
    ++r->position;
    out->kind = JsonValue::kObject;
    skip_space(r);
    if (r->position < r->text.size() && r->text[r->position] == '}') {
        ++r->position;
        return true;
    }
    for (;;) {
        skip_space(r);
        // Also refuses a trailing comma: in {"a":1,} the closing brace stands where a key must
        // begin.
        if (r->position >= r->text.size() || r->text[r->position] != '"') {
            json_reader_error(r, "expected key");
            return false;
        }
        std::string key;
        if (!json_parse_string(r, &key)) return false;
        skip_space(r);
        if (r->position >= r->text.size() || r->text[r->position] != ':') {
            json_reader_error(r, "expected :");
            return false;
        }
        ++r->position;
        JsonValue value;
        const bool ok = parse_json(r, &value, depth + 1);
        // A repeated key replaces the earlier value. The member is stored even when its value
        // failed to parse, as in arrays.
        out->object[key] = std::move(value);
        if (!ok) return false;
        skip_space(r);
        if (r->position < r->text.size() && r->text[r->position] == ',') {
            ++r->position;
            continue;
        }
        if (r->position < r->text.size() && r->text[r->position] == '}') {
            ++r->position;
            return true;
        }
        json_reader_error(r, "expected , or }");
        return false;
    }
}

bool json_parse_string(JsonReader* r, std::string* out) {
    // Steps over the opening quote, which both callers have already seen.
    ++r->position;
    out->clear();
    const std::string_view t = r->text;
    for (;;) {
        if (r->position >= t.size()) {
            json_reader_error(r, "unterminated string");
            return false;
        }
        const char c = t[r->position++];
        if (c == '"') return true;
        if (c != '\\') {
            // Bytes outside escapes are copied as they are, so UTF-8 text passes through unchanged
            // and raw line breaks are accepted.
            out->push_back(c);
            continue;
        }
        if (r->position >= t.size()) {
            json_reader_error(r, "unterminated string");
            return false;
        }
        const char e = t[r->position++];
        switch (e) {
        case '"': case '/': case '\\': out->push_back(e); break;
        case 'b': out->push_back('\x08'); break;
        case 'f': out->push_back('\x0C'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
            // Gives read_code_unit the four characters it reads unchecked.
            if (t.size() - r->position < 4) {
                json_reader_error(r, "short unicode escape");
                return false;
            }
            uint32_t u = 0;
            if (!read_code_unit(r, &u)) return false;
            uint32_t cp = u;
            if (u >= 0xD800 && u <= 0xDBFF && t.size() - r->position >= 6 && t[r->position] == '\\' &&
                t[r->position + 1] == 'u') {
                // Skips the backslash and the u, leaving the cursor on the digits.
                r->position += 2;
                uint32_t v = 0;
                if (!read_code_unit(r, &v)) return false;
                // Both escapes are consumed; a second unit outside the low range still goes through
                // the pair formula, which keeps the result a well-formed 4-byte sequence.
                cp = 0x10000 + (u - 0xD800) * 0x400 + ((v - 0xDC00) & 0x3FF);
            }
            append_utf8(out, cp);
            break;
        }
        default:
            json_reader_error(r, "bad escape");
            return false;
        }
    }
}

// Empties the string and the children but leaves the kind and the scalar fields, and does not free
// the value itself.
void json_value_destroy(JsonValue* value) {
    if (!value) return;
    value->string.clear();
    value->array.clear();
    value->object.clear();
}

const JsonValue* json_find_member(const JsonValue* object, const char* key) {
    // Null and non-object input count as "no such member", so lookups can be chained without
    // checks between them. The pointer returned refers into the object and is good only while that
    // member exists.
    if (!object || !key || object->kind != JsonValue::kObject) return nullptr;
    auto it = object->object.find(key);
    return it == object->object.end() ? nullptr : &it->second;
}

std::string json_get_string(const JsonValue* object, const char* key, const std::string& fallback) {
    const JsonValue* m = json_find_member(object, key);
    // A member of another kind gives the fallback too; numbers are not turned into text.
    return m && m->kind == JsonValue::kString ? m->string : fallback;
}

int64_t json_get_int(const JsonValue* object, const char* key, int64_t fallback) {
    const JsonValue* m = json_find_member(object, key);
    if (!m) return fallback;
    if (m->kind == JsonValue::kNumber) {
        // Drops the fraction towards zero, so -2.7 gives -2. The range test below must precede the
        // cast, because converting a double that does not fit is undefined; it also catches the
        // infinity that an input like 1e999 parses to.
        const double t = std::trunc(m->number);
        // -2^63 is exact as a double; 2^63 is the first value past the range.
        if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return fallback;
        return int64_t(t);
    }
    if (m->kind == JsonValue::kString) {
        const char* s = m->string.c_str();
        char* end = nullptr;
        errno = 0;
        // Text may be decimal, 0x hex or, with a leading 0, octal: "0x10" gives 16. A string also
        // keeps digits that a double would round beyond 2^53.
        const long long v = std::strtoll(s, &end, 0);
        if (end == s || errno == ERANGE) return fallback;
        return int64_t(v);
    }
    return fallback;
}

void json_append_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for
        // control characters below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
}

std::string json_error_reply(std::string_view message) {
    std::string out = "{\"ok\":false,\"error\":\"";
    // Escaped so that a quote or line break in the message cannot end the JSON string early.
    json_append_escaped(out, message);
    out += "\"}";
    return out;
}
