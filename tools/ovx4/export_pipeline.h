// Fan pictures of a DUZ recording, drawn on several threads and written in image order.
//
// One thread reads the images in order and chooses the ones to draw; worker threads draw and
// encode them in any order; the calling thread writes the files one after another in image
// order and reports progress. At most a few images per worker are on their way at any time, so
// memory stays bounded however long the recording is. The pictures do not depend on the number
// of workers.
#pragma once

#include <functional>
#include <string>

namespace ovx4tool {

// An image number, or seconds after the recording's first image.
struct ExportPosition {
    bool seconds = false;
    double value = 0.0;
};

struct ExportRequest {
    std::string file;    // the DUZ recording
    std::string folder;  // where the pictures go; made when missing
    std::string stem;    // file names are <stem>_sonar<id>_<image number>.png
    int width = 900;     // picture width in pixels
    int jobs = 1;        // worker threads
    bool hasFrom = false, hasTo = false;
    ExportPosition from, to;  // first and last image to consider, both included
    int sonar = -1;           // only this head's images; -1: every head's
    long every = 1;           // every K-th of the images selected by range and head
};

struct ExportProgress {
    unsigned considered = 0;  // images of the range dealt with, in order
    unsigned range = 0;       // images in the range
    unsigned written = 0;     // pictures written
    unsigned image = 0;       // the image dealt with last
    double pingTime = 0.0;    // its ping time, 0 when it was not read
};

struct ExportResult {
    unsigned images = 0;  // in the recording
    bool whole = true;    // false: the recording is damaged or cut off
    unsigned written = 0;
    unsigned unreadable = 0;  // images of the range that could not be read
    std::string firstPath, lastPath;
    // Export stopped because a file could not be written, or a name was taken (an existing
    // file is never replaced); error says which.
    bool stopped = false;
    std::string error;
};

// Runs the export. `progress` is called on the calling thread after every image of the range,
// `message` with a line for a recording that is cut off and for each image that cannot be read.
// Throws std::runtime_error, saying why, when the recording cannot be opened or the folder made,
// or when times are asked for and the first image cannot be read.
ExportResult ExportPictures(const ExportRequest& request,
                            const std::function<void(const ExportProgress&)>& progress,
                            const std::function<void(const std::string&)>& message);

// The file name of image `number` of sonar `sonarId`.
std::string ExportFileName(const std::string& stem, unsigned sonarId, unsigned number);

}  // namespace ovx4tool
