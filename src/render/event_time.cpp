// RFC 3339 timestamps read and shown in local time.
#include "render/event_time.h"

#include <ctime>

namespace zelvane::render {
namespace {

// Reads exactly `digits` decimal digits at `at`.
bool read_digits(std::string_view text, size_t& at, int digits, int& value) {
  // The position moves only when all digits were read; on failure it stays put, but value may
  // already hold a partial number.
  if (at + static_cast<size_t>(digits) > text.size()) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[at + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += static_cast<size_t>(digits);
  return true;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes the table.
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down:
  // January of year 0 becomes y = -1 and era -1.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
  // doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<long long> parse_rfc3339(std::string_view text) {
  size_t at = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(text, at, 4, year) || !expect(text, at, '-') || !read_digits(text, at, 2, month) ||
      !expect(text, at, '-') || !read_digits(text, at, 2, day))
    return std::nullopt;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  if (!read_digits(text, at, 2, hour) || !expect(text, at, ':') || !read_digits(text, at, 2, minute) ||
      !expect(text, at, ':') || !read_digits(text, at, 2, second))
    return std::nullopt;
  // The month is tested before days_in_month is called, and short-circuiting keeps a bad month out
  // of its table. Second 60 is let through for leap seconds and counts as the next minute's second
  // 0.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point needs at least one digit after it; the fraction is then dropped, not rounded.
    if (at == first) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  long long offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh, om;
    if (!read_digits(text, at, 2, oh) || !expect(text, at, ':') || !read_digits(text, at, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = sign * (oh * 3600LL + om * 60LL);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // Local time is ahead of UTC by the offset, hence the subtraction: 05:03:07+02:00 is 18187 -
  // 7200 = 10987 seconds into the day, or 03:03:07 UTC.
  return days_from_civil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second - offset;
}

std::string fmt_event_time(std::string_view time) {
  auto seconds = parse_rfc3339(time);
  if (!seconds) return std::string(time);
  std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm local{};
  tzset();  // localtime_r need not read TZ itself
  if (localtime_r(&t, &local) == nullptr) return std::string(time);
  char buf[16];
  size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  if (n == 0) return std::string(time);
  return std::string(buf, n);
}

}  // namespace zelvane::render
