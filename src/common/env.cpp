/*
 * Interprets environment variables as switches, text or numbers, asking getenv on each call.
 */
#include "common/env.h"

#include <cerrno>
#include <cstdlib>

namespace vantor::env {

bool on(const char* name) {
    const char* v = std::getenv(name);
    // Only the first character counts: "0" and "0x1" are off, "false" is on.
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

bool on_by_default(const char* name) {
    const char* v = std::getenv(name);
    // Unlike in on(), an empty value counts as on.
    return v == nullptr || v[0] != '0';
}

bool set(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

int64_t integer(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    // Cleared because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    // Base 0 also reads a leading 0 as octal, so "010" gives 8; text after the digits is ignored.
    long long r = std::strtoll(v, &end, 0);
    if (errno != 0 || end == v) return fallback;
    return r;
}

uint64_t unsigned_integer(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    // strtoull would turn "-1" into the largest value, so a leading minus gives the fallback.
    if (v == nullptr || *v == '\0' || *v == '-') return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long long r = std::strtoull(v, &end, 0);
    if (errno != 0 || end == v) return fallback;
    return r;
}

double number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    double r = std::strtod(v, &end);
    if (end == v) return fallback;
    return r;
}

}  // namespace vantor::env
