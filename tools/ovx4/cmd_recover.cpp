// ovx4 recover: copies every complete image of a damaged or cut-off DUZ file into a new,
// properly closed file.
//
// The records are copied byte for byte, not decoded and written again: the stored samples
// stay exactly as recorded and an intact file comes out identical.
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/duz_walk.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"output", 'o', true, "OUT", "the new file (required)"},
    {"force", 0, false, "", "replace OUT if it exists"},
};

// Collects the byte ranges to keep, in file order.
class KeepList : public DuzWalkSink {
  public:
    void OnImage(const CTgtImg&, int64_t begin, int64_t end) override { Add(begin, end); }
    void OnSensorRecord(int64_t begin, int64_t end) override {
        Add(begin, end);
        ++sensorRecords;
    }

    std::vector<std::pair<int64_t, int64_t>> ranges;  // adjacent ranges are merged
    uint64_t sensorRecords = 0;
    uint64_t bytes = 0;

  private:
    void Add(int64_t begin, int64_t end) {
        bytes += static_cast<uint64_t>(end - begin);
        if (!ranges.empty() && ranges.back().second == begin) {
            ranges.back().second = end;
        } else {
            ranges.emplace_back(begin, end);
        }
    }
};

// Creates a new file for the copy beside `out`: <out>.part, or <out>_2.part, <out>_3.part, ...
// when that name is taken (by a file or a link, also a dangling one): nothing is truncated or
// written through a link. Returns the open file and its name, or null with *error.
std::FILE* CreatePartFile(const std::string& out, std::string* name, std::string* error) {
    for (unsigned n = 1; n < 1000; ++n) {
        *name = n == 1 ? out + ".part" : out + "_" + std::to_string(n) + ".part";
        const int fd =
            ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "wb");
            if (file == nullptr) {
                *error = "cannot create " + *name + ": " + std::strerror(errno);
                ::close(fd);
                std::remove(name->c_str());
            }
            return file;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    *error = "cannot create " + *name + ": " + std::strerror(errno);
    name->clear();
    return nullptr;
}

// Copies the file header and `ranges` of `in`, then the closing end marker, into a new part file
// beside `out`, named in *part (empty when none was made). False with *error on failure.
bool CopyRanges(const std::string& in, const std::string& out,
                const std::vector<std::pair<int64_t, int64_t>>& ranges, std::string* part,
                std::string* error) {
    part->clear();
    std::ifstream src(in, std::ios::binary);
    if (!src) {
        *error = "cannot open " + in + ": " + std::strerror(errno);
        return false;
    }
    std::FILE* dst = CreatePartFile(out, part, error);
    if (dst == nullptr) {
        return false;
    }
    std::vector<char> buf(1 << 20);
    auto copy = [&](int64_t begin, int64_t end) {
        src.seekg(begin);
        for (int64_t pos = begin; pos < end;) {
            const std::streamsize n =
                static_cast<std::streamsize>(std::min<int64_t>(end - pos, buf.size()));
            if (!src.read(buf.data(), n) || std::fwrite(buf.data(), 1, static_cast<std::size_t>(n),
                                                        dst) != static_cast<std::size_t>(n)) {
                return false;
            }
            pos += n;
        }
        return true;
    };
    bool ok = copy(0, 26);  // the file header, as it was read and checked
    for (const auto& r : ranges) {
        ok = ok && copy(r.first, r.second);
    }
    const char closing[2] = {'\xDE', '\xDE'};
    ok = ok && std::fwrite(closing, 1, 2, dst) == 2;
    ok = std::fclose(dst) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + *part + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void PrintHelp() {
    std::fputs(FormatHelp("recover", "FILE -o OUT",
                          "Writes every complete image (and every whole sensor record) of a "
                          "damaged or cut-off DUZ file\ninto OUT, a new, properly closed file, and "
                          "prints how many images were kept and how many\nbytes were dropped.\n\n"
                          "Exit codes: 0 the input was already whole (OUT holds the same images), "
                          "3 the input was\ndamaged or cut off and data was dropped, 1 nothing "
                          "could be written.",
                          kOptions)
                   .c_str(),
               stdout);
}

// Whether OUT may be written: not the input itself, and replaced only with --force.
bool OutputAllowed(const ParsedArgs& a, const std::string& in, const std::string& out) {
    boost::system::error_code ec;
    if (!boost::filesystem::exists(out, ec)) {
        return true;
    }
    if (boost::filesystem::equivalent(in, out, ec)) {
        std::fprintf(stderr, "ovx4 recover: OUT must not be the input file\n");
        return false;
    }
    if (!a.Has("force")) {
        std::fprintf(stderr, "ovx4 recover: %s exists (use --force to replace it)\n", out.c_str());
        return false;
    }
    return true;
}

// Copies the kept ranges into OUT through a part file beside it, which must read back whole with
// every kept image before it is renamed. False (nothing left behind) on any failure.
bool WriteRecovered(const std::string& in, const std::string& out, const KeepList& keep,
                    const DuzSummary& s) {
    std::string temp;
    std::string error;
    if (!CopyRanges(in, out, keep.ranges, &temp, &error)) {
        if (!temp.empty()) {
            std::remove(temp.c_str());
        }
        std::fprintf(stderr, "ovx4 recover: %s\n", error.c_str());
        return false;
    }
    const DuzSummary check = WalkDuzFile(temp, nullptr);
    if (!check.Whole() || check.images != s.images) {
        std::remove(temp.c_str());
        std::fprintf(stderr,
                     "ovx4 recover: the new file does not read back cleanly (%llu of %llu "
                     "images); nothing written\n",
                     static_cast<unsigned long long>(check.images),
                     static_cast<unsigned long long>(s.images));
        return false;
    }
    if (std::rename(temp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "ovx4 recover: cannot rename %s to %s: %s\n", temp.c_str(),
                     out.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// How the input ended and what was skipped in it.
void PrintInputState(const DuzSummary& s) {
    switch (s.end) {
        case DuzSummary::End::kNoClosingMarker:
            std::printf("the input was not closed: it ends at byte %s after a whole record\n",
                        WithThousands(s.fileSize).c_str());
            break;
        case DuzSummary::End::kCutOff:
            std::printf("the input is cut off at byte %s inside the record at byte %s\n",
                        WithThousands(s.fileSize).c_str(),
                        WithThousands(static_cast<uint64_t>(s.damages.back().offset)).c_str());
            break;
        case DuzSummary::End::kTrailingGarbage:
            std::printf("the input is damaged from byte %s to its end\n",
                        WithThousands(static_cast<uint64_t>(s.damages.back().offset)).c_str());
            break;
        case DuzSummary::End::kGrowing:
            std::printf(
                "the input is still being written: read up to byte %s, its length when "
                "opened\n",
                WithThousands(s.fileSize).c_str());
            break;
        case DuzSummary::End::kClean:
            break;
    }
    for (const DuzDamage& d : s.damages) {
        if (d.resumedAt >= 0) {
            std::printf("skipped damaged bytes %s to %s: %s\n",
                        WithThousands(static_cast<uint64_t>(d.offset)).c_str(),
                        WithThousands(static_cast<uint64_t>(d.resumedAt)).c_str(),
                        d.reason.c_str());
        }
    }
}

// What was kept and dropped; the exit code.
int PrintOutcome(const std::string& out, const KeepList& keep, const DuzSummary& s) {
    const uint64_t kept = 26 + keep.bytes;
    const uint64_t closing = s.end == DuzSummary::End::kClean ? 2 : 0;
    const uint64_t dropped = s.fileSize - kept - closing;
    std::printf("kept %s image(s) and %s sensor record(s) in %s (%s bytes)\n",
                WithThousands(s.images).c_str(), WithThousands(keep.sensorRecords).c_str(),
                out.c_str(), WithThousands(kept + 2).c_str());
    std::printf("dropped %s byte(s)", WithThousands(dropped).c_str());
    if (s.incompleteImages != 0) {
        std::printf(" with %s incomplete image(s)", WithThousands(s.incompleteImages).c_str());
    }
    std::printf("\n");
    if (s.Whole()) {
        std::printf("the input was already whole\n");
        return kExitOk;
    }
    PrintInputState(s);
    return kExitDataLost;
}

}  // namespace

int RunRecoverVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        PrintHelp();
        return kExitOk;
    }
    if (a.Positional().size() != 1) {
        throw UsageError(a.Positional().empty() ? "no file given" : "recover takes one file");
    }
    if (!a.Has("output")) {
        throw UsageError("the new file must be named with -o OUT");
    }
    const std::string in = a.Positional()[0];
    const std::string out = a.Get("output", "");
    if (!OutputAllowed(a, in, out)) {
        return kExitFailure;
    }
    KeepList keep;
    const DuzSummary s = WalkDuzFile(in, &keep);
    if (!s.headerOk) {
        std::fprintf(stderr, "ovx4 recover: %s is not a DUZ file: %s\n", in.c_str(),
                     s.headerError.c_str());
        return kExitFailure;
    }
    if (!WriteRecovered(in, out, keep, s)) {
        return kExitFailure;
    }
    return PrintOutcome(out, keep, s);
}

}  // namespace ovx4tool
