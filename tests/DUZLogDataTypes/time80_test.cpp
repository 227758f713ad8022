/*
 * Checks how CTime80 counts time from the start of 1980, converts it to and from calendar fields,
 * and formats it. Expected values come from the C library rather than from CTime80 itself, so an
 * error in the class cannot cancel out in the comparison. Tests that read the running clock
 * bracket the call between two readings or allow a few seconds. Tests that depend on the zone set
 * TZ for a scope and put it back, because TZ belongs to the whole process.
 */
#include "DUZLogDataTypes/Time80.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

// 3652 days of 86400 s: ten years plus the leap days of 1972 and 1976.
constexpr double kSeconds1970To1980 = 315532800.0;

// Milliseconds since 1980 of a calendar time, computed with the C library only.
double Ms1980(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, hence the two shifts.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the result does not depend on TZ. One second into 1970
    // gives (1 - 315532800) * 1000 = -315532799000.
    return (static_cast<double>(timegm(&tm)) - kSeconds1970To1980) * 1000.0;
}

int CurrentLocalYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had) {
            // Copied because the setenv below may invalidate the pointer getenv returned.
            m_old = old;
        }
        setenv("TZ", tz, 1);
        // localtime_r need not reread TZ by itself, so tzset must follow each change.
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            // A variable that was absent is removed again, not left as an empty string, which is a
            // different setting.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool m_had = false;
    std::string m_old;
};

TEST(CTime80, BaseAndSecondsSince1970) {
    EXPECT_EQ(sg_ct1980, pt::ptime(greg::date(1980, 1, 1)));
    struct Case {
        double in, value;
    };
    // This pair of calls works in seconds: 315532800.5 becomes 0.5, with no scaling to
    // milliseconds. The inputs are exact in a double, so the round trip can be compared with
    // EXPECT_EQ.
    const Case cases[] = {{0.0, -315532800.0}, {315532800.0, 0.0}, {315532800.5, 0.5}};
    for (const Case& c : cases) {
        CTime80 t;
        t.SetFromTime70(c.in);
        EXPECT_EQ(t.GetValue(), c.value);
        EXPECT_EQ(t.GetTime70(), c.in);
    }
}

TEST(CTime80, ConstructorTakesCurrentUtcSecond) {
    const double before = (static_cast<double>(std::time(nullptr)) - kSeconds1970To1980) * 1000.0;
    CTime80 t;
    const double after = (static_cast<double>(std::time(nullptr)) - kSeconds1970To1980) * 1000.0;
    EXPECT_GE(t.GetValue(), before);
    EXPECT_LE(t.GetValue(), after);
    // No remainder after dividing by 1000 means the milliseconds hold a whole second.
    EXPECT_EQ(std::fmod(t.GetValue(), 1000.0), 0.0);
}

TEST(CTime80, CurrentLocalTimeIsLocalWallClockSince1980) {
    ScopedTimeZone tz("UTC-3");  // three hours east of Greenwich
    const double utc1980 = static_cast<double>(std::time(nullptr)) - kSeconds1970To1980;
    const double local = CTime80::GetCurrentLocalTime();
    // The result is in seconds, shifted by 3 * 3600 = 10800. The tolerance covers the time between
    // the two clock readings.
    EXPECT_NEAR(local, utc1980 + 3 * 3600.0, 5.0);
    EXPECT_GT(local, 0.0);
}

TEST(CTime80, SetTimeFromCalendarFields) {
    CTime80 t;
    t.SetTime(24, 2, 29, 12, 0, 0, 0.0);  // two-digit year
    EXPECT_EQ(t.GetValue(), Ms1980(2024, 2, 29, 12, 0, 0));
    EXPECT_EQ(t.GetTime(), pt::ptime(greg::date(2024, 2, 29), pt::hours(12)));

    // Fields at their upper bound carry into the next unit.
    t.SetTime(2020, 1, 1, 24, 0, 0, 0.0);
    EXPECT_EQ(t.GetValue(), Ms1980(2020, 1, 2, 0, 0, 0));
    // 23 h + 60 min + 60 s is 24:01:00, so the day advances and one minute remains.
    t.SetTime(2020, 1, 1, 23, 60, 60, 0.0);
    EXPECT_EQ(t.GetValue(), Ms1980(2020, 1, 2, 0, 1, 0));
    t.SetTime(1980, 1, 1, 0, 0, 0, 0.0);
    EXPECT_EQ(t.GetValue(), 0.0);
    t.SetTime(1970, 1, 1, 0, 0, 1, 0.0);
    EXPECT_EQ(t.GetValue(), -315532799000.0);
}

TEST(CTime80, OutOfRangeFieldsAreIgnored) {
    const int nextYear = CurrentLocalYear() + 1;
    struct Case {
        int year, month, day, hour, minute, second;
    };
    // Each row puts a single field out of range. Hour 24, minute 60 and second 60 are still
    // accepted, so the upper rows start one higher.
    const Case cases[] = {
        {2023, 13, 1, 0, 0, 0}, {nextYear + 1, 1, 1, 0, 0, 0}, {-3000, 1, 1, 0, 0, 0},
        {2023, -1, 1, 0, 0, 0}, {2023, 1, 32, 0, 0, 0},        {2023, 1, -5, 0, 0, 0},
        {2023, 1, 1, 25, 0, 0}, {2023, 1, 1, 0, 61, 0},        {2023, 1, 1, 0, 0, 61},
        {2023, 1, 1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                        << ":" << c.minute << ":" << c.second);
        CTime80 t;
        // A marker value: finding it unchanged shows that SetTime stored nothing.
        t.SetValue(1234.0);
        t.SetTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 0.0);
        EXPECT_EQ(t.GetValue(), 1234.0);
    }
    // Next year itself is still accepted.
    CTime80 t;
    t.SetTime(nextYear, 1, 1, 0, 0, 0, 0.0);
    EXPECT_EQ(t.GetValue(), Ms1980(nextYear, 1, 1, 0, 0, 0));
}

// Month 0, day 0 and days the month lacks pass the field limits and reach Boost, which throws,
// whereas month 13 or day 32 is silently ignored.
TEST(CTime80, InvalidDatesRaiseTheCalendarExceptions) {
    auto set = [](int year, int month, int day) {
        CTime80 t;
        t.SetValue(1234.0);
        try {
            t.SetTime(year, month, day, 0, 0, 0, 0.0);
        } catch (...) {
            EXPECT_EQ(t.GetValue(), 1234.0);
            // Rethrown so that EXPECT_THROW and text still see the original exception type.
            throw;
        }
    };
    auto text = [&](int year, int month, int day) {
        try {
            set(year, month, day);
        } catch (const std::out_of_range& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_THROW(set(2023, 2, 29), greg::bad_day_of_month);
    // Day 29 lies within 1..31 but 2023 is no leap year, so the message differs from that for day
    // 0, though the exception type is the same.
    EXPECT_EQ(text(2023, 2, 29), "Day of month is not valid for year");
    EXPECT_THROW(set(2023, 4, 31), greg::bad_day_of_month);
    EXPECT_THROW(set(2023, 1, 0), greg::bad_day_of_month);
    EXPECT_EQ(text(2023, 1, 0), "Day of month value is out of range 1..31");
    EXPECT_THROW(set(2023, 0, 1), greg::bad_month);
    EXPECT_EQ(text(2023, 0, 1), "Month number is out of range 1..12");
    EXPECT_THROW(set(1399, 1, 1), greg::bad_year);
    // 150 is not expanded like the two-digit 24, so it falls below Boost's first year, 1400.
    EXPECT_THROW(set(150, 1, 1), greg::bad_year);
    EXPECT_EQ(text(150, 1, 1), "Year is out of valid range: 1400..10000");
}

TEST(CTime80, FormatAndLocalFormat) {
    CTime80 t;
    t.SetTime(2024, 5, 17, 13, 45, 2, 0.0);
    EXPECT_EQ(t.Format("%Y-%m-%d-%H%M%S"), "2024-05-17-134502");
    {
        ScopedTimeZone tz("UTC-2");
        // FormatGmt adds the local offset to the stored time: 13:45:02 becomes 15:45:02 here and
        // 08:45:02 five hours west. The zone is read at the call, since t was set before TZ
        // changed.
        EXPECT_EQ(t.FormatGmt("%Y-%m-%d-%H%M%S"), "2024-05-17-154502");
    }
    {
        ScopedTimeZone tz("UTC+5");
        EXPECT_EQ(t.FormatGmt("%Y-%m-%d %H:%M:%S"), "2024-05-17 08:45:02");
    }

    // A new value shows the local wall-clock second of its construction.
    auto localText = [](std::time_t s) {
        std::tm tm{};
        localtime_r(&s, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &tm);
        return std::string(buf);
    };
    const std::time_t before = std::time(nullptr);
    CTime80 now;
    const std::time_t after = std::time(nullptr);
    const std::string text = now.FormatGmt("%Y-%m-%d-%H%M%S");
    // The second may tick over around the construction, so the text of either reading is accepted.
    EXPECT_TRUE(text == localText(before) || text == localText(after)) << text;
}

TEST(CTime80, ValuesOutsideTheCalendarGiveNotADateTime) {
    // 4e14 ms is roughly 12,700 years, past Boost's last year 9999 although it fits a 64-bit
    // integer. The larger values do not fit one at all.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e300, -1e300, 4e14};
    for (double v : values) {
        SCOPED_TRACE(v);
        CTime80 t;
        t.SetValue(v);
        EXPECT_TRUE(t.GetTime().is_not_a_date_time());
        EXPECT_EQ(t.Format("%Y"), "not-a-date-time");
        EXPECT_EQ(t.FormatGmt("%Y"), "not-a-date-time");
    }
    // A special time leaves the value alone.
    CTime80 t;
    t.SetValue(5.0);
    t.SetTime(pt::ptime(pt::not_a_date_time), 0.0);
    EXPECT_EQ(t.GetValue(), 5.0);
}

}  // namespace
