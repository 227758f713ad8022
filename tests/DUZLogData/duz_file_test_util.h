// Helpers for the DUZ file tests: test images, scratch directories, whole-file bytes, and
// waiting on a condition with a deadline.
#ifndef OVX4_TESTS_DUZLOGDATA_DUZ_FILE_TEST_UTIL_H
#define OVX4_TESTS_DUZLOGDATA_DUZ_FILE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace duzfile {

using Bytes = std::vector<std::uint8_t>;

// A fresh, empty directory removed with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir() {
        path_ = (boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("duzfiles-%%%%-%%%%-%%%%"))
                    .string();
        boost::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Waits until `done` holds, checking it again and again, for at most `seconds`.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// What an image holds, for building one and comparing it after a round trip.
struct ImageShape {
    unsigned int lines = 12;
    unsigned int beams = 8;
    double pingTime = 1000.0;
    unsigned int targets = 0;
    std::uint32_t gainType = 0;
    unsigned int seed = 1;
};

// Sample r, c of an image: mostly faint background (0 to 2, stored as 0) with bright values; the
// last samples of every row are faint so that nothing is lost to the sample stream's end code.
inline std::uint8_t Sample(const ImageShape& shape, unsigned int r, unsigned int c) {
    const unsigned int v = (r * 31u + c * 17u + shape.seed * 7u) % 23u;
    if (c + 2 >= shape.beams || v < 12) {
        return static_cast<std::uint8_t>(v % 3);
    }
    return static_cast<std::uint8_t>(40 + v * 9);
}

inline void FillImage(CTgtImg& image, const ImageShape& shape) {
    image.AllocateData(shape.lines, shape.beams);
    for (unsigned int r = 0; r < shape.lines; ++r) {
        for (unsigned int c = 0; c < shape.beams; ++c) {
            image.data[r * shape.beams + c] = Sample(shape, r, c);
        }
    }
    image.AllocateBearingTable(shape.beams);
    for (unsigned int c = 0; c < shape.beams; ++c) {
        image.beamInfo.bearingTable[c] = -60.0 + 120.0 * c / shape.beams + shape.seed;
    }
    image.AllocateExtraLineInfo(shape.lines, 1);
    for (unsigned int r = 0; r < shape.lines; ++r) {
        image.lineExtraInfo[r].lineInfo = static_cast<std::uint16_t>(r + shape.seed);
        image.lineExtraInfo[r].lineFlags = static_cast<std::uint16_t>(0x100 + r);
    }
    image.startBeam = 0;
    image.endBeam = shape.beams;
    image.startRangeLine = 0;
    image.endRangeLine = shape.lines;
    image.pingTime = shape.pingTime;
    image.gainType = shape.gainType;
    image.sonarId = static_cast<std::uint16_t>(shape.seed);
    image.SetSize(shape.targets);
    for (unsigned int t = 0; t < shape.targets; ++t) {
        image[static_cast<int>(t)].tgtDword0 = 100 + t + shape.seed;
        image[static_cast<int>(t)].tgtDouble0 = 0.5 * t + shape.seed;
    }
}

// Checks that `image` holds what `shape` built, as read back from a file (faint samples as 0).
inline void ExpectImage(const CTgtImg& image, const ImageShape& shape) {
    ASSERT_EQ(image.numRangeLines, shape.lines);
    ASSERT_EQ(image.lineWidth, shape.beams);
    EXPECT_EQ(image.pingTime, shape.pingTime);
    EXPECT_EQ(image.gainType, shape.gainType);
    EXPECT_EQ(image.sonarId, shape.seed);
    unsigned int wrong = 0;
    for (unsigned int r = 0; r < shape.lines; ++r) {
        for (unsigned int c = 0; c < shape.beams; ++c) {
            const std::uint8_t expected = Sample(shape, r, c) < 3 ? 0 : Sample(shape, r, c);
            wrong += image.data[r * shape.beams + c] != expected;
        }
    }
    EXPECT_EQ(wrong, 0u) << "samples differ";
    ASSERT_EQ(image.beamInfo.numBearings, static_cast<std::int16_t>(shape.beams));
    EXPECT_EQ(image.beamInfo.bearingTable[shape.beams - 1],
              -60.0 + 120.0 * (shape.beams - 1) / shape.beams + shape.seed);
    ASSERT_EQ(image.numLineExtraInfo, shape.lines);
    EXPECT_EQ(image.lineExtraInfo[shape.lines - 1].lineInfo, shape.lines - 1 + shape.seed);
    ASSERT_EQ(image.Size(), shape.targets);
    for (unsigned int t = 0; t < shape.targets; ++t) {
        EXPECT_EQ(image[static_cast<int>(t)].tgtDword0, 100 + t + shape.seed);
    }
}

}  // namespace duzfile

#endif  // OVX4_TESTS_DUZLOGDATA_DUZ_FILE_TEST_UTIL_H
