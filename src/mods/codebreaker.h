// CodeBreaker cheats in their decrypted form: compiling code lines into memory operations
// (checked against the handheld's two work RAM areas) and running them once per frame through
// the bus operations the caller lends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CheatOp {
    uint8_t kind = 0;  // 0..12, see codebreaker.cpp
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t count = 1;
    uint32_t address_step = 0;
    uint32_t value_step = 0;
    std::vector<uint16_t> block;
};

struct CheatBusOps {
    void* context;
    uint16_t (*read16)(void* context, uint32_t address);
    void (*write8)(void* context, uint32_t address, uint8_t value);
    void (*write16)(void* context, uint32_t address, uint16_t value);
};

// On success replaces `*out` (when given) and returns true; on failure `*out` is untouched and
// `error` reads "CodeBreaker line N: <message>".
bool codebreaker_compile(const std::vector<std::string>& lines, std::vector<CheatOp>* out, std::string* error);
// Blanks (space, tab), 8 hex digits, blanks, 4 hex digits, blanks; nothing else.
bool codebreaker_parse_line(const char* text, size_t length, uint32_t* code, uint16_t* value);
void codebreaker_error(std::string* error, size_t line_index, const std::string& message);
void codebreaker_execute(const std::vector<CheatOp>& ops, const CheatBusOps& bus);
