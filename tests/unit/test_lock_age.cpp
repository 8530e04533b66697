// The age of a node lock, from the RFC 3339 time it was taken.
#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands/node_lock.hpp"
#include "samples.hpp"

using cnui::test::rfc3339_ago;
namespace c = cnui::commands;

TEST(LockRecord, AgeInWholeSecondsFromRfc3339) {
  using namespace std::chrono_literals;
  EXPECT_EQ(c::age_seconds_since(rfc3339_ago(90900ms)), 90u);
  EXPECT_EQ(c::age_seconds_since(rfc3339_ago(-3600s)), 0u) << "in the future";
  EXPECT_EQ(c::age_seconds_since(rfc3339_ago(400ms)), 0u);
  // The same instant written with an offset, lower-case letters or a space.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto at = now - 7200s;
  EXPECT_NEAR(double(c::age_seconds_since(date::format("%FT%T+02:00", at + 2h))), 7200, 2);
  EXPECT_NEAR(double(c::age_seconds_since(date::format("%FT%T-05:30", at - 5h - 30min))), 7200, 2);
  EXPECT_NEAR(double(c::age_seconds_since(date::format("%Ft%Tz", at))), 7200, 2);
  EXPECT_NEAR(double(c::age_seconds_since(date::format("%F %TZ", at))), 7200, 2);
  for (std::string bad : {"", "yesterday", "2026-01-01", "2026-01-01T00:00:00", "2026-13-01T00:00:00Z",
                          "2026-01-01T00:00:00Zjunk", "1700000000"})
    EXPECT_EQ(c::age_seconds_since(bad), 0u) << bad;
}

TEST(LockRecord, AgeHoldsForAnyYearAndAnyFractionAndRefusesMalformedFields) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const auto now_s = floor<seconds>(system_clock::now()).time_since_epoch().count();
  // Far in the future: 0, however far.
  for (std::string future : {"2999-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z", "2263-01-01T00:00:00+23:59"})
    EXPECT_EQ(c::age_seconds_since(future), 0u) << future;
  // Long ago, beyond a nanosecond count: 0001-01-01 is 62,135,596,800 s before 1970.
  auto ancient = c::age_seconds_since("0001-01-01T00:00:00Z");
  EXPECT_NEAR(double(ancient), double(now_s + 62135596800LL), 2);
  EXPECT_NEAR(double(c::age_seconds_since("1677-01-01T00:00:00.5Z")), double(now_s + 9246096000LL), 2);
  // Any number of fraction digits: the instant 90.9 s ago written with twelve, and with one.
  auto then = system_clock::now() - 90900ms;
  auto whole = floor<seconds>(then);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(duration_cast<nanoseconds>(then - whole).count()));
  EXPECT_EQ(c::age_seconds_since(date::format("%FT%T", whole) + frac + "123Z"), 90u);
  EXPECT_EQ(c::age_seconds_since(date::format("%FT%T", whole) + std::string(frac, 2) + "Z"), 90u);
  // The date and time fields stay in their ranges; anything else is not RFC 3339 and reports 0.
  for (std::string bad :
       {"2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2026-01-00T00:00:00Z", "2026-02-30T00:00:00Z",
        "2023-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:60:00Z",
        "2026-01-01T00:800:00Z", "2026-01-01T00:00:61Z", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00+24:00",
        "2026-01-01T00:00:00+01:60", "2026-01-01T00:00:00+0100", "+2026-01-01T00:00:00Z", "2026-1-01T00:00:00Z",
        "2026-01-01T00:00:00", "2026-01-01T00:00:00ZZ"})
    EXPECT_EQ(c::age_seconds_since(bad), 0u) << bad;
  // A leap year's 29 February and a leap second are valid.
  EXPECT_GT(c::age_seconds_since("2024-02-29T00:00:00Z"), 0u);
  EXPECT_GT(c::age_seconds_since("2016-12-31T23:59:60Z"), 0u);
}
