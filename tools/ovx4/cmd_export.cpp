// ovx4 export: fan pictures of the images of DUZ files, drawn on every core.
#include <boost/filesystem.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/duz_paths.h"
#include "ovx4/export_pipeline.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

// Serves both the parser and the help text. The names must match the strings used in RequestOf and
// RunExportVerb, and the defaults quoted here are set there, so change both together.
const std::vector<OptionSpec> kOptions = {
    {"png", 0, true, "DIR",
     "folder for the pictures (default: each FILE's name + _png, beside it)"},
    {"from", 0, true, "N|Ts",
     "first image: an image number, or T seconds after the first image (\"12.5s\")"},
    {"to", 0, true, "N|Ts", "last image, included, in the same forms (default: the last one)"},
    {"sonar", 0, true, "ID", "only the images of this head"},
    {"every", 0, true, "K", "every K-th of the images selected (default 1: all)"},
    {"width", 0, true, "PX", "picture width in pixels (default 900)"},
    {"jobs", 'j', true, "N", "pictures drawn at once (default: the number of cores)"},
};

// "dir/a.duz" gives "dir/a_png", and a bare "a.duz" gives "a_png" in the current folder.
std::string DefaultFolder(const std::string& file) {
    boost::filesystem::path p(file);
    return (p.parent_path() / (p.stem().string() + "_png")).string();
}

// "120" (an image number) or "12.5s" (seconds after the first image).
ExportPosition PositionOption(const ParsedArgs& a, const std::string& name) {
    const std::string text = a.Get(name, "");
    ExportPosition p;
    p.seconds = !text.empty() && text.back() == 's';
    const std::string number = p.seconds ? text.substr(0, text.size() - 1) : text;
    char* end = nullptr;
    errno = 0;
    p.value = std::strtod(number.c_str(), &end);
    const bool whole = p.value == std::floor(p.value);
    // The character check at the end refuses forms that strtod accepts, such as "1e3", "0x10",
    // "+5" or a leading space. An image number must also be whole and fit in 32 bits, so "1.5"
    // fails while "1.5s" passes.
    if (number.empty() || *end != '\0' || errno != 0 || !std::isfinite(p.value) || p.value < 0 ||
        (!p.seconds && (!whole || p.value > 4294967295.0)) ||
        number.find_first_not_of("0123456789.") != std::string::npos) {
        throw UsageError("--" + name + ": '" + text +
                         "' is neither an image number nor seconds like 12.5s");
    }
    return p;
}

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown. The cap repeats the upper limit
    // of --jobs, because GetInt does not check its fallback.
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

// The worse of two exit codes: failure over data lost over success.
int Worse(int a, int b) {
    // The codes are not ordered by severity, failure being 1 and data lost 3, so taking the larger
    // number would give the wrong answer.
    if (a == kExitFailure || b == kExitFailure) {
        return kExitFailure;
    }
    return a == kExitDataLost || b == kExitDataLost ? kExitDataLost : kExitOk;
}

void PrintHelp() {
    std::fputs(
        FormatHelp(
            "export",
            "FILE|FOLDER... [--png DIR] [--from N|Ts] [--to N|Ts] [--sonar ID] [--every K]\n"
            "                   [--width PX] [--jobs N]",
            "Writes fan-shaped PNG pictures of the images of DUZ files, named "
            "<file>_sonar<id>_<image number>.png,\nin image order, with a progress bar "
            "on standard error. A folder stands for the DUZ files in it, in\nname order. "
            "Each file's pictures go into --png DIR, or beside that file; --from, --to, "
            "--sonar and\n--every choose among each file's own images. Pictures are drawn on "
            "several threads at once; they\nare the same whatever the number of jobs. An "
            "existing file is never replaced: export stops at the\nfirst name that is taken "
            "(a file, folder or symbolic link of that name).",
            kOptions)
            .c_str(),
        stdout);
}

// The choices of the command line, for every file alike.
ExportRequest RequestOf(const ParsedArgs& a) {
    // A bad value throws here, before any file is opened. The file, folder and stem are left for
    // RunExportVerb to fill in for each file.
    ExportRequest request;
    request.every = a.GetInt("every", 1, 1, 1000000000L);
    request.width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    request.jobs = static_cast<int>(a.GetInt("jobs", DefaultJobs(), 1, 256));
    // -1 lies outside the accepted 0 to 65535, so it can only mean that no head was chosen.
    request.sonar = static_cast<int>(a.GetInt("sonar", -1, 0, 65535));
    request.hasFrom = a.Has("from");
    request.hasTo = a.Has("to");
    if (request.hasFrom) {
        request.from = PositionOption(a, "from");
    }
    if (request.hasTo) {
        request.to = PositionOption(a, "to");
    }
    return request;
}

// Exports one file's pictures; its exit code. *stopped when a name was taken or a picture could
// not be written, which ends the whole export.
int ExportFile(const ExportRequest& request, bool* stopped) {
    // Only a folder without DUZ files is expected to arrive here as a path. It is a failure, but
    // *stopped stays false, so the remaining files are still exported.
    if (IsFolder(request.file)) {
        std::fprintf(stderr, "ovx4 export: %s holds no DUZ file\n", request.file.c_str());
        return kExitFailure;
    }
    StatusBoard board(2);
    ExportResult result;
    try {
        result = ExportPictures(
            request,
            [&](const ExportProgress& p) {
                // An empty range shows a full bar instead of dividing by zero. The cast keeps the
                // fraction: 3 of 6 gives 0.5, where integer division would give 0.
                board.Show(
                    {ProgressBar(p.range ? static_cast<double>(p.considered) / p.range : 1.0, 30) +
                     "  image " + std::to_string(p.image) + "  " + std::to_string(p.written) +
                     " written  " + FormatPingTime(p.pingTime)},
                    p.considered == p.range);
            },
            [&](const std::string& line) { board.Message("ovx4 export: " + line); });
    } catch (const std::exception& e) {
        // The status display is ended before the plain error line is printed. An exception does
        // not set *stopped, so it fails this file and the export moves on to the next.
        board.Finish();
        std::fprintf(stderr, "ovx4 export: %s\n", e.what());
        return kExitFailure;
    }
    board.Finish();
    if (result.stopped) {
        std::fprintf(stderr, "ovx4 export: %s\n", result.error.c_str());
    }
    // Printed after a stop too, since the pictures written before it remain and should be
    // accounted for.
    std::printf("wrote %u picture(s) of %u image(s) of %s into %s\n", result.written, result.images,
                request.file.c_str(), request.folder.c_str());
    if (result.written != 0) {
        std::printf("  first %s\n  last  %s\n", result.firstPath.c_str(), result.lastPath.c_str());
    }
    // Standard output may be buffered when it is not a terminal; flushing gets this file's summary
    // out before the next file writes to standard error.
    std::fflush(stdout);
    *stopped = result.stopped;
    if (result.stopped) {
        return kExitFailure;
    }
    // Pictures may all have been written and data still be missing: a recording that is not whole,
    // or has unreadable images, gives exit code 3.
    return result.whole && result.unreadable == 0 ? kExitOk : kExitDataLost;
}

}  // namespace

int RunExportVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    // Comes before the check for files, so that "ovx4 export --help" works without one.
    if (a.Has("help")) {
        PrintHelp();
        return kExitOk;
    }
    if (a.Positional().empty()) {
        throw UsageError("no file given");
    }
    const ExportRequest common = RequestOf(a);
    int rc = kExitOk;
    for (const std::string& file : ExpandDuzPaths(a.Positional())) {
        // Each file starts from a fresh copy of the common choices, so nothing set for one file
        // carries over to the next.
        ExportRequest request = common;
        request.file = file;
        // With --png all files share one folder, and the stem in the picture names tells them
        // apart.
        request.folder = a.Get("png", DefaultFolder(file));
        request.stem = boost::filesystem::path(file).stem().string();
        bool stopped = false;
        // Keeps the worst code so far, so a later file that succeeds does not hide an earlier
        // failure.
        rc = Worse(rc, ExportFile(request, &stopped));
        if (stopped) {
            break;
        }
    }
    return rc;
}

}  // namespace ovx4tool
