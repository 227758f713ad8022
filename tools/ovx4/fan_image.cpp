/*
 * Turns a sonar target image into a fan picture and, if asked, into a PNG file. FanSourceOf
 * describes the main samples first and then lets ZoomSamplesOf derive the zoom window from them;
 * FanPng renders and encodes that description, and WriteFanPng puts the bytes on disk. Samples are
 * pointed to and not copied on the way, while bearings and titles are held by the description
 * itself.
 */
#include "ovx4/fan_image.h"

#include <cstdio>
#include <exception>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/fan_decor.h"
#include "ovx4/indexed_png.h"
#include "ovx4/picture_file.h"
#include "ovx4/util.h"

namespace ovx4tool {

namespace {

// The zoom image: its rows are compressed lines of its own range compression, its columns the
// main image's beams from zoomStartBeam on.
bool ZoomSamplesOf(const CTgtImg& image, const FanSamples& main, FanSamples* zoom) {
    // Besides a switched-on zoom with data, this demands that the zoom's columns lie within the
    // main image's bearings, because they are copied from there below. The size_t cast makes the
    // sum of start and width a wide one.
    if (image.zoom.zoomActive == 0 || image.zoomData == nullptr || image.numZoomLines == 0 ||
        image.zoomLineWidth == 0 || main.metresPerRow <= 0.0 ||
        static_cast<size_t>(image.zoomStartBeam) + image.zoomLineWidth > main.bearings.size()) {
        return false;
    }
    const int bps = image.bytesPerSample == 0 ? 1 : image.bytesPerSample;
    zoom->lines = static_cast<int>(image.numZoomLines);
    zoom->beams = static_cast<int>(image.zoomLineWidth);
    zoom->samples = image.zoomData;
    zoom->bytesPerSample = bps;
    zoom->rowBytes = static_cast<size_t>(image.zoomLineWidth) * bps;
    zoom->bearings.assign(main.bearings.begin() + image.zoomStartBeam,
                          main.bearings.begin() + image.zoomStartBeam + image.zoomLineWidth);
    // A compression of 0 counts as 1, meaning uncompressed, which also keeps the division below
    // defined.
    const double mainFactor = image.rangeCompression == 0 ? 1.0 : image.rangeCompression;
    const double zoomFactor =
        image.zoom.zoomRangeCompression == 0 ? 1.0 : image.zoom.zoomRangeCompression;
    const double metresPerLine = image.GetRangeLineInMetres(1) / mainFactor;  // uncompressed
    zoom->metresPerRow = metresPerLine * zoomFactor;
    zoom->firstRange = zoom->metresPerRow * image.zoomStartLine;
    return true;
}

std::string LinesByBeams(unsigned lines, unsigned beams) {
    return std::to_string(lines) + " LINES x " + std::to_string(beams) + " BEAMS";
}

}  // namespace

double ImageRange(const CTgtImg& image) {
    return image.GetRangeLineInMetres(image.endRangeLine);
}

// A sub type outside the list gives an empty string, not an error.
std::string ModelOfImage(const CTgtImg& image) {
    switch (image.sonarSubType) {
        case 1:
            return "Halvik";
        case 2:
            return "Torvik";
        case 3:
            return "Pellik";
        case 4:
            return "dual Torvik";
        default:
            return "";
    }
}

FanSource FanSourceOf(const CTgtImg& image) {
    FanSource f;
    FanSamples& s = f.image;
    const int bps = image.bytesPerSample == 0 ? 1 : image.bytesPerSample;
    s.lines = static_cast<int>(image.numRangeLines);
    s.beams = static_cast<int>(image.lineWidth);
    s.samples = image.data;
    s.bytesPerSample = bps;
    s.rowBytes = static_cast<size_t>(image.lineWidth) * bps;
    // Without a table the entry count is forced to zero, whatever numBearings says.
    const int entries = image.beamInfo.bearingTable != nullptr ? image.beamInfo.numBearings : 0;
    s.bearings = BearingsInRadians(image.beamInfo.bearingTable, entries, s.beams,
                                   static_cast<double>(image.aperture));
    if (image.rangeLineRate > 0) {
        s.firstRange = image.GetRangeLineInMetres(image.startRangeLine);
        // The difference between two neighbouring lines gives the row spacing wherever the window
        // starts.
        s.metresPerRow = image.GetRangeLineInMetres(image.startRangeLine + 1) - s.firstRange;
    }
    char range[48];
    std::snprintf(range, sizeof(range), "RANGE %.1f m", ImageRange(image));
    f.title = {"SONAR " + std::to_string(image.sonarId),
               ModelOfImage(image),
               FormatPingTime(image.pingTime),
               range,
               "GAIN " + std::to_string(static_cast<unsigned>(image.gainPercent.load())) + "%",
               LinesByBeams(image.numRangeLines, image.lineWidth)};
    // Has to come after the bearings and metresPerRow of the main image are set, since
    // ZoomSamplesOf reads both.
    f.hasZoom = ZoomSamplesOf(image, s, &f.zoom);
    if (f.hasZoom) {
        // A zoom of 200 rows of 0.01 m from 3 m on is titled "3 m TO 5 m".
        f.zoomTitle = {"ZOOM",
                       FormatMetres(f.zoom.firstRange) + " TO " +
                           FormatMetres(f.zoom.firstRange + f.zoom.lines * f.zoom.metresPerRow),
                       LinesByBeams(image.numZoomLines, image.zoomLineWidth)};
    }
    return f;
}

// The borrowed samples are needed only during this call; the returned string holds the finished
// file and no longer depends on the image.
std::string FanPng(const CTgtImg& image, int width) {
    FanOptions options;
    options.width = width;
    return EncodeIndexedPng(RenderFan(FanSourceOf(image), options), 1);
}

bool WriteFanPng(const CTgtImg& image, const std::string& path, int width, std::string* error) {
    std::string png;
    try {
        // Drawing is finished before the file is touched, so a failure here leaves an existing
        // file as it was. The exception becomes a message, which means that `error` must not be
        // null.
        png = FanPng(image, width);
    } catch (const std::exception& e) {
        *error = "cannot draw " + path + ": " + e.what();
        return false;
    }
    return ReplaceFile(path, png, error);
}

}  // namespace ovx4tool
