// ovx4 info: what a DUZ file holds and whether it ends cleanly.
#include <cstdio>
#include <sstream>

#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/duz_walk.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const char* const kRecordNames[6] = {
    "", "sensor", "target", "target image", "ping extension", "acoustic zoom"};

std::string Bytes(uint64_t n) {
    return HumanBytes(static_cast<double>(n)) + " (" + WithThousands(n) + " bytes)";
}

std::string At(int64_t offset) {
    return "byte " + WithThousands(static_cast<uint64_t>(offset));
}

void PrintSummary(const std::string& path, const DuzSummary& s) {
    std::ostringstream os;
    char buf[256];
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
        const double duration = s.lastPingTime - s.firstPingTime;
        os << "  first ping    " << FormatPingTime(s.firstPingTime) << "\n";
        os << "  last ping     " << FormatPingTime(s.lastPingTime) << "\n";
        std::snprintf(buf, sizeof(buf), "%.3f s", duration);
        os << "  duration      " << buf << "\n";
        if (s.images > 1 && duration > 0.0) {
            std::snprintf(buf, sizeof(buf), "%.2f images/s", (s.images - 1) / duration);
        } else {
            std::snprintf(buf, sizeof(buf), "(one image)");
        }
        os << "  image rate    " << buf << "\n";
        bool first = true;
        for (const auto& [id, st] : s.sonars) {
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
                if (st.geometries.size() > 1) {
                    os << " (" << count << ")";
                }
            }
            os << "\n";
        }
    }
    os << "  records      ";
    for (int t = 1; t <= 5; ++t) {
        os << " " << t << " " << kRecordNames[t] << ": " << WithThousands(s.records[t])
           << (t < 5 ? "," : "\n");
    }
    os << "  sensor recs   " << WithThousands(s.records[1]) << "\n";
    if (s.rawSampleBytes != 0) {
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
    for (const DuzDamage& d : s.damages) {
        if (d.resumedAt >= 0) {
            os << "  damaged       " << At(d.offset) << " to " << At(d.resumedAt) << ": "
               << d.reason << "; records continue at " << At(d.resumedAt) << "\n";
        }
    }
    os << "  ends          ";
    switch (s.end) {
        case DuzSummary::End::kClean:
            os << "cleanly (closing end marker at " << At(s.fileSize - 2) << ")";
            break;
        case DuzSummary::End::kNoClosingMarker:
            os << "cut off at " << At(s.fileSize)
               << ", at a record boundary: the last record is whole but the closing end marker "
                  "is missing";
            break;
        case DuzSummary::End::kCutOff: {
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
    }
    os << "\n";
    if (s.unusableBytes != 0) {
        os << "  unreadable    " << Bytes(s.unusableBytes)
           << " outside complete images (ovx4 recover keeps the rest)\n";
    }
    std::fputs(os.str().c_str(), stdout);
}

const std::vector<OptionSpec> kOptions = {};

int RunInfo(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        std::fputs(FormatHelp("info", "FILE...",
                              "Shows what each DUZ file holds: size, images, first and last ping "
                              "time, duration, image rate,\nsonar ids with range and lines by "
                              "beams, records by type, sensor records, stored versus raw\nsample "
                              "bytes, and whether the file ends cleanly or where it is cut off or "
                              "damaged.\nExit code 1 when a file cannot be read or is no DUZ "
                              "file.",
                              kOptions)
                       .c_str(),
                   stdout);
        return kExitOk;
    }
    if (a.Positional().empty()) {
        throw UsageError("no file given");
    }
    int rc = kExitOk;
    bool first = true;
    for (const std::string& path : a.Positional()) {
        if (!first) {
            std::fputs("\n", stdout);
        }
        first = false;
        try {
            const DuzSummary s = WalkDuzFile(path, nullptr);
            PrintSummary(path, s);
            if (!s.headerOk) {
                rc = kExitFailure;
            }
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "ovx4 info: %s\n", e.what());
            rc = kExitFailure;
        }
    }
    return rc;
}

}  // namespace

int RunInfoVerb(const Arguments& args) {
    return RunInfo(args);
}

}  // namespace ovx4tool
