// The fan renderer: bearings in either unit, every sample drawn at its bearing and range.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ovx4/fan.h"

namespace ovx4tool {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(BearingsInRadians, RecognisesTheUnitFromTheAperture) {
    struct Case {
        const char* name;
        std::vector<double> table;
        int beams;
        double aperture;
        double first, last;  // expected, radians
    };
    const double d60 = 60.0 * kPi / 180.0;
    const Case cases[] = {
        {"degrees", {-60.0, 0.0, 60.0}, 3, 120.0, -d60, d60},
        {"radians", {-d60, 0.0, d60}, 3, 120.0, -d60, d60},
        {"descending degrees", {65.0, 0.0, -65.0}, 3, 130.0, 65.0 * kPi / 180, -65.0 * kPi / 180},
        {"table shorter than the beams: spread over the aperture", {1.0}, 3, 120.0, -d60, d60},
        {"no spread: spread over the aperture", {5.0, 5.0, 5.0}, 3, 120.0, -d60, d60},
        {"non-finite entry", {-60.0, NAN, 60.0}, 3, 120.0, -d60, d60},
    };
    for (const Case& c : cases) {
        const std::vector<double> b = BearingsInRadians(
            c.table.data(), static_cast<int>(c.table.size()), c.beams, c.aperture);
        ASSERT_EQ(b.size(), static_cast<size_t>(c.beams)) << c.name;
        EXPECT_NEAR(b.front(), c.first, 1e-9) << c.name;
        EXPECT_NEAR(b.back(), c.last, 1e-9) << c.name;
    }
    EXPECT_TRUE(BearingsInRadians(nullptr, 0, 0, 120.0).empty());
}

TEST(RangeMarkStep, GivesAboutFiveRoundMarks) {
    const std::pair<double, double> cases[] = {{20.0, 5.0},   {30.0, 5.0}, {10.0, 2.0},
                                               {150.0, 25.0}, {1.0, 0.2},  {0.0, 1.0}};
    for (const auto& [range, step] : cases) {
        EXPECT_DOUBLE_EQ(RangeMarkStep(range), step) << range;
    }
}

TEST(SonarColour, BrightensWithIntensity) {
    int previous = -1;
    for (int i = 0; i < 256; i += 15) {
        const Rgb c = SonarColour(static_cast<uint8_t>(i));
        const int brightness = c.r + c.g + c.b;
        EXPECT_GT(brightness, previous) << i;
        previous = brightness;
    }
    const Rgb dark = SonarColour(0);
    EXPECT_LT(dark.r + dark.g + dark.b, 60);
}

// A quiet image with one strong sample: its pixel must lie at the sample's bearing and range.
struct Spot {
    const char* name;
    std::vector<double> bearingsDeg;  // of beams 0 and beams-1, linear between
    int row;
    int beam;
};

TEST(RenderFan, DrawsEachSampleAtItsBearingAndRange) {
    const int lines = 100;
    const int beams = 64;
    const Spot spots[] = {
        {"right of centre, far", {-60.0, 60.0}, 70, 48},
        {"left of centre, near", {-60.0, 60.0}, 15, 6},
        {"descending table", {60.0, -60.0}, 50, 10},
        {"narrow fan", {-10.0, 10.0}, 90, 32},
    };
    for (const Spot& s : spots) {
        std::vector<uint8_t> samples(lines * beams, 10);
        for (int dr = -1; dr <= 1; ++dr) {
            for (int db = -1; db <= 1; ++db) {
                samples[(s.row + dr) * beams + s.beam + db] = 255;
            }
        }
        std::vector<double> table(beams);
        for (int i = 0; i < beams; ++i) {
            table[i] = s.bearingsDeg[0] + (s.bearingsDeg[1] - s.bearingsDeg[0]) * i / (beams - 1);
        }
        FanSource src;
        src.lines = lines;
        src.beams = beams;
        src.samples = samples.data();
        src.rowBytes = beams;
        const double aperture = std::fabs(s.bearingsDeg[1] - s.bearingsDeg[0]);
        src.bearings = BearingsInRadians(table.data(), beams, beams, aperture);
        src.firstRange = 0.0;
        src.metresPerRow = 0.1;
        FanLayout layout;
        const Raster pic = RenderFan(src, FanOptions{800}, &layout);
        ASSERT_GT(layout.pixelsPerMetre, 0.0) << s.name;
        EXPECT_EQ(pic.Width(), 800);

        // The centre of the hottest pixels is where the spot was drawn.
        int best = -1;
        for (int y = 0; y < pic.Height(); ++y) {
            for (int x = 0; x < pic.Width(); ++x) {
                const uint8_t* p = pic.Row(y) + 3 * x;
                best = std::max(best, p[0] + p[1] + p[2]);
            }
        }
        const Rgb hot = SonarColour(255);
        EXPECT_EQ(best, hot.r + hot.g + hot.b) << s.name;
        double sumX = 0, sumY = 0, count = 0;
        for (int y = 0; y < pic.Height(); ++y) {
            for (int x = 0; x < pic.Width(); ++x) {
                const uint8_t* p = pic.Row(y) + 3 * x;
                if (p[0] + p[1] + p[2] == best) {
                    sumX += x + 0.5;
                    sumY += y + 0.5;
                    ++count;
                }
            }
        }
        const double dx = (sumX / count - layout.apexX) / layout.pixelsPerMetre;
        const double dy = (layout.apexY - sumY / count) / layout.pixelsPerMetre;
        const double range = std::hypot(dx, dy);
        const double bearing = std::atan2(dx, dy) * 180.0 / kPi;
        EXPECT_NEAR(range, s.row * 0.1, 0.15) << s.name;
        EXPECT_NEAR(bearing, table[s.beam], 2.0) << s.name;
    }
}

TEST(RenderFan, SaysSoWhenThereIsNoImage) {
    const FanSource cases[] = {
        FanSource(),  // nothing at all
        [] {
            FanSource f;
            f.lines = 10;
            f.beams = 4;
            f.rowBytes = 4;
            f.bearings = {0, 0, 0, 0};
            f.metresPerRow = 0.1;
            return f;  // no samples
        }(),
    };
    for (const FanSource& src : cases) {
        FanLayout layout;
        const Raster pic = RenderFan(src, FanOptions{300}, &layout);
        EXPECT_EQ(layout.pixelsPerMetre, 0.0);
        EXPECT_EQ(pic.Width(), 300);
        EXPECT_GT(pic.Height(), 0);
    }
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
