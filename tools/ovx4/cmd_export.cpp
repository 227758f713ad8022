// ovx4 export: fan pictures of the images of a DUZ file, drawn on every core.
#include <boost/filesystem.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/export_pipeline.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"png", 0, true, "DIR", "folder for the pictures (default: FILE's name + _png, beside it)"},
    {"from", 0, true, "N|Ts",
     "first image: an image number, or T seconds after the first image (\"12.5s\")"},
    {"to", 0, true, "N|Ts", "last image, included, in the same forms (default: the last one)"},
    {"sonar", 0, true, "ID", "only the images of this head"},
    {"every", 0, true, "K", "every K-th of the images selected (default 1: all)"},
    {"width", 0, true, "PX", "picture width in pixels (default 900)"},
    {"jobs", 'j', true, "N", "pictures drawn at once (default: the number of cores)"},
};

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
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

}  // namespace

int RunExportVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        std::fputs(
            FormatHelp(
                "export", "FILE [--png DIR] [--from N|Ts] [--to N|Ts] [--sonar ID] [--jobs N]",
                "Writes fan-shaped PNG pictures of the images of a DUZ file, named "
                "<file>_sonar<id>_<image number>.png,\nin image order, with a progress bar "
                "on standard error. Pictures are drawn on several threads at once;\nthey are "
                "the same whatever the number of jobs. An existing file is never replaced: "
                "export stops\nat the first name that is taken (a file, folder or symbolic "
                "link of that name).",
                kOptions)
                .c_str(),
            stdout);
        return kExitOk;
    }
    if (a.Positional().size() != 1) {
        throw UsageError(a.Positional().empty() ? "no file given" : "export takes one file");
    }
    ExportRequest request;
    request.file = a.Positional()[0];
    request.every = a.GetInt("every", 1, 1, 1000000000L);
    request.width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    request.jobs = static_cast<int>(a.GetInt("jobs", DefaultJobs(), 1, 256));
    request.sonar = static_cast<int>(a.GetInt("sonar", -1, 0, 65535));
    request.hasFrom = a.Has("from");
    request.hasTo = a.Has("to");
    if (request.hasFrom) {
        request.from = PositionOption(a, "from");
    }
    if (request.hasTo) {
        request.to = PositionOption(a, "to");
    }
    request.folder = a.Get("png", DefaultFolder(request.file));
    request.stem = boost::filesystem::path(request.file).stem().string();

    StatusBoard board(2);
    ExportResult result;
    try {
        result = ExportPictures(
            request,
            [&](const ExportProgress& p) {
                board.Show(
                    {ProgressBar(p.range ? static_cast<double>(p.considered) / p.range : 1.0, 30) +
                     "  image " + std::to_string(p.image) + "  " + std::to_string(p.written) +
                     " written  " + FormatPingTime(p.pingTime)},
                    p.considered == p.range);
            },
            [&](const std::string& line) { board.Message("ovx4 export: " + line); });
    } catch (const std::exception& e) {
        board.Finish();
        std::fprintf(stderr, "ovx4 export: %s\n", e.what());
        return kExitFailure;
    }
    board.Finish();
    if (result.stopped) {
        std::fprintf(stderr, "ovx4 export: %s\n", result.error.c_str());
    }
    std::printf("wrote %u picture(s) of %u image(s) into %s\n", result.written, result.images,
                request.folder.c_str());
    if (result.written != 0) {
        std::printf("  first %s\n  last  %s\n", result.firstPath.c_str(), result.lastPath.c_str());
    }
    if (result.stopped) {
        return kExitFailure;
    }
    return result.whole && result.unreadable == 0 ? kExitOk : kExitDataLost;
}

}  // namespace ovx4tool
