// The synthetic scene (seabed, targets, speckle, attenuation, gain, test pattern) and the zoom
// window a head derives from any zoom configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "KavrelComms/HeadModel.h"
#include "KavrelComms/SyntheticScene.h"

namespace {

using kavsim::SceneSetup;
using kavsim::SyntheticScene;

// A whole ping of the scene: lines x beams samples.
std::vector<unsigned char> Render(const SceneSetup& setup, int lines) {
    SyntheticScene scene;
    scene.Prepare(setup);
    const double lineMetres = setup.range / lines;
    std::vector<unsigned char> image(static_cast<std::size_t>(lines) * setup.beams);
    for (int r = 0; r < lines; ++r) {
        scene.FillLine((r + 0.5) * lineMetres, lineMetres, r, 0, setup.beams,
                       image.data() + static_cast<std::size_t>(r) * setup.beams);
    }
    return image;
}

double Mean(const std::vector<unsigned char>& image, int beams, int fromLine, int toLine) {
    const auto* b = image.data() + static_cast<std::size_t>(fromLine) * beams;
    const auto* e = image.data() + static_cast<std::size_t>(toLine) * beams;
    return std::accumulate(b, e, 0.0) / static_cast<double>(e - b);
}

TEST(SyntheticSceneTest, ShowsASeabedBeyondTheWaterAndStrongTargets) {
    SceneSetup s;
    s.range = 40.0;
    s.beams = 512;
    s.gain = 60;
    s.seed = 3;
    const int lines = 1000;
    const std::vector<unsigned char> image = Render(s, lines);
    // The seabed lies between 0.46 and 0.64 of the range, across every beam.
    const double water = Mean(image, s.beams, 50, 400);
    const double bed = Mean(image, s.beams, 660, 760);
    EXPECT_LT(water, 20.0);
    EXPECT_GT(bed, 3.0 * water);
    // Most of the water column is below the recorder's noise threshold of 3.
    const auto below3 = std::count_if(image.begin() + 50 * s.beams, image.begin() + 400 * s.beams,
                                      [](unsigned char v) { return v < 3; });
    EXPECT_GT(below3, 350 * s.beams * 7 / 10);
    // Beyond the bed's first return the level falls with range.
    EXPECT_GT(bed, Mean(image, s.beams, 900, 1000));
    // Targets stand out of the water column.
    int strong = 0;
    for (int r = 0; r < 455; ++r) {
        for (int b = 0; b < s.beams; ++b) {
            strong += image[static_cast<std::size_t>(r) * s.beams + b] >= 100 ? 1 : 0;
        }
    }
    EXPECT_GE(strong, 5);
    // Speckle: the seabed is not one flat level.
    const auto* row = image.data() + static_cast<std::size_t>(700) * s.beams;
    EXPECT_GT(*std::max_element(row, row + s.beams) - *std::min_element(row, row + s.beams), 40);
}

TEST(SyntheticSceneTest, IsDeterministicForASeedAndFollowsGain) {
    SceneSetup s;
    s.range = 20.0;
    s.beams = 256;
    s.seed = 11;
    s.pingNumber = 4;
    EXPECT_EQ(Render(s, 300), Render(s, 300));
    SceneSetup otherSeed = s;
    otherSeed.seed = 12;
    EXPECT_NE(Render(s, 300), Render(otherSeed, 300));
    SceneSetup nextPing = s;
    nextPing.pingNumber = 5;
    EXPECT_NE(Render(s, 300), Render(nextPing, 300));

    SceneSetup low = s;
    low.gain = 10;
    SceneSetup high = s;
    high.gain = 90;
    EXPECT_GT(Mean(Render(high, 300), s.beams, 0, 300),
              2.0 * Mean(Render(low, 300), s.beams, 0, 300));
}

TEST(SyntheticSceneTest, TestPatternAndClippedBeamsWriteOnlyWhatWasAsked) {
    SceneSetup s;
    s.beams = 64;
    s.pingNumber = 300;
    s.testPattern = true;
    SyntheticScene scene;
    scene.Prepare(s);
    std::vector<unsigned char> out(16, 0xEE);
    scene.FillLine(1.0, 0.1, 7, 10, 16, out.data());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], static_cast<unsigned char>(7 + 10 + i + 300));
    }
    // Beams past the last one are left untouched; a buffer of exactly count bytes suffices.
    std::vector<unsigned char> tail(8, 0xEE);
    scene.FillLine(1.0, 0.1, 0, 60, 8, tail.data());
    EXPECT_EQ(tail[3], static_cast<unsigned char>(63 + 300));
    EXPECT_EQ(tail[4], 0xEE);
    s.testPattern = false;
    scene.Prepare(s);
    std::vector<unsigned char> none(4, 0xEE);
    scene.FillLine(1.0, 0.1, 0, 64, 4, none.data());
    EXPECT_EQ(none, std::vector<unsigned char>(4, 0xEE));
}

TEST(ZoomGeometryTest, AnyConfigurationGivesAWindowTheHeadCanSend) {
    const kavsim::HeadModel model = kavsim::ModelFor(30, 0x1403);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double range, centre, span, bearing, bearingSpan, factor;
    };
    const Case cases[] = {
        {20, 10, 4, 0, 20, 1.5},         {20, 0, 0, 0, 0, 0},          // automatic window
        {150, 75, 500, 0, 1000, 1.0},    {150, -5, 150, 80, 5, 16.0},  // too large, off the fan
        {20, 1e9, 1e-9, -1e9, 1e-9, 99}, {100, nan, nan, nan, nan, nan},
        {1, 0.5, 1, 0, 130, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        kavsim::PingConfig config;
        config.range = c.range;
        const kavsim::PingGeometry ping = kavsim::ComputeGeometry(config, model, 512);
        AcousticZoomConfig zoom{};
        zoom.enabled = 1;
        zoom.centreRange = c.centre;
        zoom.rangeSpan = c.span;
        zoom.centreBearing = c.bearing;
        zoom.bearingSpan = c.bearingSpan;
        zoom.zoomFactor = c.factor;
        const kavsim::ZoomGeometry z = kavsim::ComputeZoomGeometry(zoom, ping);
        ASSERT_TRUE(z.enabled);
        EXPECT_GE(z.rows, 1);
        EXPECT_LE(z.rows, kavsim::kMaxRangeLines);
        EXPECT_LE(z.lastLine, 65535u);
        // The builder's row count of the window equals the rows sent.
        const int a = static_cast<int>(z.firstLine);
        const int b = static_cast<int>(z.lastLine);
        const int f = z.factor;
        EXPECT_EQ(1 << z.compressionCode, f);
        EXPECT_EQ((b - a) / f - ((b - a + 1) % f != 0 ? 1 : 0), z.rows);
        EXPECT_EQ(z.width % 4, 0);
        EXPECT_GE(z.width, 4);
        EXPECT_GE(z.firstBeam, 0);
        EXPECT_LE(z.firstBeam + z.width, 512);
    }
    AcousticZoomConfig off{};
    EXPECT_FALSE(kavsim::ComputeZoomGeometry(off, kavsim::ComputeGeometry({}, model, 512)).enabled);
}

}  // namespace
