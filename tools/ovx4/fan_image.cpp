#include "ovx4/fan_image.h"

#include <cstdio>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/png_writer.h"
#include "ovx4/util.h"

namespace ovx4tool {

double ImageRange(const CTgtImg& image) {
    return image.GetRangeLineInMetres(image.endRangeLine);
}

FanSource FanSourceOf(const CTgtImg& image) {
    FanSource f;
    const int bps = image.bytesPerSample == 0 ? 1 : image.bytesPerSample;
    f.lines = static_cast<int>(image.numRangeLines);
    f.beams = static_cast<int>(image.lineWidth);
    f.samples = image.data;
    f.bytesPerSample = bps;
    f.rowBytes = static_cast<size_t>(image.lineWidth) * bps;
    const int entries = image.beamInfo.bearingTable != nullptr ? image.beamInfo.numBearings : 0;
    f.bearings = BearingsInRadians(image.beamInfo.bearingTable, entries, f.beams,
                                   static_cast<double>(image.aperture));
    if (image.rangeLineRate > 0) {
        f.firstRange = image.GetRangeLineInMetres(image.startRangeLine);
        f.metresPerRow = image.GetRangeLineInMetres(image.startRangeLine + 1) - f.firstRange;
    }
    char title[160];
    std::snprintf(title, sizeof(title), "SONAR %u  %s  %.1f m  %ux%u", image.sonarId,
                  FormatPingTime(image.pingTime).c_str(), ImageRange(image), image.numRangeLines,
                  image.lineWidth);
    f.title = title;
    return f;
}

bool WriteFanPng(const CTgtImg& image, const std::string& path, int width, std::string* error) {
    FanOptions options;
    options.width = width;
    return WritePng(path, RenderFan(FanSourceOf(image), options), error);
}

}  // namespace ovx4tool
