// The files that ovx4 play hands to the library, with their images counted, and the points of
// the recording that its command line names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace ovx4tool {

struct PlayList {
    std::vector<std::string> files;
    std::vector<uint32_t> images;  // of each file
    uint64_t total = 0;            // images of all files
    // The last image of the last file, to recognise the end of playback.
    double endPingTime = 0.0;
    uint16_t endSonarId = 0;
    bool someLeftOut = false;  // a file could not be played (reported on standard error)
};

// Counts the images of every path, a folder standing for the DUZ files in it in name order;
// files that cannot be played are reported and left out.
PlayList MakePlayList(const std::vector<std::string>& paths);

// Reads images of a list by their number across its files (0 = the first image of the first
// file), keeping the file read last open.
class PlayListReader {
  public:
    explicit PlayListReader(const PlayList& list) : list_(list) {}
    // False with *error when the image cannot be read.
    bool Read(uint64_t index, CTgtImg& image, std::string* error);

  private:
    const PlayList& list_;
    size_t openFile_ = 0;
    std::unique_ptr<CECD_InputFile> reader_;
};

// A point of the recording as the command line gives it: an image number, counted from 1 as
// the progress shows it ("120"), or seconds after the first image ("12.5s").
struct PlayPosition {
    bool given = false;
    bool seconds = false;
    double value = 0.0;
};

// Throws UsageError naming the option for a text that is neither.
PlayPosition ParsePlayPosition(const std::string& option, const std::string& text);

// The image (0-based across the list) where a position starts playback: the image of that
// number, or the first whose ping time is at least that many seconds after the first image's.
// Throws UsageError when the position lies past the recording.
uint64_t ResolveStart(const PlayList& list, PlayListReader& reader, const PlayPosition& p,
                      const std::string& option);

// The last image a position lets play: the image of that number, or the last whose ping time
// is at most that many seconds after the first image's. Throws UsageError when the position
// lies before the first image.
uint64_t ResolveEnd(const PlayList& list, PlayListReader& reader, const PlayPosition& p,
                    const std::string& option);

}  // namespace ovx4tool
