// ovx4 export: fan pictures of the images of a DUZ file.
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <memory>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/fan_image.h"
#include "ovx4/status.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"png", 0, true, "DIR", "folder for the pictures (default: FILE's name + _png, beside it)"},
    {"every", 0, true, "K", "every K-th image only (default 1: all)"},
    {"width", 0, true, "PX", "picture width in pixels (default 900)"},
};

std::string DefaultFolder(const std::string& file) {
    boost::filesystem::path p(file);
    return (p.parent_path() / (p.stem().string() + "_png")).string();
}

}  // namespace

int RunExportVerb(const Arguments& args) {
    const ParsedArgs a = ParseArgs(kOptions, args);
    if (a.Has("help")) {
        std::fputs(FormatHelp("export", "FILE [--png DIR] [--every K]",
                              "Writes fan-shaped PNG pictures of the images of a DUZ file, named "
                              "<file>_<image number>.png,\nwith a progress bar. The images are "
                              "read through the library's DUZ reader.",
                              kOptions)
                       .c_str(),
                   stdout);
        return kExitOk;
    }
    if (a.Positional().size() != 1) {
        throw UsageError(a.Positional().empty() ? "no file given" : "export takes one file");
    }
    const std::string file = a.Positional()[0];
    const long every = a.GetInt("every", 1, 1, 1000000000L);
    const int width = static_cast<int>(a.GetInt("width", 900, 200, 8000));
    const std::string folder = a.Get("png", DefaultFolder(file));

    std::unique_ptr<CECD_InputFile> reader;
    try {
        reader.reset(new CECD_InputFile(file.c_str()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovx4 export: cannot open %s: %s\n", file.c_str(), e.what());
        return kExitFailure;
    }
    reader->WaitForFileInfo();
    const CECD_InputFile::SInputFileInfo info = reader->GetInputFileInfo();
    if (info.percentIndexed < 100) {
        std::fprintf(stderr,
                     "ovx4 export: %s is damaged or cut off after image %u; exporting the %u "
                     "images before it (see 'ovx4 info')\n",
                     file.c_str(), info.numImages, info.numImages);
    }
    boost::system::error_code ec;
    boost::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "ovx4 export: cannot create %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return kExitFailure;
    }
    const std::string stem = boost::filesystem::path(file).stem().string();
    const unsigned total = info.numImages;
    const unsigned toWrite = total == 0 ? 0 : static_cast<unsigned>((total - 1) / every + 1);
    StatusBoard board(2);
    CTgtImg image;
    unsigned written = 0;
    int rc = kExitOk;
    std::string firstPath;
    std::string lastPath;
    for (unsigned i = 0; i < total; i += static_cast<unsigned>(every)) {
        unsigned interval = 0;
        try {
            if (!reader->GetTargetImage(i, image, interval)) {
                break;
            }
        } catch (const std::exception& e) {
            board.Message("ovx4 export: image " + std::to_string(i) +
                          " cannot be read: " + e.what());
            rc = kExitFailure;
            continue;
        }
        char name[64];
        std::snprintf(name, sizeof(name), "_%06u.png", i);
        const std::string path = (boost::filesystem::path(folder) / (stem + name)).string();
        std::string error;
        if (!WriteFanPng(image, path, width, &error)) {
            board.Message("ovx4 export: " + error);
            rc = kExitFailure;
            break;
        }
        if (written == 0) {
            firstPath = path;
        }
        lastPath = path;
        ++written;
        board.Show({ProgressBar(toWrite ? static_cast<double>(written) / toWrite : 1.0, 30) +
                    "  image " + std::to_string(i + 1) + " of " + std::to_string(total) + "  " +
                    FormatPingTime(image.pingTime)},
                   written == toWrite);
    }
    board.Finish();
    std::printf("wrote %u picture(s) of %u image(s) into %s\n", written, total, folder.c_str());
    if (written != 0) {
        std::printf("  first %s\n  last  %s\n", firstPath.c_str(), lastPath.c_str());
    }
    return rc;
}

}  // namespace ovx4tool
