// ovx4 info: what a DUZ file holds and whether it ends cleanly, as text or as one JSON document.
#include <cmath>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/duz_paths.h"
#include "ovx4/duz_walk.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

// Indexed directly by record type, so slot 0 stays blank and the loops run from 1 to 5. The names
// are also the keys under "records" in the JSON document: rewording one changes what its readers
// must look up.
const char* const kRecordNames[6] = {
    "", "sensor", "target", "target image", "ping extension", "acoustic zoom"};

// Ping times count seconds since 1980; beyond these bounds a time is damage, not a time.
bool PlausiblePingTime(double t) {
    // The finite test turns away NaN and infinities; zero itself passes. The upper bound of 1e11
    // seconds is a little over 3,000 years.
    return std::isfinite(t) && t >= 0.0 && t <= 1e11;
}

// The recording's duration, or a negative value when the ping times do not give one.
double DurationOf(const DuzSummary& s) {
    // Equal times pass and give 0, so a negative result can only mean "unknown". A first ping at
    // 100 and a last at 90 gives -1, not -10.
    if (!PlausiblePingTime(s.firstPingTime) || !PlausiblePingTime(s.lastPingTime) ||
        s.lastPingTime < s.firstPingTime) {
        return -1.0;
    }
    return s.lastPingTime - s.firstPingTime;
}

std::string Bytes(uint64_t n) {
    // The double serves only the rounded figure; the count in brackets is made from the integer
    // and stays exact.
    return HumanBytes(static_cast<double>(n)) + " (" + WithThousands(n) + " bytes)";
}

// The offset must not be negative: the cast would turn -1 into a number of twenty digits. Callers
// therefore test resumedAt before they pass it.
std::string At(int64_t offset) {
    return "byte " + WithThousands(static_cast<uint64_t>(offset));
}

// The format must hold exactly one conversion, for a double. "%.3f s" with 12.5 gives "12.500 s";
// text beyond 63 characters is cut.
std::string Format(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), format, value);
    return buf;
}

// Called only when there are complete images. Both ping times are printed even when they give no
// duration, so the reader can see which one is off.
void PrintTimes(std::ostream& os, const DuzSummary& s) {
    const double duration = DurationOf(s);
    os << "  first ping    " << FormatPingTime(s.firstPingTime) << "\n";
    os << "  last ping     " << FormatPingTime(s.lastPingTime) << "\n";
    if (duration < 0.0) {
        os << "  duration      unknown (ping times out of range or out of order)\n";
        return;
    }
    os << "  duration      " << Format("%.3f s", duration) << "\n";
    // N images span N - 1 intervals: 11 images over 5 s make 2.00 images/s, not 2.20. The test for
    // a positive duration also keeps the division away from zero.
    if (s.images > 1 && duration > 0.0) {
        os << "  image rate    " << Format("%.2f images/s", (s.images - 1) / duration) << "\n";
    } else {
        os << "  image rate    (one image)\n";
    }
}

void PrintSonars(std::ostream& os, const DuzSummary& s) {
    char buf[256];
    bool first = true;
    for (const auto& [id, st] : s.sonars) {
        // The blank string is as wide as the label, 16 characters, so the rows of further sonars
        // line up under the first.
        os << (first ? "  sonars        " : "                ");
        first = false;
        if (st.minRange == st.maxRange) {
            std::snprintf(buf, sizeof(buf), "%u: %llu image%s, range %.1f m", id,
                          static_cast<unsigned long long>(st.images), st.images == 1 ? "" : "s",
                          st.maxRange);
        } else {
            std::snprintf(buf, sizeof(buf), "%u: %llu images, range %.1f to %.1f m", id,
                          static_cast<unsigned long long>(st.images), st.minRange, st.maxRange);
        }
        os << buf;
        for (const auto& [geometry, count] : st.geometries) {
            os << ", " << geometry.first << " lines x " << geometry.second << " beams";
            // With a single geometry the image count earlier in the row suffices; the counts are
            // added only to show how images divide among several.
            if (st.geometries.size() > 1) {
                os << " (" << count << ")";
            }
        }
        os << "\n";
    }
}

void PrintRecords(std::ostream& os, const DuzSummary& s) {
    os << "  records      ";
    for (int t = 1; t <= 5; ++t) {
        os << " " << t << " " << kRecordNames[t] << ": " << WithThousands(s.records[t])
           << (t < 5 ? "," : "\n");
    }
    // The same counter as type 1 in the line above, not a separate count.
    os << "  sensor recs   " << WithThousands(s.records[1]) << "\n";
    if (s.rawSampleBytes != 0) {
        char buf[256];
        // The casts keep the fraction: 250 raw bytes over 100 stored give 2.5:1, where integer
        // division would give 2. With nothing stored the ratio is shown as 0.0 instead of dividing
        // by zero. The temporary strings behind c_str() live until the call returns.
        std::snprintf(buf, sizeof(buf), "%s stored of %s raw (compression %.1f:1)",
                      HumanBytes(static_cast<double>(s.storedSampleBytes)).c_str(),
                      HumanBytes(static_cast<double>(s.rawSampleBytes)).c_str(),
                      s.storedSampleBytes != 0
                          ? static_cast<double>(s.rawSampleBytes) / s.storedSampleBytes
                          : 0.0);
        os << "  samples       " << buf << "\n";
    } else {
        os << "  samples       none\n";
    }
}

// Each case leaves its line open and the newline after the switch closes it, so a new case must
// not add its own.
void PrintEnd(std::ostream& os, const DuzSummary& s) {
    os << "  ends          ";
    switch (s.end) {
        case DuzSummary::End::kClean:
            // The marker takes the last two bytes: in a file of 1,000 bytes it starts at byte 998.
            os << "cleanly (closing end marker at " << At(s.fileSize - 2) << ")";
            break;
        case DuzSummary::End::kNoClosingMarker:
            os << "cut off at " << At(s.fileSize)
               << ", at a record boundary: the last record is whole but the closing end marker "
                  "is missing";
            break;
        case DuzSummary::End::kCutOff: {
            // The last damage entry describes the tail, so a walk that reports this end must have
            // recorded it last; back() needs a list that is not empty.
            const DuzDamage& d = s.damages.back();
            os << "cut off at " << At(s.fileSize) << ", inside the record that starts at "
               << At(d.offset) << " (" << d.reason << "); the last whole record ends at "
               << At(s.lastRecordEnd);
            break;
        }
        case DuzSummary::End::kTrailingGarbage: {
            const DuzDamage& d = s.damages.back();
            os << "damaged from " << At(d.offset) << " to the end at " << At(s.fileSize) << " ("
               << d.reason << "); the last whole record ends at " << At(s.lastRecordEnd);
            break;
        }
        case DuzSummary::End::kGrowing:
            // The size here is a snapshot; what the writer appended after the opening is not
            // counted.
            os << "still being written: read up to " << At(s.fileSize)
               << ", its length when opened; the last whole record ends at " << At(s.lastRecordEnd);
            break;
    }
    os << "\n";
}

// The text is gathered first and written in one go, so an exception on the way leaves no half
// summary on standard output.
void PrintSummary(const std::string& path, const DuzSummary& s) {
    std::ostringstream os;
    os << path << "\n";
    os << "  size          " << Bytes(s.fileSize) << "\n";
    if (!s.headerOk) {
        os << "  not a DUZ file: " << s.headerError << "\n";
        std::fputs(os.str().c_str(), stdout);
        return;
    }
    os << "  images        " << WithThousands(s.images);
    if (s.incompleteImages != 0) {
        os << " complete, " << WithThousands(s.incompleteImages) << " incomplete";
    }
    os << "\n";
    if (s.images != 0) {
        PrintTimes(os, s);
        PrintSonars(os, s);
    }
    PrintRecords(os, s);
    for (const DuzDamage& d : s.damages) {
        // A negative resumedAt means no record was found after the damage. That stretch is left to
        // PrintEnd, so it is not told twice.
        if (d.resumedAt >= 0) {
            os << "  damaged       " << At(d.offset) << " to " << At(d.resumedAt) << ": "
               << d.reason << "; records continue at " << At(d.resumedAt) << "\n";
        }
    }
    PrintEnd(os, s);
    if (s.unusableBytes != 0) {
        os << "  unreadable    " << Bytes(s.unusableBytes)
           << " outside complete images (ovx4 recover keeps the rest)\n";
    }
    for (const DuzWarning& w : s.warnings) {
        os << "  warning       image " << w.image << " at " << At(w.offset) << ": " << w.text
           << "\n";
    }
    std::fputs(os.str().c_str(), stdout);
}

// These strings are the "kind" values of the JSON document, so they are part of its format. The
// return after the switch only serves a value outside the enumeration.
const char* EndName(DuzSummary::End end) {
    switch (end) {
        case DuzSummary::End::kClean:
            return "clean";
        case DuzSummary::End::kNoClosingMarker:
            return "no closing marker";
        case DuzSummary::End::kCutOff:
            return "cut off";
        case DuzSummary::End::kTrailingGarbage:
            return "damaged to the end";
        case DuzSummary::End::kGrowing:
            return "growing";
    }
    return "";
}

// A ping time as seconds and as text; null where it is no time.
nlohmann::ordered_json PingJson(double t) {
    if (!PlausiblePingTime(t)) {
        return nullptr;
    }
    // A braced list of pairs that each start with a string becomes a JSON object, here with two
    // keys.
    return {{"seconds_since_1980", t}, {"text", FormatPingTime(t)}};
}

nlohmann::ordered_json SonarsJson(const DuzSummary& s) {
    // Created as an array explicitly, so that a file without sonars gives [] and not null.
    nlohmann::ordered_json sonars = nlohmann::ordered_json::array();
    for (const auto& [id, st] : s.sonars) {
        nlohmann::ordered_json geometries = nlohmann::ordered_json::array();
        for (const auto& [geometry, count] : st.geometries) {
            geometries.push_back(
                {{"lines", geometry.first}, {"beams", geometry.second}, {"images", count}});
        }
        // Both range ends are given even when they are equal, unlike in the text form, so readers
        // find the same keys for each sonar.
        sonars.push_back({{"id", id},
                          {"images", st.images},
                          {"min_range_m", st.minRange},
                          {"max_range_m", st.maxRange},
                          {"geometries", geometries}});
    }
    return sonars;
}

// Takes the same stretches as the text form: those after which records continue. Damage that
// reaches the end of the file appears under "end" instead.
nlohmann::ordered_json DamageJson(const DuzSummary& s) {
    nlohmann::ordered_json stretches = nlohmann::ordered_json::array();
    for (const DuzDamage& d : s.damages) {
        if (d.resumedAt >= 0) {
            stretches.push_back(
                {{"offset", d.offset}, {"resumed_at", d.resumedAt}, {"reason", d.reason}});
        }
    }
    return stretches;
}

nlohmann::ordered_json EndJson(const DuzSummary& s) {
    nlohmann::ordered_json end = {{"kind", EndName(s.end)}, {"last_record_end", s.lastRecordEnd}};
    const bool damagedEnd =
        s.end == DuzSummary::End::kCutOff || s.end == DuzSummary::End::kTrailingGarbage;
    // Offset and reason exist only for these two ends; for the others the keys are absent, not
    // null.
    if (damagedEnd && !s.damages.empty()) {
        end["offset"] = s.damages.back().offset;
        end["reason"] = s.damages.back().reason;
    }
    return end;
}

nlohmann::ordered_json SummaryJson(const std::string& path, const DuzSummary& s) {
    nlohmann::ordered_json j = {{"path", path}, {"size", s.fileSize}, {"duz", s.headerOk}};
    // A file that is no DUZ file gets just path, size, "duz": false and the error, so readers must
    // test "duz" before they ask for other figures.
    if (!s.headerOk) {
        j["error"] = s.headerError;
        return j;
    }
    const double duration = DurationOf(s);
    j["whole"] = s.Whole();
    j["images"] = s.images;
    j["incomplete_images"] = s.incompleteImages;
    j["first_ping"] = s.images != 0 ? PingJson(s.firstPingTime) : nullptr;
    j["last_ping"] = s.images != 0 ? PingJson(s.lastPingTime) : nullptr;
    // The negative "unknown" duration must not reach the document as a number, so it becomes null.
    // The double is wrapped because the two branches of ?: need a common type, which double and
    // nullptr lack.
    j["duration_s"] = s.images != 0 && duration >= 0.0 ? nlohmann::ordered_json(duration) : nullptr;
    // The same rule as the text form's image rate, but unrounded: 4 images over 2 s give 1.5, and
    // a single image gives null.
    j["image_rate_per_s"] =
        s.images > 1 && duration > 0.0
            ? nlohmann::ordered_json(static_cast<double>(s.images - 1) / duration)
            : nullptr;
    j["sonars"] = SonarsJson(s);
    nlohmann::ordered_json records = nlohmann::ordered_json::object();
    for (int t = 1; t <= 5; ++t) {
        records[kRecordNames[t]] = s.records[t];
    }
    j["records"] = records;
    j["sensor_records"] = s.records[1];
    j["samples"] = {{"stored_bytes", s.storedSampleBytes}, {"raw_bytes", s.rawSampleBytes}};
    j["damaged"] = DamageJson(s);
    j["end"] = EndJson(s);
    j["unreadable_bytes"] = s.unusableBytes;
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const DuzWarning& w : s.warnings) {
        warnings.push_back({{"image", w.image}, {"offset", w.offset}, {"text", w.text}});
    }
    j["warnings"] = warnings;
    return j;
}

// Exit code of one file: 1 unreadable or no DUZ file, 3 data lost or damaged, 0 whole.
int ExitOf(const DuzSummary& s) {
    if (!s.headerOk) {
        return kExitFailure;
    }
    // A warning alone is enough for the data-lost code, even when the file counts as whole.
    return s.Whole() && s.warnings.empty() ? kExitOk : kExitDataLost;
}

// The worse of two exit codes: failure over data lost over success.
int Worse(int a, int b) {
    // The codes are not ordered by severity: failure is 1 and data lost is 3, so taking the larger
    // would hide a failure.
    if (a == kExitFailure || b == kExitFailure) {
        return kExitFailure;
    }
    return a == kExitDataLost || b == kExitDataLost ? kExitDataLost : kExitOk;
}

// Both are plain switches: the third field says that no value follows, and the value's name is
// therefore blank.
const std::vector<OptionSpec> kOptions = {
    {"check", 0, false, "",
     "decode every image and warn of sample streams that do not end where the image's sample "
     "count says"},
    {"json", 0, false, "", "one JSON document with every figure, on standard output"},
};

void PrintHelp() {
    std::fputs(FormatHelp("info", "[--check] [--json] FILE|FOLDER...",
                          "Shows what each DUZ file holds: size, images, first and last ping "
                          "time, duration, image rate,\nsonar ids with range and lines by beams, "
                          "records by type, sensor records, stored versus raw\nsample bytes, "
                          "damaged stretches, and whether the file ends cleanly or where it is "
                          "cut off.\nA folder stands for the DUZ files in it, in name order.\n\n"
                          "Exit codes: 0 every file is whole, 3 a file is cut off, damaged or "
                          "warned of (its\ncomplete images are readable), 1 a file cannot be read "
                          "or is no DUZ file.",
                          kOptions)
                   .c_str(),
               stdout);
}

int RunInfo(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    // Help is answered before the check for files, so it works without any.
    if (a.Has("help")) {
        PrintHelp();
        return kExitOk;
    }
    if (a.Positional().empty()) {
        throw UsageError("no file given");
    }
    const bool json = a.Has("json");
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    int rc = kExitOk;
    bool first = true;
    // Expansion happens outside the try block, so an exception from it ends the whole run, whereas
    // one from a single file does not.
    for (const std::string& path : ExpandDuzPaths(a.Positional())) {
        // The blank line separates text summaries. With --json standard output must hold nothing
        // but the document.
        if (!first && !json) {
            std::fputs("\n", stdout);
        }
        first = false;
        try {
            const DuzSummary s = WalkDuzFile(path, nullptr, a.Has("check"));
            if (json) {
                files.push_back(SummaryJson(path, s));
            } else {
                PrintSummary(path, s);
            }
            rc = Worse(rc, ExitOf(s));
        } catch (const std::exception& e) {
            // Standard output is buffered, so it is flushed first to keep the message after the
            // summaries of earlier files when both go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "ovx4 info: %s\n", e.what());
            if (json) {
                // The failed file keeps its place in the list, with only its path and the error;
                // it has no "duz" key.
                files.push_back({{"path", path}, {"error", e.what()}});
            }
            // Failure outranks the other codes, and Worse keeps it through the files that follow.
            rc = kExitFailure;
        }
    }
    if (json) {
        // Written once, after the last file, since the summaries are elements of one array. The
        // exit code is not part of it.
        const nlohmann::ordered_json document = {{"files", files}};
        std::fputs((document.dump(2) + "\n").c_str(), stdout);
    }
    return rc;
}

}  // namespace

// RunInfo has internal linkage through the unnamed namespace; this wrapper is what other source
// files can link to.
int RunInfoVerb(const Arguments& args) {
    return RunInfo(args);
}

}  // namespace ovx4tool
