// Frame sets taken from recordings, so that the codec figures can be checked on frames that a
// head really made rather than on the simulator's (bench_compression --duz=FILE).
//
// A recording may hold images of several geometries (heads, ranges); a set holds frames of one
// size, so the geometry with the most images of one byte per sample is taken, and up to
// kMaxRecordedFrames of its images spread evenly over the file. The samples are as recorded:
// already thresholded by the writer, which changes nothing for a coder with the same threshold.
#pragma once

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "DUZLogData/ecdloginputfile.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "sim_frames.h"

namespace recordedframes {

constexpr unsigned int kMaxRecordedFrames = 64;

// The frames of `path`, labelled "recorded <file name> <lines>x<beams>". Throws
// std::runtime_error when the file cannot be read or holds no image of one byte per sample.
inline simframes::FrameSet FromRecording(const std::string& path) {
    CECD_InputFile reader(path.c_str());
    reader.WaitForFileInfo();
    const unsigned int images = reader.GetNumImages();
    CTgtImg image;
    unsigned int interval = 0;
    // Images per geometry (lines, beams), from the index's images that read.
    std::map<std::pair<std::size_t, std::size_t>, std::vector<unsigned int>> byGeometry;
    for (unsigned int i = 0; i < images; ++i) {
        if (reader.GetTargetImage(i, image, interval) && image.bytesPerSample == 1 &&
            image.data != nullptr && image.numRangeLines > 0 && image.lineWidth > 0) {
            byGeometry[{image.numRangeLines, image.lineWidth}].push_back(i);
        }
    }
    const std::vector<unsigned int>* chosen = nullptr;
    std::pair<std::size_t, std::size_t> geometry{0, 0};
    for (const auto& [size, indices] : byGeometry) {
        if (chosen == nullptr || indices.size() > chosen->size()) {
            chosen = &indices;
            geometry = size;
        }
    }
    if (chosen == nullptr) {
        throw std::runtime_error(path + ": no image of one byte per sample");
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    simframes::FrameSet set{"recorded " + name + " " + std::to_string(geometry.first) + "x" +
                                std::to_string(geometry.second),
                            geometry.first, geometry.second, {}};
    const std::size_t take = std::min<std::size_t>(chosen->size(), kMaxRecordedFrames);
    for (std::size_t k = 0; k < take; ++k) {
        const unsigned int index = (*chosen)[k * chosen->size() / take];
        if (!reader.GetTargetImage(index, image, interval)) {
            throw std::runtime_error(path + ": image " + std::to_string(index + 1) +
                                     " no longer reads");
        }
        set.frames.emplace_back(image.data, image.data + set.Samples());
    }
    return set;
}

}  // namespace recordedframes
