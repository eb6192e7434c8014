/*
 * Formats times, counts and text for the runner's output. The time functions convert cycles
 * through vboard::kCpuHz in floating point, and the text functions escape control characters so
 * that they cannot break up a line.
 */
#include "runner/text.h"

#include <cstdio>

namespace runner {

std::string stampText(vboard::Cycles t) {
    char b[32];
    std::snprintf(b, sizeof b, "%12.6f ms", static_cast<double>(t) * 1e3 / vboard::kCpuHz);
    return b;
}

// Puts a space wherever a multiple of three digits remains: 1234567 becomes 1 234 567.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::string counted(uint64_t n, std::string_view singular, std::string_view plural) {
    return grouped(n) + " " + std::string(n == 1 ? singular : plural);
}

// The unit is chosen before rounding, so 999.7 µs prints as 1000 µs.
std::string durationText(vboard::Cycles cycles) {
    const double us = static_cast<double>(cycles) * 1e6 / vboard::kCpuHz;
    char b[32];
    if (us < 10)
        std::snprintf(b, sizeof b, "%.2f µs", us);
    else if (us < 1000)
        std::snprintf(b, sizeof b, "%.0f µs", us);
    else if (us < 1e6)
        std::snprintf(b, sizeof b, "%.2f ms", us / 1e3);
    else
        std::snprintf(b, sizeof b, "%.2f s", us / 1e6);
    return b;
}

std::string millisecondsText(vboard::Cycles t) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(t) * 1e3 / vboard::kCpuHz);
    return b;
}

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t shown = 0;
    for (const char ch : text) {
        // Reached only when another character follows, so text of exactly limit characters gets no
        // dots. An escape counts as one character although it prints four.
        if (shown == limit) return out + "...";
        // Where char is signed, bytes from 0x80 would otherwise be negative and print with extra F
        // digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += ch;
        }
        ++shown;
    }
    return out;
}

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 pass unchanged, unlike in printable(), so UTF-8 text stays readable
        // while a newline becomes \x0A.
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace runner
