// Text of the runner's output: time stamps, counts, durations and tokens echoed from the user.
#pragma once

#include "vboard/time.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

// "    2.812500 ms": the virtual time a trace line is stamped with.
std::string stampText(vboard::Cycles t);
// "29 466": a count with its thousands apart.
std::string grouped(uint64_t n);
// "1 write", "2 writes".
std::string counted(uint64_t n, std::string_view singular, std::string_view plural);
// A span of virtual time in the unit that suits it: "31 µs", "2.50 ms", "1.20 s".
std::string durationText(vboard::Cycles cycles);
// "2.8" (ms, one decimal): the ends of a span of time.
std::string millisecondsText(vboard::Cycles t);
// Text from a script or the command line, fit to echo on one line: control characters and
// bytes outside ASCII as \xNN (a zero byte included), and at most `limit` characters, with "..."
// where it was cut.
std::string printable(std::string_view text, std::size_t limit = 40);
// A message or a file name on one line: control characters as \xNN, everything else (UTF-8
// included) as it is, nothing cut. A file may be named with a line end or a terminal's escape.
std::string oneLine(std::string_view text);

} // namespace runner
