// The table of generated single-instruction and block routines (see emit_cases_gen.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct EmittedCase {
    uint32_t thumb;
    uint32_t pc;
    size_t count;
    uint32_t words[4];
    void (*routine)(void);
    // A work-RAM copy: `words` lie in RAM at pc, where the routine is entered as the copy's base.
    uint32_t copy;
    // The routine is entered at pc + entry, an interior resume point (through g_runtime_resume_pc);
    // 0: at its start.
    uint32_t entry;
};
extern const EmittedCase g_emitted_cases[];
extern const size_t g_emitted_case_count;

// How the routine left: 0 it returned by itself, else the exit kind and its argument.
struct EmittedExit {
    int kind;  // 0 none, 1 dispatch, 2 dispatch with exchange, 3 tail call, 4 swi
    uint32_t value;
};
extern "C" EmittedExit g_emitted_exit;
extern "C" void emitted_exit(int kind, uint32_t value);
