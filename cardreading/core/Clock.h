#pragma once
// Wall clock, monotonic tick and date formatting. Tests may replace both clocks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TDateTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// The current local date and time.
TDateTime Now();
// Milliseconds of a monotonic clock (never goes back; unrelated to the date).
uint64_t TickCountMs();

// Formats `t` after `pattern`: yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz; '/' is the date
// separator and ':' the time separator; text in double quotes is copied; other characters as they are.
std::string FormatDateTime(std::string_view pattern, const TDateTime& t);

// For tests: replace the clocks (nullptr restores the system's). Set before any thread reads them.
void SetClockForTests(std::function<TDateTime()> now, std::function<uint64_t()> tick = nullptr);
