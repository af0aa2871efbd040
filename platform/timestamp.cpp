/*
 * Converts between a count of milliseconds since 1970 and UTC calendar records. The flag set_
 * decides whether ms_ means anything, which keeps the epoch itself, a set 0, apart from an unset
 * stamp. Records come in through DaysFromCivil and go out through ToSystemTime, which ToString
 * also uses.
 */
#include "platform/timestamp.h"

#include <chrono>

namespace tovplatform {

namespace {

using namespace std::chrono;

// Days from the civil date to 1970-01-01 (proleptic Gregorian), or false
// for a date that does not exist.
bool DaysFromCivil(int y, unsigned m, unsigned d, std::int64_t& days) {
  year_month_day ymd{year{y}, month{m}, day{d}};
  if (!ymd.ok()) return false;
  days = sys_days(ymd).time_since_epoch().count();
  return true;
}

}  // namespace

CTimeStamp::CTimeStamp(bool now) {
  if (now) {
    set_ = true;
    ms_ = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
}

CTimeStamp::CTimeStamp(const _SYSTEMTIME& t) {
  std::int64_t days = 0;
  if (!DaysFromCivil(t.wYear, t.wMonth, t.wDay, days)) return;
  // An early return leaves the stamp unset. Second 60 is let through for leap seconds and carries
  // over: 23:59:60 becomes 00:00:00 of the next day.
  if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 60 || t.wMilliseconds > 999) return;
  set_ = true;
  ms_ = ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + std::int64_t{t.wSecond} * 1000 +
        t.wMilliseconds;
}

CTimeStamp CTimeStamp::FromUnixMilliseconds(std::int64_t milliseconds) {
  CTimeStamp stamp;
  stamp.set_ = true;
  stamp.ms_ = milliseconds;
  return stamp;
}

std::int64_t CTimeStamp::GetUnixSeconds() const {
  if (!set_) return 0;
  // Integer division rounds toward zero, so negative counts are rounded up in magnitude: -1 gives
  // -(1000 / 1000) = -1, and -1001 gives -(2000 / 1000) = -2.
  return ms_ >= 0 ? ms_ / 1000 : -((-ms_ + 999) / 1000);
}

_SYSTEMTIME CTimeStamp::ToSystemTime() const {
  _SYSTEMTIME t{};
  if (!set_) return t;
  sys_time<milliseconds> tp{milliseconds{ms_}};
  // floor, not a cast, keeps tp - dp non-negative before 1970: -1 ms falls on 1969-12-31 at
  // 23:59:59.999.
  sys_days dp = floor<days>(tp);
  year_month_day ymd{dp};
  hh_mm_ss<milliseconds> hms{tp - dp};
  t.wYear = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
  t.wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
  t.wDay = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
  t.wDayOfWeek = static_cast<std::uint16_t>(weekday{dp}.c_encoding());
  t.wHour = static_cast<std::uint16_t>(hms.hours().count());
  t.wMinute = static_cast<std::uint16_t>(hms.minutes().count());
  t.wSecond = static_cast<std::uint16_t>(hms.seconds().count());
  t.wMilliseconds = static_cast<std::uint16_t>(hms.subseconds().count());
  return t;
}

tovwin::CString CTimeStamp::ToString() const {
  tovwin::CString text;
  if (!set_) return text;
  _SYSTEMTIME t = ToSystemTime();
  text.Format("%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{t.wYear}, unsigned{t.wMonth},
              unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond},
              unsigned{t.wMilliseconds});
  return text;
}

bool CTimeStamp::operator==(const CTimeStamp& other) const {
  if (set_ != other.set_) return false;
  return !set_ || ms_ == other.ms_;
}

}  // namespace tovplatform
