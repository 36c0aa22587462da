/*
 * Supplies the wall clock and a monotonic millisecond tick, each replaceable through a
 * function-local override that SetClockForTests fills. It also formats a TDateTime by scanning a
 * pattern from left to right.
 */
#include "Clock.h"

#include <ctime>

namespace {
std::function<TDateTime()>& NowOverride() {
  static std::function<TDateTime()> f;
  return f;
}
std::function<uint64_t()>& TickOverride() {
  static std::function<uint64_t()> f;
  return f;
}

// Writes the last two decimal digits of a non-negative v, so 7 gives "07" and 123 gives "23"; yyyy
// calls it twice, once for the century and once for the year within it.
void Two(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}
}  // namespace

TDateTime Now() {
  if (NowOverride()) return NowOverride()();
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // The milliseconds come from the same time point as the seconds, so they stay consistent with
  // the fields filled above.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

uint64_t TickCountMs() {
  if (TickOverride()) return TickOverride()();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void SetClockForTests(std::function<TDateTime()> now, std::function<uint64_t()> tick) {
  NowOverride() = std::move(now);
  TickOverride() = std::move(tick);
}

std::string FormatDateTime(std::string_view p, const TDateTime& t) {
  std::string out;
  size_t i = 0;
  auto starts = [&](std::string_view tok) { return p.substr(i, tok.size()) == tok; };
  while (i < p.size()) {
    if (p[i] == '"') {
      size_t e = p.find('"', i + 1);
      if (e == std::string_view::npos) e = p.size();
      out.append(p.substr(i + 1, e - i - 1));
      i = e + 1;
    } else if (starts("yyyy")) {
      Two(out, t.year / 100);
      Two(out, t.year % 100);
      i += 4;
    } else if (starts("yy")) {
      Two(out, t.year % 100);
      i += 2;
    } else if (starts("zzz")) {
      out.push_back(static_cast<char>('0' + t.msec / 100 % 10));
      Two(out, t.msec % 100);
      i += 3;
    } else if (p[i] == 'm' || p[i] == 'd' || p[i] == 'h' || p[i] == 'n' || p[i] == 's') {
      // m is always the month and n the minute. A single letter prints without padding, so "d/m"
      // with day 5 and month 3 gives "5/3", while "dd/mm" gives "05/03".
      int v = p[i] == 'm' ? t.month : p[i] == 'd' ? t.day : p[i] == 'h' ? t.hour : p[i] == 'n' ? t.minute : t.second;
      if (i + 1 < p.size() && p[i + 1] == p[i]) {
        Two(out, v);
        i += 2;
      } else {
        out += std::to_string(v);
        ++i;
      }
    } else {
      out.push_back(p[i]);  // '/' and ':' are this system's separators
      ++i;
    }
  }
  return out;
}
