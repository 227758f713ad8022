// The fan renderer: bearings in either unit, every sample drawn at its bearing and range, the
// marks and labels readable and apart at every width, the zoom image as a second fan.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/fan.h"
#include "ovx4/fan_image.h"
#include "ovx4/util.h"

namespace ovx4tool {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The table carries no unit, so each case sets it beside an aperture in degrees. A spread of 120
// against aperture 120 has to be read as degrees, while -1.047 to 1.047 against the same aperture
// is already in radians. The last three tables can't be used, and the bearings must then span the
// aperture instead.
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
    // Range over step gives 4, 6, 5, 6 and 5 marks for the first five pairs. Range 0 has no such
    // quotient, yet must still give a step above zero, here 1.
    const std::pair<double, double> cases[] = {{20.0, 5.0},   {30.0, 5.0}, {10.0, 2.0},
                                               {150.0, 25.0}, {1.0, 0.2},  {0.0, 1.0}};
    for (const auto& [range, step] : cases) {
        EXPECT_DOUBLE_EQ(RangeMarkStep(range), step) << range;
    }
}

TEST(SonarColour, BrightensWithIntensity) {
    // Starts below any possible sum, so that even pure black at intensity 0 passes the first
    // strict comparison.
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

// A quiet image of lines x beams with bearings linear from bearingsDeg[0] to [1].
struct TestImage {
    // Stored row by row, a sample sitting at row * beams + beam. The fan holds a bare pointer into
    // this buffer, and so does a FanSamples copied into a FanSource: the TestImage must outlive
    // each render, and the vector must not be resized.
    std::vector<uint8_t> samples;
    std::vector<double> table;
    FanSamples fan;

    // Needs at least two beams, because the bearing step divides by beams - 1.
    TestImage(int lines, int beams, double fromDeg, double toDeg, double firstRange,
              double metresPerRow)
        : samples(static_cast<size_t>(lines) * beams, 10), table(beams) {
        for (int i = 0; i < beams; ++i) {
            // For 64 beams from -60 to 60 the step is 120 / 63, about 1.9 degrees, so beam 48 lies
            // at 31.4. The product is formed in double before the division, so nothing is
            // truncated.
            table[i] = fromDeg + (toDeg - fromDeg) * i / (beams - 1);
        }
        fan.lines = lines;
        fan.beams = beams;
        fan.samples = samples.data();
        fan.rowBytes = beams;
        fan.bearings = BearingsInRadians(table.data(), beams, beams, std::fabs(toDeg - fromDeg));
        fan.firstRange = firstRange;
        fan.metresPerRow = metresPerRow;
    }
    // A 3 x 3 block of the strongest echo around (row, beam).
    void Spot(int row, int beam) {
        // Nothing checks the bounds, so row and beam must lie at least one away from every edge.
        // At beam 0 the block would spill into the end of the row before.
        for (int dr = -1; dr <= 1; ++dr) {
            for (int db = -1; db <= 1; ++db) {
                samples[(row + dr) * fan.beams + beam + db] = 255;
            }
        }
    }
};

// Range and bearing (degrees) of the centre of the pixels of the strongest colour within rows
// [top, bottom) of the picture, as seen from the given apex; false when there are none.
bool HottestSpot(const IndexedPicture& pic, int top, int bottom, double apexX, double apexY,
                 double pixelsPerMetre, double* range, double* bearing) {
    const Rgb hot = SonarColour(255);
    double sumX = 0, sumY = 0, count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < pic.Width(); ++x) {
            const Rgb c = pic.ColourAt(x, y);
            if (c.r == hot.r && c.g == hot.g && c.b == hot.b) {
                sumX += x + 0.5;
                sumY += y + 0.5;
                ++count;
            }
        }
    }
    if (count == 0) {
        return false;
    }
    // With the apex at (400, 500) and 50 pixels per metre, a centre at (450, 413.4) gives dx = 1
    // and dy = 1.73, so range 2 m and bearing 30 degrees.
    const double dx = (sumX / count - apexX) / pixelsPerMetre;
    // Picture rows count downwards while range grows upwards from the apex, so the subtraction is
    // turned round. With dx as the first argument of atan2, bearing 0 points straight up and
    // positive bearings lie to the right.
    const double dy = (apexY - sumY / count) / pixelsPerMetre;
    *range = std::hypot(dx, dy);
    *bearing = std::atan2(dx, dy) * 180.0 / kPi;
    return true;
}

TEST(RenderFan, DrawsEachSampleAtItsBearingAndRange) {
    struct Spot {
        const char* name;
        double fromDeg, toDeg;
        int row, beam;
        int width;
    };
    // In the descending table beam 10 lies at 60 - 120 * 10 / 63, about 41 degrees, so it must
    // appear right of centre although it is near the start of its row. The last two widths cover
    // several rows falling on one pixel and one row filling many.
    const Spot spots[] = {
        {"right of centre, far", -60.0, 60.0, 70, 48, 800},
        {"left of centre, near", -60.0, 60.0, 15, 6, 800},
        {"descending table", 60.0, -60.0, 50, 10, 800},
        {"narrow fan", -10.0, 10.0, 90, 32, 800},
        {"fewer pixels than rows", -60.0, 60.0, 60, 40, 300},
        {"many pixels per row", -60.0, 60.0, 40, 20, 3000},
    };
    for (const Spot& s : spots) {
        TestImage img(100, 64, s.fromDeg, s.toDeg, 0.0, 0.1);
        img.Spot(s.row, s.beam);
        FanSource src;
        src.image = img.fan;
        FanLayout layout;
        const IndexedPicture pic = RenderFan(src, FanOptions{s.width}, &layout);
        ASSERT_GT(layout.pixelsPerMetre, 0.0) << s.name;
        EXPECT_EQ(pic.Width(), s.width);
        double range = 0, bearing = 0;
        // The search stops just under the apex, so the strongest colour used lower in the picture
        // can't shift the centre.
        ASSERT_TRUE(HottestSpot(pic, 0, static_cast<int>(layout.apexY) + 2, layout.apexX,
                                layout.apexY, layout.pixelsPerMetre, &range, &bearing))
            << s.name;
        // The block is centred on the middle of its row, hence the half: row 70 is expected at
        // 7.05 m. The tolerance is one and a half rows.
        EXPECT_NEAR(range, (s.row + 0.5) * 0.1, 0.15) << s.name;
        EXPECT_NEAR(bearing, img.table[s.beam], 2.0) << s.name;
    }
}

// Rectangles are half open, x1 and y1 being the first column and row outside. Labels that merely
// touch, such as x1 = 10 beside x0 = 10, don't overlap.
bool Overlap(const PlacedLabel& a, const PlacedLabel& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TEST(RenderFan, LabelsEveryMarkReadablyAndApartAtEveryWidth) {
    TestImage img(200, 64, -60.0, 60.0, 0.0, 0.0375);  // 7.5 m
    FanSource src;
    src.image = img.fan;
    src.title = {"SONAR 7",     "Halvik",   "2024-05-17 13:45:02.125",
                 "RANGE 7.5 m", "GAIN 55%", "200 LINES x 64 BEAMS"};
    int previousScale = 0;
    for (int width : {300, 900, 3000, 5000}) {
        FanLayout layout;
        const IndexedPicture pic = RenderFan(src, FanOptions{width}, &layout);
        std::set<std::string> texts;
        for (const PlacedLabel& l : layout.labels) {
            texts.insert(l.text);
            EXPECT_GE(l.x0, 0) << width << " " << l.text;
            EXPECT_GE(l.y0, 0) << width << " " << l.text;
            EXPECT_LE(l.x1, pic.Width()) << width << " " << l.text;
            EXPECT_LE(l.y1, pic.Height()) << width << " " << l.text;
            // Drawn: some of its pixels differ from the background.
            int inked = 0;
            for (int y = l.y0; y < l.y1; ++y) {
                for (int x = l.x0; x < l.x1; ++x) {
                    inked += pic.ColourAt(x, y).r > 150;
                }
            }
            EXPECT_GT(inked, 0) << width << " " << l.text;
        }
        for (size_t i = 0; i < layout.labels.size(); ++i) {
            for (size_t j = i + 1; j < layout.labels.size(); ++j) {
                EXPECT_FALSE(Overlap(layout.labels[i], layout.labels[j]))
                    << width << ": " << layout.labels[i].text << " / " << layout.labels[j].text;
            }
        }
        // Every range ring including the outermost, the bearings, the sample scale.
        for (const char* t : {"1 m", "6 m", "7.5 m", "0\xC2\xB0", "SAMPLE", "0", "255"}) {
            // The set drops repeats, so a count of 1 means the text appears at least once.
            // "\xC2\xB0" is the degree sign in UTF-8.
            EXPECT_EQ(texts.count(t), 1u) << width << ": " << t;
        }
        int bearingLabels = 0;
        // Five-degree steps meet both permitted spacings: ticks every 10 give up to 13 labels from
        // -60 to 60, ticks every 15 up to 9. Requiring 7 leaves room for a few to be left out.
        for (int d = -60; d <= 60; d += 5) {
            bearingLabels += static_cast<int>(texts.count(std::to_string(d) + "\xC2\xB0"));
        }
        // Both signs must be present to count. Labels every 5 degrees would make both flags true
        // and a missing side both false, and either fails the comparison.
        const bool tens = texts.count("10\xC2\xB0") + texts.count("-10\xC2\xB0") == 2;
        const bool fifteens = texts.count("15\xC2\xB0") + texts.count("-15\xC2\xB0") == 2;
        EXPECT_TRUE(tens != fifteens) << width << ": ticks every 10 or every 15 degrees";
        EXPECT_GE(bearingLabels, 7) << width;
        // The title, whole, in one or more lines.
        std::string all;
        for (const PlacedLabel& l : layout.labels) {
            all += l.text + "\n";
        }
        for (const std::string& item : src.title) {
            EXPECT_NE(all.find(item), std::string::npos) << width << ": " << item;
        }
        // Text grows with the picture: 7 font rows of at least 7 pixels in 3000 pixels.
        EXPECT_GE(layout.textScale, previousScale) << width;
        // In whole numbers this asks for a scale of at least 1 at width 300, 2 at 900, 5 at 3000
        // and 8 at 5000, where 8 * 430 = 3440 covers 3333 and 7 * 430 would not.
        EXPECT_GE(layout.textScale * 430, width * 2 / 3) << width;
        previousScale = layout.textScale;
    }
}

TEST(RenderFan, DrawsTheZoomImageAsASecondFan) {
    TestImage img(200, 64, -60.0, 60.0, 0.0, 0.0375);
    TestImage zoom(120, 16, -10.0, 10.0, 3.2, 0.0125);  // 3.2 m to 4.7 m, finer rows
    // Only the zoom gets a spot, at 3.956 m and 4.67 degrees, so the strongest colour can't come
    // from the main fan's samples.
    zoom.Spot(60, 11);
    FanSource src;
    src.image = img.fan;
    src.hasZoom = true;
    src.zoom = zoom.fan;
    src.zoomTitle = {"ZOOM", "3.2 m TO 4.7 m"};
    FanLayout layout;
    const IndexedPicture pic = RenderFan(src, FanOptions{900}, &layout);
    ASSERT_GT(layout.zoomPixelsPerMetre, layout.pixelsPerMetre);
    EXPECT_GT(layout.zoomApexY, layout.apexY);
    double range = 0, bearing = 0;
    const int zoomTop = static_cast<int>(layout.zoomApexY - 4.7 * layout.zoomPixelsPerMetre) - 2;
    // The inner edge at 3.2 m sinks towards the sides: at 10 degrees it is only 3.2 * cos(10) =
    // 3.15 m above the apex. A limit of 3.1 m takes in the whole zoom fan.
    const int zoomBottom = static_cast<int>(layout.zoomApexY - 3.1 * layout.zoomPixelsPerMetre);
    ASSERT_TRUE(HottestSpot(pic, zoomTop, zoomBottom, layout.zoomApexX, layout.zoomApexY,
                            layout.zoomPixelsPerMetre, &range, &bearing));
    EXPECT_NEAR(range, 3.2 + 60.5 * 0.0125, 0.02);
    EXPECT_NEAR(bearing, zoom.table[11], 1.0);
    std::set<std::string> texts;
    for (const PlacedLabel& l : layout.labels) {
        texts.insert(l.text);
    }
    for (const char* t : {"ZOOM  3.2 m TO 4.7 m", "3.2 m", "4 m", "4.7 m", "7.5 m"}) {
        EXPECT_EQ(texts.count(t), 1u) << t;
    }
}

// Images of one geometry share the pixel map: whatever was drawn before, a picture comes out as
// if it were the first.
TEST(RenderFan, APictureDoesNotDependOnThePicturesBefore) {
    TestImage a(200, 64, -60.0, 60.0, 0.0, 0.0375);
    TestImage b(200, 64, -60.0, 60.0, 0.0, 0.0375);
    TestImage other(150, 32, -45.0, 45.0, 1.0, 0.05);
    a.Spot(50, 10);
    b.Spot(150, 50);
    FanSource sa, sb, so;
    sa.image = a.fan;
    sb.image = b.fan;
    so.image = other.fan;
    so.hasZoom = true;
    so.zoom = b.fan;
    const IndexedPicture first = RenderFan(sa, FanOptions{600});
    // The renders in between try other samples at the same geometry and width, then another
    // geometry with a zoom, then another width. Each could leave something behind that the last
    // render would wrongly reuse.
    RenderFan(sb, FanOptions{600});
    RenderFan(so, FanOptions{600});
    RenderFan(sb, FanOptions{700});
    const IndexedPicture again = RenderFan(sa, FanOptions{600});
    ASSERT_EQ(first.Height(), again.Height());
    int differ = 0;
    for (int y = 0; y < first.Height(); ++y) {
        differ += !std::equal(first.Row(y), first.Row(y) + first.Width(), again.Row(y));
    }
    EXPECT_EQ(differ, 0);
}

TEST(RenderFan, SaysSoWhenThereIsNoImage) {
    // The first source is left as constructed. The second describes a full geometry but gets no
    // sample pointer, so dimensions alone must not be enough to draw a fan.
    FanSource cases[2];
    cases[1].image.lines = 10;  // no samples
    cases[1].image.beams = 4;
    cases[1].image.rowBytes = 4;
    cases[1].image.bearings = {0, 0, 0, 0};
    cases[1].image.metresPerRow = 0.1;
    for (const FanSource& src : cases) {
        FanLayout layout;
        const IndexedPicture pic = RenderFan(src, FanOptions{300}, &layout);
        EXPECT_EQ(layout.pixelsPerMetre, 0.0);
        EXPECT_EQ(pic.Width(), 300);
        EXPECT_GT(pic.Height(), 0);
    }
}

// The library's image as the renderer sees it: title, ranges of both windows, zoom columns.
TEST(FanSourceOf, TakesTitleAndZoomWindowFromTheImage) {
    CTgtImg img;
    img.sonarId = 3;
    img.sonarSubType = 1;
    img.gainPercent = 55;
    img.speedOfSound = 1500.0f;
    img.rangeCompression = 4;
    // The range per line follows from half the speed of sound: 1500 / 2 / 20000 = 0.0375 m.
    img.rangeLineRate = 20000;  // 0.0375 m per compressed line, 0.009375 m uncompressed
    img.startRangeLine = 0;
    img.endRangeLine = 200;
    img.AllocateData(200, 64);
    img.AllocateBearingTable(64);
    for (int b = 0; b < 64; ++b) {
        img.beamInfo.bearingTable[b] = -60.0 + 120.0 * b / 63;
    }
    img.aperture = 120.0f;
    img.pingTime = 1.4e9;
    img.zoom.zoomActive = 1;
    img.zoom.zoomRangeCompression = 2;  // 0.01875 m per zoom row
    img.zoomStartBeam = 24;
    // Counted in zoom rows: 160 * 0.01875 = 3 m, not 160 * 0.0375 = 6 m.
    img.zoomStartLine = 160;  // 3 m
    img.AllocateAZData(80, 16);

    const FanSource f = FanSourceOf(img);
    const std::vector<std::string> title = {"SONAR 3",     "Halvik",   FormatPingTime(1.4e9),
                                            "RANGE 7.5 m", "GAIN 55%", "200 LINES x 64 BEAMS"};
    EXPECT_EQ(f.title, title);
    EXPECT_NEAR(f.image.metresPerRow, 0.0375, 1e-9);
    ASSERT_TRUE(f.hasZoom);
    EXPECT_EQ(f.zoom.lines, 80);
    EXPECT_EQ(f.zoom.beams, 16);
    // Compares pointers: the source refers to the image's own zoom buffer, so img must outlive f.
    EXPECT_EQ(f.zoom.samples, img.zoomData);
    EXPECT_NEAR(f.zoom.metresPerRow, 0.01875, 1e-9);
    EXPECT_NEAR(f.zoom.firstRange, 3.0, 1e-9);
    ASSERT_EQ(f.zoom.bearings.size(), 16u);
    // There is one zoom column per beam: 16 columns from beam 24 end at beam 39, with the same
    // bearings as those beams of the image.
    EXPECT_DOUBLE_EQ(f.zoom.bearings[0], f.image.bearings[24]);
    EXPECT_DOUBLE_EQ(f.zoom.bearings[15], f.image.bearings[39]);

    img.zoomStartBeam = 50;  // the window would reach past the bearing table
    EXPECT_FALSE(FanSourceOf(img).hasZoom);
    // Back in range, so that the cleared zoomActive is the only reason left to drop the zoom.
    img.zoomStartBeam = 24;
    img.zoom.zoomActive = 0;
    EXPECT_FALSE(FanSourceOf(img).hasZoom);
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
