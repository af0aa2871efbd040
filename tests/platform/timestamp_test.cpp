// CTimeStamp: the behaviour the library's summaries and lifespans rely on.
#include "platform/timestamp.h"

#include <gtest/gtest.h>

namespace {

// Checks that CTimeStamp turns Unix milliseconds into ISO text and into _SYSTEMTIME fields and
// back without losing the millisecond, and keeps an unset stamp apart from the epoch.
TEST(CTimeStampTest, ToStringIsIsoUtcWithMilliseconds) {
  const auto stamp = tovplatform::CTimeStamp::FromUnixMilliseconds(1797954666123);
  EXPECT_STREQ(stamp.ToString(), "2026-12-22T15:51:06.123Z");
  EXPECT_STREQ(tovplatform::CTimeStamp::FromUnixMilliseconds(0).ToString(),
               "1970-01-01T00:00:00.000Z");
  EXPECT_STREQ(tovplatform::CTimeStamp(false).ToString(), "");

  const tovplatform::CTimeStamp now(true);
  EXPECT_TRUE(now.IsSet());
  // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24.
  EXPECT_EQ(now.ToString().GetLength(), 24);
  EXPECT_GT(now.GetUnixSeconds(), 1700000000);
}

TEST(CTimeStampTest, SystemTimeRoundTrips) {
  const auto stamp = tovplatform::CTimeStamp::FromUnixMilliseconds(1797954666123);
  const _SYSTEMTIME t = stamp.ToSystemTime();
  EXPECT_EQ(t.wYear, 2026);
  EXPECT_EQ(t.wMonth, 12);
  EXPECT_EQ(t.wDay, 22);
  EXPECT_EQ(t.wDayOfWeek, 2);  // Tuesday
  EXPECT_EQ(t.wHour, 15);
  EXPECT_EQ(t.wMinute, 51);
  EXPECT_EQ(t.wSecond, 6);
  EXPECT_EQ(t.wMilliseconds, 123);
  EXPECT_TRUE(tovplatform::CTimeStamp(t) == stamp);

  // The day of the week comes third, before the day. It is 0 here although the date was a Tuesday,
  // so the conversion must not depend on it.
  _SYSTEMTIME leap{2000, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_EQ(tovplatform::CTimeStamp(leap).GetUnixMilliseconds(), 951782400000);

  // Dates that do not exist give an unset time stamp.
  for (_SYSTEMTIME bad : {_SYSTEMTIME{2001, 2, 0, 29, 0, 0, 0, 0}, _SYSTEMTIME{2026, 13, 0, 1, 0, 0, 0, 0},
                          _SYSTEMTIME{2026, 1, 0, 0, 0, 0, 0, 0}, _SYSTEMTIME{2026, 1, 0, 1, 24, 0, 0, 0}}) {
    EXPECT_FALSE(tovplatform::CTimeStamp(bad).IsSet()) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
  }
  EXPECT_TRUE(tovplatform::CTimeStamp(false) == tovplatform::CTimeStamp(false));
  // Unset is a state of its own, since zero milliseconds is a valid time.
  EXPECT_FALSE(tovplatform::CTimeStamp(false) == tovplatform::CTimeStamp::FromUnixMilliseconds(0));
}

}  // namespace
