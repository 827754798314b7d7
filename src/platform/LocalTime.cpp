// Modification times in transit; the contract is in LocalTime.h.
#include "platform/LocalTime.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace ossel::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;
// A little beyond the moments that can lie in the years above in any time zone;
// outside it the arithmetic below could overflow.
constexpr std::int64_t kEarliest = 315532800 - 2 * kSecondsPerDay;  // 1980-01-01 UTC
constexpr std::int64_t kLatest = 4354819200 + 2 * kSecondsPerDay;   // 2108-01-01 UTC

struct CivilDate {
  int year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// era-based algorithms of H. Hinnant's "chrono-Compatible Low-Level Date
// Algorithms").
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const auto y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  return {y, m, d};
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

long CurrentUtcOffset() {
  // tzset reads the time zone's rules again (a look at /etc/localtime each time when TZ
  // is not set), one more call for each file of a run: it is done when TZ has changed,
  // else at most once a second, which still sees a change of the system's time zone.
  {
    static std::mutex mutex;
    static std::string zone;
    static bool zoneSet = false;
    static std::chrono::steady_clock::time_point last{};
    const std::lock_guard lock(mutex);
    const char* now = std::getenv("TZ");
    const auto at = std::chrono::steady_clock::now();
    if (zoneSet != (now != nullptr) || (now != nullptr && zone != now) ||
        at - last >= std::chrono::seconds(1)) {
      tzset();
      zoneSet = now != nullptr;
      zone = now != nullptr ? now : "";
      last = at;
    }
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::int32_t PackDosDateTime(std::int64_t seconds, long utcOffset) noexcept {
  if (seconds < kEarliest || seconds > kLatest) return -1;
  const std::int64_t local = seconds + utcOffset;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const auto ofDay = static_cast<unsigned>(local - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  if (date.year < kFirstYear || date.year > kLastYear) return -1;
  const unsigned hour = ofDay / 3600;
  const unsigned minute = ofDay / 60 % 60;
  const unsigned second = ofDay % 60;
  const std::uint32_t packed = static_cast<std::uint32_t>(date.year - kFirstYear) << 25 |
                               date.month << 21 | date.day << 16 | hour << 11 | minute << 5 |
                               second / 2;
  return static_cast<std::int32_t>(packed);
}

std::optional<std::int64_t> UnpackDosDateTime(std::int32_t packed, long utcOffset) noexcept {
  if (packed == -1) return std::nullopt;
  const auto u = static_cast<std::uint32_t>(packed);
  const int year = kFirstYear + static_cast<int>(u >> 25);
  const unsigned month = u >> 21 & 0x0F;
  const unsigned day = u >> 16 & 0x1F;
  const unsigned hour = u >> 11 & 0x1F;
  const unsigned minute = u >> 5 & 0x3F;
  const unsigned second = (u & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t local =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return local - utcOffset;
}

std::optional<std::int64_t> HandedOnTime(std::int64_t seconds) {
  const long offset = CurrentUtcOffset();
  return UnpackDosDateTime(PackDosDateTime(seconds, offset), offset);
}

}  // namespace ossel::platform
