/*
 * Turns the paths of a play command into a counted list of readable files, and turns positions in
 * that recording into image indexes. MakePlayList opens each expanded path once, reads its last
 * image to show that it can be played, and adds its count to the list. PlayListReader then treats
 * the files as one run of images numbered from 0. ParsePlayPosition checks the option text alone;
 * ResolveStart and ResolveEnd need the list and a reader, because a position in seconds is found
 * by reading ping times. The reader keeps a reference to its list, so the list must outlive it.
 */
#include "ovx4/play_list.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ovx4/cli.h"
#include "ovx4/duz_paths.h"

namespace ovx4tool {

namespace {

// Adds one file to the list; false (reported) when it cannot be played.
bool AddToPlayList(const std::string& path, CTgtImg& scratch, PlayList& list) {
    if (IsFolder(path)) {
        std::fprintf(stderr, "ovx4 play: %s holds no DUZ file; skipped\n", path.c_str());
        return false;
    }
    try {
        CECD_InputFile reader(path.c_str());
        reader.WaitForFileInfo();
        const CECD_InputFile::SInputFileInfo info = reader.GetInputFileInfo();
        unsigned interval = 0;
        // Reading the last image proves that the counted range is readable to its end, and leaves
        // that image in scratch for the end marks stored below. The count is tested first because
        // 0 - 1 would wrap to a huge unsigned index.
        if (info.numImages != 0 && !reader.GetTargetImage(info.numImages - 1, scratch, interval)) {
            throw std::runtime_error("its last image cannot be read");
        }
        if (info.numImages == 0) {
            std::fprintf(stderr, "ovx4 play: %s holds no complete image; skipped\n", path.c_str());
            return false;
        }
        if (info.percentIndexed < 100) {
            std::fprintf(stderr,
                         "ovx4 play: %s is damaged or cut off; playing its first %u "
                         "images\n",
                         path.c_str(), info.numImages);
        }
        // files and images grow together, so one index serves both. Nothing is added before all
        // checks have passed, which keeps a rejected file from leaving half an entry.
        list.files.push_back(path);
        list.images.push_back(info.numImages);
        // Each accepted file overwrites these two, so after the loop in MakePlayList they describe
        // the last image of the last file that was accepted.
        list.endPingTime = scratch.pingTime;
        list.endSonarId = scratch.sonarId;
        list.total += info.numImages;
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovx4 play: cannot play %s: %s\n", path.c_str(), e.what());
        return false;
    }
}

// The ping time of image index, or a usage error naming the option when it cannot be read.
double PingTimeAt(PlayListReader& reader, uint64_t index, CTgtImg& scratch,
                  const std::string& option) {
    std::string error;
    if (!reader.Read(index, scratch, &error)) {
        throw UsageError("--" + option + ": " + error);
    }
    return scratch.pingTime;
}

// The first image whose ping time is more than (after: at least) `seconds` after the first
// image's, by bisection: a recording holds its images in the order of their pings.
uint64_t FirstAfter(const PlayList& list, PlayListReader& reader, double seconds, bool orAt,
                    const std::string& option) {
    std::unique_ptr<CTgtImg> scratch(new CTgtImg());
    const double first = PingTimeAt(reader, 0, *scratch, option);
    uint64_t lo = 0;
    uint64_t hi = list.total;
    while (lo < hi) {
        // With five images at 0, 1, 2, 3 and 4 s and a position of 2 s, orAt true ends at index 2,
        // and orAt false at index 3. When no image qualifies, lo climbs to list.total, which is
        // not a valid index; ResolveStart tests for that.
        const uint64_t mid = lo + (hi - lo) / 2;
        const double at = PingTimeAt(reader, mid, *scratch, option) - first;
        if (orAt ? at >= seconds : at > seconds) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// %g drops trailing zeros, so messages show 120 and 12.5 where std::to_string would give
// 120.000000 and 12.500000.
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

}  // namespace

PlayList MakePlayList(const std::vector<std::string>& paths) {
    PlayList list;
    std::unique_ptr<CTgtImg> scratch(new CTgtImg());
    for (const std::string& path : ExpandDuzPaths(paths)) {
        if (!AddToPlayList(path, *scratch, list)) {
            list.someLeftOut = true;
        }
    }
    return list;
}

bool PlayListReader::Read(uint64_t index, CTgtImg& image, std::string* error) {
    size_t file = 0;
    // Takes whole files off the index until the rest falls inside one. With files of 100 and 50
    // images, index 120 becomes image 20 of file 1. From here on index counts within that file.
    while (file < list_.files.size() && index >= list_.images[file]) {
        index -= list_.images[file];
        ++file;
    }
    if (file == list_.files.size()) {
        *error = "no image " + std::to_string(index + 1) + " in the files";
        return false;
    }
    try {
        // openFile_ starts at 0 even though nothing is open yet, so reader_ must be tested as
        // well. Reading on within one file reuses the open reader.
        if (!reader_ || openFile_ != file) {
            reader_.reset();
            reader_.reset(new CECD_InputFile(list_.files[file].c_str()));
            reader_->WaitForFileInfo();
            openFile_ = file;
        }
        unsigned interval = 0;
        if (!reader_->GetTargetImage(static_cast<unsigned>(index), image, interval)) {
            *error = "cannot read image " + std::to_string(index + 1) + " of " + list_.files[file];
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Dropping the reader forces the next call to open its file afresh. If opening failed
        // halfway, openFile_ would still name the previous file, and a later read of that file
        // would use the wrong reader.
        reader_.reset();
        *error = list_.files[file] + ": " + e.what();
        return false;
    }
}

PlayPosition ParsePlayPosition(const std::string& option, const std::string& text) {
    PlayPosition p;
    p.given = true;
    p.seconds = !text.empty() && text.back() == 's';
    const std::string number = p.seconds ? text.substr(0, text.size() - 1) : text;
    char* end = nullptr;
    // strtod reports overflow through errno but does not clear it on success, so an old value
    // would make a good number look bad.
    errno = 0;
    p.value = std::strtod(number.c_str(), &end);
    const bool whole = !number.empty() && end != nullptr && *end == '\0' && errno == 0 &&
                       std::isfinite(p.value) && p.value >= 0.0;
    // "120" and "12.5s" pass. "0" and "1.5" fail as image numbers, while "0s" is accepted as the
    // first image's time. A lone "s" leaves an empty number and is refused.
    if (!whole || (!p.seconds && (p.value < 1.0 || p.value != std::floor(p.value)))) {
        throw UsageError("--" + option + ": '" + text +
                         "' is neither an image number (1 is the first) nor seconds after "
                         "the first image (as '12.5s')");
    }
    return p;
}

uint64_t ResolveStart(const PlayList& list, PlayListReader& reader, const PlayPosition& p,
                      const std::string& option) {
    if (!p.given) {
        return 0;
    }
    if (!p.seconds) {
        // Compared as double before the conversion below, because a value such as 1e30 does not
        // fit into uint64_t. Image number 120 gives index 119.
        if (p.value > static_cast<double>(list.total)) {
            throw UsageError("--" + option + ": image " + Number(p.value) +
                             " is past the last of " + std::to_string(list.total) + " images");
        }
        return static_cast<uint64_t>(p.value) - 1;
    }
    const uint64_t index = FirstAfter(list, reader, p.value, true, option);
    if (index >= list.total) {
        throw UsageError("--" + option + ": " + Number(p.value) +
                         " s is past the last image of the recording");
    }
    return index;
}

uint64_t ResolveEnd(const PlayList& list, PlayListReader& reader, const PlayPosition& p,
                    const std::string& option) {
    if (!p.given) {
        return list.total - 1;
    }
    if (!p.seconds) {
        // A number past the end is cut to the last image here, whereas ResolveStart refuses it:
        // 120 in a list of 100 images gives index 99.
        return std::min<uint64_t>(static_cast<uint64_t>(p.value), list.total) - 1;
    }
    // Image 0 lies at 0 s, never after the position: at least one image plays.
    return FirstAfter(list, reader, p.value, false, option) - 1;
}

}  // namespace ovx4tool
