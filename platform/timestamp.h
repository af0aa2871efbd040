// CTimeStamp is a point in time with millisecond resolution, or unset.
// _SYSTEMTIME is the calendar record in which the certificate toolkit
// reports validity dates (UTC).
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"

struct _SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
using SYSTEMTIME = _SYSTEMTIME;

namespace tovplatform {

class TOV_EXPORT CTimeStamp {
 public:
  // CTimeStamp(true) is the current time; CTimeStamp(false) is unset.
  explicit CTimeStamp(bool now = false);
  // From a UTC calendar record; the day of week is not read. A record that
  // names no real date (month 13, day 0, ...) gives an unset time stamp.
  explicit CTimeStamp(const _SYSTEMTIME& time);
  // From milliseconds since 1970-01-01T00:00:00Z.
  static CTimeStamp FromUnixMilliseconds(std::int64_t milliseconds);

  bool IsSet() const { return set_; }
  // Milliseconds since the epoch; 0 when unset.
  std::int64_t GetUnixMilliseconds() const { return set_ ? ms_ : 0; }
  // Seconds since the epoch, rounded down; 0 when unset.
  std::int64_t GetUnixSeconds() const;

  // ToString renders ISO 8601 in UTC with milliseconds,
  // e.g. 2026-12-22T15:51:06.123Z; an unset time stamp renders empty.
  tovwin::CString ToString() const;
  // ToSystemTime fills a UTC calendar record; all zeros when unset.
  _SYSTEMTIME ToSystemTime() const;

  // Two time stamps are equal when both are unset or both name the same
  // millisecond.
  bool operator==(const CTimeStamp& other) const;
  bool operator!=(const CTimeStamp& other) const { return !(*this == other); }

 private:
  bool set_ = false;
  std::int64_t ms_ = 0;
};

}  // namespace tovplatform
