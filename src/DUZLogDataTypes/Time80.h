// Time value counted from 1980-01-01 00:00:00, with conversions to and from calendar times and
// text. Plain value without locks; any thread may use its own objects.
//
// One value serves two unit groups that are never mixed on the same object:
//  - milliseconds: the constructor, both SetTime overloads, GetTime, Format and FormatGmt;
//  - seconds: SetFromTime70, GetTime70 and GetCurrentLocalTime (the ping time stamps).
#ifndef OVX4_DUZLOGDATATYPES_TIME80_H_
#define OVX4_DUZLOGDATATYPES_TIME80_H_

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// 1980-01-01 00:00:00, the base of every conversion. Built while the library loads; only read
// afterwards, so any thread may use it.
extern const boost::posix_time::ptime sg_ct1980;

class CTime80 {
  public:
    // The current calendar time in UTC, to the whole second, as milliseconds since 1980.
    // Throws std::runtime_error("could not convert calendar time to UTC time") when the system
    // cannot break the time down.
    CTime80();
    virtual ~CTime80();

    // Value = (t - 1980-01-01) in whole milliseconds, truncated toward zero. A special time
    // (not-a-date-time, infinities) leaves the value unchanged. The double is not used.
    void SetTime(boost::posix_time::ptime t, double unused);

    // Sets the value from calendar fields (milliseconds since 1980). Years 0 to 99 are read as
    // 2000 to 2099. A negative year, a year past next year, or month > 12, day > 31, hour > 24,
    // minute > 60 or second > 60 (compared unsigned, so negative fields fail as well) leave the
    // value unchanged. Hours, minutes and seconds carry (24:00:00 is the next midnight).
    // Throws boost::gregorian::bad_day_of_month for day 0 or a day past the end of its month,
    // boost::gregorian::bad_month for month 0 and boost::gregorian::bad_year for a year outside
    // 1400..10000; the value is then unchanged. Throws std::runtime_error("could not convert
    // calendar time to local time") when the current local date cannot be read.
    void SetTime(int year, int month, int day, int hour, int minute, int second, double unused);

    // 1980-01-01 plus the value taken as whole milliseconds (truncated toward zero).
    // A value that is not finite or lies outside the calendar's range gives not_a_date_time.
    boost::posix_time::ptime GetTime() const;

    // GetTime() written with the Boost date-time format flags, e.g. "%Y-%m-%d-%H%M%S".
    std::string Format(std::string format) const;
    // As Format, but the time is taken as UTC and shown in the local time zone.
    // Throws std::runtime_error("could not convert calendar time to local time") when the
    // system cannot convert it.
    std::string FormatGmt(std::string format) const;

    // Value = seconds since 1970 minus 315532800 (seconds since 1980).
    void SetFromTime70(double seconds1970);
    // Value + 315532800.
    double GetTime70() const;

    // The current local wall-clock time as seconds since 1980-01-01 00:00:00, with microsecond
    // resolution. Throws std::runtime_error("could not convert calendar time to local time")
    // when the system cannot break the time down.
    static double GetCurrentLocalTime();

    // The raw value in whatever unit it was set in: what a record stores on disk.
    double GetValue() const { return m_value; }
    void SetValue(double value) { m_value = value; }

  private:
    double m_value = 0.0;
};

#endif  // OVX4_DUZLOGDATATYPES_TIME80_H_
