// The JSON reader and the error reply: the edge list as one table, messages and offsets exact.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "debug/json_reader.h"

namespace {

// Checks the JSON reader as a black box: parse() runs it on one text and copies out the verdict,
// the value, the message and the stopping offset, and the tests compare these with exact
// expectations. The typed getters are then tried on parsed values, and the error reply builder on
// raw bytes. Offsets count bytes from the start of the text, so changing a test text usually
// changes its expected message too.
struct Parsed {
    bool ok;
    JsonValue value;
    std::string error;
    size_t position;
};

// The reader lives only for this call. Depth starts at 0 for the outermost value, which the
// nesting limits below count from.
Parsed parse(std::string_view text) {
    JsonReader r;
    r.text = text;
    Parsed p{};
    p.ok = parse_json(&r, &p.value, 0);
    p.error = r.error;
    p.position = r.position;
    return p;
}

struct ErrorCase {
    const char* name;
    std::string text;
    const char* error;  // nullptr: parses
};

TEST(JsonReader, ErrorsAndOffsets) {
    // The two 65-array rows mark the depth limit: the innermost bracket sits at depth 64 and may
    // be empty, while a 1 inside it would be at depth 65 and fails at offset 65, just after the
    // brackets.
    const ErrorCase cases[] = {
        {"empty array", "[]", nullptr},
        {"empty object", "{}", nullptr},
        {"spaced array", "[ ]", nullptr},
        {"spaced object", "{ }", nullptr},
        {"trailing comma in array", "[1,]", "expected value at offset 3"},
        {"missing comma", "[1 2]", "expected , or ] at offset 3"},
        {"missing colon", "{\"a\" 1}", "expected : at offset 5"},
        {"trailing comma in object", "{\"a\":1,}", "expected key at offset 7"},
        {"empty text", "", "unexpected end at offset 0"},
        {"white space only", " \t\r\n", "unexpected end at offset 4"},
        {"65 empty arrays", std::string(65, '[') + std::string(65, ']'), nullptr},
        {"number inside 65 arrays", std::string(65, '[') + "1" + std::string(65, ']'), "nesting too deep at offset 65"},
        {"short unicode escape", "\"\\u12\"", "short unicode escape at offset 3"},
        {"bad unicode digit", "\"\\u12g4\"", "bad unicode escape at offset 6"},
        {"bad escape", "\"\\q\"", "bad escape at offset 3"},
        {"unterminated string", "\"abc", "unterminated string at offset 4"},
        {"backslash at end", "\"abc\\", "unterminated string at offset 5"},
        {"bad literal", "nul", "bad literal at offset 0"},
        {"lone minus", "-", "bad number at offset 1"},
        {"1e", "1e", "bad number at offset 2"},
        {"1.2.3", "1.2.3", "bad number at offset 5"},
        {"--1", "--1", "bad number at offset 3"},
        {"plus one", "+1", nullptr},
        {"leading point", ".5", nullptr},
        {"trailing point", "5.", nullptr},
        {"leading zeros", "007", nullptr},
        {"overflow to infinity", "1e999", nullptr},
        {"not a value", "@", "expected value at offset 0"},
        {"object end missing", "{\"a\":1", "expected , or } at offset 6"},
        {"key at end", "{", "expected key at offset 1"},
    };
    for (const ErrorCase& c : cases) {
        Parsed p = parse(c.text);
        if (c.error) {
            EXPECT_FALSE(p.ok) << c.name;
            EXPECT_EQ(p.error, c.error) << c.name;
        } else {
            EXPECT_TRUE(p.ok) << c.name << ": " << p.error;
            EXPECT_EQ(p.error, "") << c.name;
        }
        // Runs for failed parses too: "[1 2]", for example, fails only after its first element has
        // been read.
        json_value_destroy(&p.value);
    }
}

// The depth bound through objects and through objects and arrays mixed: a value at depth 64
// parses, one at depth 65 fails at its own offset (each `{"k":` level is 5 characters).
TEST(JsonReader, ObjectsNestToTheSameDepthAsArrays) {
    // Builds `levels` nested objects around `inner`, so the inner text starts at offset 5 *
    // levels.
    auto objects = [](int levels, const std::string& inner) {
        std::string t;
        for (int i = 0; i < levels; ++i) t += "{\"k\":";
        return t + inner + std::string(size_t(levels), '}');
    };
    Parsed ok = parse(objects(64, "1"));
    EXPECT_TRUE(ok.ok) << ok.error;
    json_value_destroy(&ok.value);
    // 65 levels of 5 characters put the 1 at offset 325.
    Parsed deep = parse(objects(65, "1"));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.error, "nesting too deep at offset 325");
    json_value_destroy(&deep.value);
    Parsed empty = parse(objects(64, "{}"));  // the 65th object holds no value
    EXPECT_TRUE(empty.ok) << empty.error;
    json_value_destroy(&empty.value);
    Parsed mixed = parse(objects(32, std::string(33, '[') + "1" + std::string(33, ']')));
    EXPECT_FALSE(mixed.ok);
    EXPECT_EQ(mixed.error, "nesting too deep at offset 193");  // 32 * 5 + 33
    json_value_destroy(&mixed.value);
    // One array fewer than above: 32 objects and 32 arrays put the 1 at depth 64, the deepest
    // allowed.
    Parsed mixed_ok = parse(objects(32, std::string(32, '[') + "1" + std::string(32, ']')));
    EXPECT_TRUE(mixed_ok.ok) << mixed_ok.error;
    json_value_destroy(&mixed_ok.value);
}

TEST(JsonReader, Values) {
    Parsed p = parse("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":20}");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.value.kind, JsonValue::kObject);
    EXPECT_EQ(p.value.object.size(), 3u);
    EXPECT_EQ(json_get_int(&p.value, "x", -1), 10);
    EXPECT_EQ(json_get_int(&p.value, "z", -1), -1);
    EXPECT_EQ(json_get_string(&p.value, "cmd", ""), "touch_tap");

    // The parser stops after one complete value and doesn't reject what follows; a caller that
    // cares must compare the position with the text length, here 4 against 5.
    Parsed t = parse("truex");
    EXPECT_TRUE(t.ok);
    EXPECT_TRUE(t.value.boolean);
    EXPECT_EQ(t.position, 4u);

    // A repeated key replaces the earlier value instead of adding a second member.
    Parsed dup = parse("{\"k\":1,\"k\":2}");
    ASSERT_TRUE(dup.ok);
    EXPECT_EQ(dup.value.object.size(), 1u);
    EXPECT_EQ(json_get_int(&dup.value, "k", 0), 2);

    Parsed inf = parse("1e999");
    EXPECT_TRUE(std::isinf(inf.value.number));
}

// A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
// U+1F600, four bytes of UTF-8. A lone half is kept as its own three bytes rather than refused,
// and raw control or non-UTF-8 bytes pass through.
TEST(JsonReader, UnicodeEscapes) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\"", "\xED\xA0\xBD"},
        {"\"\\uDE00\"", "\xED\xB8\x80"},
        {"\"a\\/b\\\"\\\\\\n\"", "a/b\"\\\n"},
        {"\"raw\x01\xff\"", "raw\x01\xff"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << c.text << ": " << p.error;
        EXPECT_EQ(p.value.string, c.bytes) << c.text;
    }
}

TEST(JsonReader, GetIntConversions) {
    // Strings are read with a base prefix ("0x1F" is 31, "017" is octal 15) up to the first
    // character that doesn't fit; numbers are cut toward zero. The edge value is -2^63, which a
    // double holds exactly, while 9.3e18 lies above the int64_t maximum of about 9.22e18 and falls
    // back.
    Parsed p = parse("{\"h\":\"0x1F\",\"s\":\"12abc\",\"w\":\"abc\",\"o\":\"017\",\"a\":2.9,\"b\":-2.9,\"big\":1e999,"
                     "\"nbig\":-1e999,\"over\":9.3e18,\"sover\":\"99999999999999999999\",\"edge\":-9223372036854775808,"
                     "\"arr\":[1]}");
    ASSERT_TRUE(p.ok) << p.error;
    const struct {
        const char* key;
        int64_t want;
    } cases[] = {
        {"h", 31}, {"s", 12}, {"w", -7}, {"o", 15}, {"a", 2}, {"b", -2}, {"big", -7}, {"nbig", -7},
        {"over", -7}, {"sover", -7}, {"edge", INT64_MIN}, {"arr", -7}, {"missing", -7},
    };
    // No convertible member yields -7, so getting it back proves the default was used.
    for (const auto& c : cases) EXPECT_EQ(json_get_int(&p.value, c.key, -7), c.want) << c.key;
    JsonValue not_object;
    EXPECT_EQ(json_get_int(&not_object, "h", -7), -7);
}

TEST(JsonReader, NumbersIgnoreTheProcessLocale) {
    // A locale whose decimal separator is a comma must not change how "2.5" reads.
    const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
    // Copied into a string because a later setlocale call may overwrite the buffer this pointer
    // refers to.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* l : locales)
        if (std::setlocale(LC_NUMERIC, l)) break;
    Parsed p = parse("2.5");
    // Restored before the assertion, which would leave the test early and pass the changed locale
    // on to later tests.
    std::setlocale(LC_NUMERIC, previous.c_str());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.value.number, 2.5);
}

TEST(JsonReader, ErrorReplyEscaping) {
    // The explicit length of 11 counts the raw bytes. Quotes, backslashes and control bytes below
    // 0x20 are escaped, while 0xE9 and 0x7F come out unchanged.
    EXPECT_EQ(json_error_reply(std::string("q\"b\\t\t\x01\xE9\n\r\x7F", 11)),
              std::string("{\"ok\":false,\"error\":\"q\\\"b\\\\t\\t\\u0001\xE9\\n\\r\x7F\"}"));
    // Without the length the string would end at its NUL and be empty.
    EXPECT_EQ(json_error_reply(std::string("\0", 1)), "{\"ok\":false,\"error\":\"\\u0000\"}");
}

}  // namespace
