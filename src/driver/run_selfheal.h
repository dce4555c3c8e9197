// The self-heal services as the run driver calls them. Where the self-heal library provides its
// miss reports (selfheal/miss_reports.h) they are called directly (a strong reference also pulls
// them out of the static library); in a build without it they are referenced weakly and skipped
// while absent: `present(f)` says whether service f may be called.
#pragma once

#include "selfheal/selfheal.h"

#if __has_include("selfheal/miss_reports.h")
#define VANTOR_SELF_HEAL_LINKED 1
#else
extern "C" {
void reset_miss_records(void) __attribute__((weak));
void set_program_identity(const char* title, const char* game_code, const char* digest) __attribute__((weak));
void set_miss_report_paths(const char* proposal, const char* coverage) __attribute__((weak));
void self_heal_init(const char* cache_dir, const char* digest) __attribute__((weak));
void self_heal_shutdown(void) __attribute__((weak));
void self_heal_publish_results(void) __attribute__((weak));
void self_heal_exit_summary(const char* proposal_path) __attribute__((weak));
bool self_heal_exit_coverage(const char* coverage_path) __attribute__((weak));
}
#endif

namespace vantor::selfheal_link {
#if defined(VANTOR_SELF_HEAL_LINKED)
template <typename F>
constexpr bool present(F) { return true; }
#else
template <typename F>
bool present(F* f) { return f != nullptr; }
#endif
}  // namespace vantor::selfheal_link
