/*
 * Converts between calendar times, 1970-based seconds and one double counted from the start of
 * 1980. System time is rebuilt by FromTm, and the calendar setter ends in the ptime setter, which
 * stores milliseconds; GetTime turns them back into a ptime that both text methods format. The
 * 1970 pair works in seconds on the same double without a ptime in between. No flag in the object
 * tells which unit its value is in, so callers have to keep track of it.
 */
#include "DUZLogDataTypes/Time80.h"

#include <sys/time.h>

#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/throw_exception.hpp>

namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

namespace {

// Conversions inside this file use the function-local copy, so that a CTime80 built during
// another file's static initialisation still measures from the right base.
const pt::ptime& Base1980() {
    static const pt::ptime base(greg::date(1980, 1, 1));
    return base;
}

// 3652 days, ten years with the leap days of 1972 and 1976, times 86400 seconds.
constexpr double kSeconds1970To1980 = 315532800.0;

// The milliseconds GetTime accepts: the calendar's years 1400 to 9999. A value read from a file
// can be anything, and outside this span neither the cast nor the calendar is defined.
double MinMilliseconds() {
    static const double ms =
        static_cast<double>((pt::ptime(greg::date(1400, 1, 1)) - Base1980()).total_milliseconds());
    return ms;
}

// The midnight that ends 9999-12-31, so GetTime has to treat this limit as exclusive.
double MaxMilliseconds() {
    static const double ms = static_cast<double>(
        (pt::ptime(greg::date(9999, 12, 31), pt::hours(24)) - Base1980()).total_milliseconds());
    return ms;
}

// The year check runs before Boost's own so that its text names the full accepted range.
class CBadYear : public greg::bad_year {
  public:
    const char* what() const noexcept override { return "Year is out of valid range: 1400..10000"; }
};

// The tm fields count years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes January
// 2024. A leap second, tm_sec 60, carries into the next minute because the time parts are added as
// durations.
pt::ptime FromTm(const std::tm& tm, long microseconds) {
    return pt::ptime(greg::date(static_cast<unsigned short>(tm.tm_year + 1900),
                                static_cast<unsigned short>(tm.tm_mon + 1),
                                static_cast<unsigned short>(tm.tm_mday)),
                     pt::hours(tm.tm_hour) + pt::minutes(tm.tm_min) + pt::seconds(tm.tm_sec) +
                         pt::microseconds(microseconds));
}

std::string WriteTime(const pt::ptime& t, const std::string& format) {
    std::ostringstream out;
    // The locale takes ownership of the facet.
    out.imbue(std::locale(out.getloc(), new pt::time_facet(format.c_str())));
    out << t;
    return out.str();
}

}  // namespace

const pt::ptime sg_ct1980 = Base1980();

CTime80::CTime80() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (gmtime_r(&now, &tm) == nullptr) {
        boost::throw_exception(std::runtime_error("could not convert calendar time to UTC time"));
    }
    SetTime(FromTm(tm, 0), 0.0);
}

CTime80::~CTime80() = default;

void CTime80::SetTime(pt::ptime t, double) {
    if (t.is_special()) {
        return;
    }
    m_value = static_cast<double>((t - Base1980()).total_milliseconds());
}

void CTime80::SetTime(int year, int month, int day, int hour, int minute, int second, double) {
    if (year <= 99) {
        year += 2000;
    }
    // The year limit follows the machine's local date, so a call that is ignored this year can be
    // accepted in a later one.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        boost::throw_exception(std::runtime_error("could not convert calendar time to local time"));
    }
    if (year < 0 || year > local.tm_year + 1900 + 1) {
        return;
    }
    if (static_cast<unsigned>(month) > 12 || static_cast<unsigned>(day) > 31 ||
        static_cast<unsigned>(hour) > 24 || static_cast<unsigned>(minute) > 60 ||
        static_cast<unsigned>(second) > 60) {
        return;
    }
    // Zero passes the test above, so these constructors refuse it; the day is built first, so day
    // 0 with month 0 raises bad_day_of_month.
    const greg::greg_day d(static_cast<unsigned short>(day));
    const greg::greg_month m(static_cast<unsigned short>(month));
    if (year < 1400 || year > 10000) {
        boost::throw_exception(CBadYear());
    }
    const greg::date date(static_cast<unsigned short>(year), m, d);
    // Summing to seconds lets the upper limits carry: 24:60:60 is 90060 seconds, which is 01:01:00
    // on the next day.
    SetTime(pt::ptime(date, pt::seconds(hour * 3600 + minute * 60 + second)), 0.0);
}

pt::ptime CTime80::GetTime() const {
    // The negated test also refuses NaN.
    if (!(m_value >= MinMilliseconds() && m_value < MaxMilliseconds())) {
        return pt::ptime(pt::not_a_date_time);
    }
    return Base1980() + pt::milliseconds(static_cast<long long>(m_value));
}

std::string CTime80::Format(std::string format) const {
    return WriteTime(GetTime(), format);
}

std::string CTime80::FormatGmt(std::string format) const {
    pt::ptime t = GetTime();
    // The adjustor computes with a real date, which a special time does not have, so such a time
    // goes to the output unshifted.
    if (!t.is_special()) {
        t = boost::date_time::c_local_adjustor<pt::ptime>::utc_to_local(t);
    }
    return WriteTime(t, format);
}

// One day after the base is stored as 86400 here; GetTime would read that as 86.4 seconds.
void CTime80::SetFromTime70(double seconds1970) {
    m_value = seconds1970 - kSeconds1970To1980;
}

double CTime80::GetTime70() const {
    return m_value + kSeconds1970To1980;
}

double CTime80::GetCurrentLocalTime() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const std::time_t seconds = tv.tv_sec;
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        boost::throw_exception(std::runtime_error("could not convert calendar time to local time"));
    }
    const pt::ptime t = FromTm(local, tv.tv_usec);
    return static_cast<double>((t - Base1980()).total_microseconds()) / 1000000.0;
}
