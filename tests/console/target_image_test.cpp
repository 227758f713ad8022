#include "console/target_image.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "KavrelComms/KavrelSim.h"
#include "console/packets.h"

namespace console {
namespace {

using testpackets::Bytes;

// A completed ping buffer of sonar 1 with `beams` beams, built by hand.
class BuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KAVSIM_Reset();  // zoom disabled for every id
        buffer_ = std::make_unique<PingBuffer>();
        buffer_->numBeams = 256;
        buffer_->aperture = 90.0f;
        buffer_->modFrequency = 40001;
        buffer_->pingTime = 1234.5;
        buffer_->sonarType = 30;
        for (int i = 0; i < 256; ++i) {
            buffer_->bearings[i] = 45.0f - i * 0.25f;
        }
    }
    void TearDown() override { KAVSIM_Reset(); }

    // A new ping in the buffer, as its head starts one: lines set before belong to earlier
    // pings.
    void SetHead(const testpackets::HeadFields& h) {
        const Bytes b = testpackets::Head(h);
        std::memcpy(&buffer_->head, b.data(), b.size());
        buffer_->BeginPing();
    }
    // A line of the ping now in `target`.
    void SetLine(PingBuffer& target, uint16_t index, uint8_t fill, uint16_t mode = 0,
                 uint16_t sonarId = 1, uint16_t word = 0) {
        const Bytes b = testpackets::Line(sonarId, 7, index, 2044, fill, mode, 0, word);
        std::memcpy(&target.lines[index], b.data(), b.size());
        target.MarkLineArrived(index);
    }
    PingBuffer& AddZoom(const testpackets::ZoomFields& z) {
        PingBuffer* zoom = buffer_->getAcousticZoom(0, true);
        const Bytes b = testpackets::ZoomHead(z);
        std::memcpy(&zoom->zoomHead, b.data(), b.size());
        zoom->zoomIndex = z.zoomIndex;
        zoom->BeginPing();
        return *zoom;
    }
    static void EnableZoom(bool enabled) {
        AcousticZoomConfig config{};
        config.enabled = enabled ? 1 : 0;
        ASSERT_EQ(KAVSIM_SetAcousticZoom(1, &config), 1);
    }

    std::unique_ptr<PingBuffer> buffer_;
    TargetImage builder_;
    CTgtImg image_;
};

TEST_F(BuilderTest, HeadSetsWindowGeometryAndPingParameters) {
    testpackets::HeadFields h;
    h.firstLine = 0;
    h.lastLine = 1000;
    h.compression = 0x01;  // factor 2
    h.flags = 4;
    h.sosWord = 0xBAB8;
    SetHead(h);
    buffer_->MarkAwaitingBuild();
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_FALSE(buffer_->IsAwaitingBuild());  // given back to the reassembly buffer
    EXPECT_EQ(image_.sonarId, 1);
    EXPECT_EQ(image_.startRangeLine, 0u);
    EXPECT_EQ(image_.endRangeLine, 500u);
    EXPECT_EQ(image_.numRangeLines, 500u);
    EXPECT_EQ(image_.startBeam, 0u);
    EXPECT_EQ(image_.endBeam, 256u);
    EXPECT_EQ(image_.lineWidth, 256u);
    ASSERT_NE(image_.data, nullptr);
    EXPECT_EQ(image_.numLineExtraInfo, 500u);
    EXPECT_EQ(image_.rangeCompression, 2);
    EXPECT_EQ(image_.rangeLineRate, 20000);
    EXPECT_EQ(image_.sosFlag, 1);
    EXPECT_FLOAT_EQ(image_.speedOfSound, 1503.2f);
    EXPECT_FLOAT_EQ(image_.aperture, 90.0f);
    EXPECT_DOUBLE_EQ(image_.pingTime, 1234.5);
    EXPECT_EQ(image_.extFlag0, 1);
    EXPECT_EQ(image_.extFlag1, 0);
    EXPECT_EQ(image_.gainType, 2u);
    EXPECT_EQ(image_.sonarSubType, 2u);
    EXPECT_EQ(image_.zoom.zoomActive, 0);
    ASSERT_EQ(image_.beamInfo.numBearings, 256);
    EXPECT_DOUBLE_EQ(image_.beamInfo.bearingTable[0], -45.0);
    EXPECT_DOUBLE_EQ(image_.beamInfo.bearingTable[255], -(45.0 - 255 * 0.25));
    EXPECT_FALSE(builder_.ProcessPingBuffer(image_, nullptr));
}

TEST_F(BuilderTest, RangeCompressionCodes) {
    struct Case {
        uint8_t code;
        unsigned factor;
    } cases[] = {{0x23, 3}, {0x03, 8}, {0x00, 1}, {0x20, 1} /* factor 0 is read as 1 */};
    for (const Case& c : cases) {
        testpackets::HeadFields h;
        h.lastLine = 2400;
        h.compression = c.code;
        SetHead(h);
        ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
        EXPECT_EQ(image_.rangeCompression, c.factor) << int(c.code);
        EXPECT_EQ(image_.endRangeLine, 2400u / c.factor) << int(c.code);
        EXPECT_EQ(image_.numRangeLines, 2400u / c.factor) << int(c.code);
        EXPECT_EQ(image_.rangeLineRate, 40001 / static_cast<int>(c.factor)) << int(c.code);
    }
}

TEST_F(BuilderTest, RowsTakeLinesOfThisSonarInsideTheWindow) {
    testpackets::HeadFields h;
    h.lastLine = 20;
    SetHead(h);
    SetLine(*buffer_, 0, 0x10, 0, 1, 0x1111);
    SetLine(*buffer_, 1, 0x11, 3);             // mode 3 is copied too
    SetLine(*buffer_, 2, 0x12, 2, 1, 0x2222);  // modes 1 and 2: line info only
    SetLine(*buffer_, 3, 0x13, 1);
    SetLine(*buffer_, 4, 0x14, 0, 9);  // another sonar
    SetLine(*buffer_, 25, 0x25);       // outside the window
    // Rows without samples of this ping are zero, whatever the image held before.
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    std::memset(image_.data, 0xCC, image_.numRangeLines * image_.lineWidth);
    for (unsigned r = 0; r < image_.numLineExtraInfo; ++r) {
        image_.lineExtraInfo[r].lineInfo = 0xCCCC;
    }
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    auto row = [&](unsigned r) { return image_.data[r * image_.lineWidth + 17]; };
    EXPECT_EQ(row(0), 0x10);
    EXPECT_EQ(row(1), 0x11);
    EXPECT_EQ(row(2), 0);  // a mode that carries no image samples
    EXPECT_EQ(row(3), 0);
    EXPECT_EQ(row(4), 0);                                // another sonar's line
    EXPECT_EQ(row(5), 0);                                // no line
    EXPECT_EQ(image_.data[image_.lineWidth - 1], 0x10);  // the whole row
    EXPECT_EQ(image_.lineExtraInfo[0].lineInfo, 0x1111);
    EXPECT_EQ(image_.lineExtraInfo[2].lineInfo, 0x2222);
    EXPECT_EQ(image_.lineExtraInfo[2].lineFlags, (511 << 7) | 2);
    EXPECT_EQ(image_.lineExtraInfo[4].lineInfo, 0);
    EXPECT_EQ(image_.lineExtraInfo[5].lineInfo, 0);
    // Lines 0 to 3 arrived (the modes without samples count: the line came), 4 is another
    // sonar's and 25 lies outside the 20 rows.
    EXPECT_EQ(builder_.LastLineCounts().expected, 20u);
    EXPECT_EQ(builder_.LastLineCounts().arrived, 4u);
}

TEST_F(BuilderTest, LinesOfAnEarlierPingNeverFillARow) {
    testpackets::HeadFields h;
    h.lastLine = 8;
    SetHead(h);
    for (uint16_t r = 0; r < 8; ++r) {
        SetLine(*buffer_, r, static_cast<uint8_t>(0x40 + r));
    }
    buffer_->reportedMissing = 0;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(builder_.LastLineCounts().arrived, 8u);

    // The next ping in the same buffer brings only lines 1 and 6; the other slots still hold
    // the lines of the first ping (same sonar, same indexes), which must not show.
    SetHead(h);
    SetLine(*buffer_, 1, 0x91);
    SetLine(*buffer_, 6, 0x96);
    buffer_->reportedMissing = 6;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    for (unsigned r = 0; r < 8; ++r) {
        const uint8_t want = r == 1 ? 0x91 : r == 6 ? 0x96 : 0;
        for (unsigned b = 0; b < image_.lineWidth; ++b) {
            ASSERT_EQ(image_.data[r * image_.lineWidth + b], want) << "row " << r << " beam " << b;
        }
    }
    const ImageLineCounts& counts = builder_.LastLineCounts();
    EXPECT_EQ(counts.expected, 8u);
    EXPECT_EQ(counts.arrived, 2u);
    EXPECT_EQ(counts.reportedMissing, 6u);

    // The head's missing count is in uncompressed lines: with a factor of 2 it halves.
    h.compression = 0x01;
    h.lastLine = 16;
    SetHead(h);
    buffer_->reportedMissing = 10;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(builder_.LastLineCounts().expected, 8u);
    EXPECT_EQ(builder_.LastLineCounts().arrived, 0u);
    EXPECT_EQ(builder_.LastLineCounts().reportedMissing, 5u);
}

TEST_F(BuilderTest, HeadFlagsKeepThePreviousBlocks) {
    testpackets::HeadFields h;
    h.lastLine = 300;
    SetHead(h);
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    unsigned char* block = image_.data;

    // Bit 0 set: parameters and bearings follow the ping, window end beam and blocks do not.
    h.flags = 5;
    h.lastLine = 100;
    h.sosWord = 14800;
    SetHead(h);
    buffer_->numBeams = 128;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.beamInfo.numBearings, 128);
    EXPECT_FLOAT_EQ(image_.speedOfSound, 1480.0f);
    EXPECT_EQ(image_.endRangeLine, 100u);
    EXPECT_EQ(image_.endBeam, 256u);
    EXPECT_EQ(image_.numRangeLines, 300u);
    EXPECT_EQ(image_.numLineExtraInfo, 300u);
    EXPECT_EQ(image_.data, block);

    // Bit 2 clear: the line information follows the window, the data block stays; a row of
    // the old block beyond the new line information is filled without touching the latter.
    h.flags = 0;
    SetHead(h);
    SetLine(*buffer_, 150, 0x42, 0, 1, 0x4242);
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.endBeam, 128u);
    EXPECT_EQ(image_.numLineExtraInfo, 100u);
    EXPECT_EQ(image_.numRangeLines, 300u);
    EXPECT_EQ(image_.data, block);
    EXPECT_EQ(image_.data[150 * image_.lineWidth], 0x42);

    // No beam count from the comms library: the table stays.
    buffer_->numBeams = 0;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.beamInfo.numBearings, 128);
}

TEST_F(BuilderTest, WindowsThatCannotBeFilledGetNoDataBlock) {
    struct Case {
        uint16_t first, last;
        uint8_t compression;
    } cases[] = {
        {500, 100, 0x00},  // ends before it starts
        {0, 2501, 0x00},   // more lines than a ping buffer holds
        {0, 65535, 0x20},  // factor 0 read as 1: still too many lines
        {9, 7, 0x01},      // compressed: lines 4 to 3
    };
    for (const Case& c : cases) {
        testpackets::HeadFields ok;
        ok.lastLine = 50;
        SetHead(ok);
        ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
        ASSERT_NE(image_.data, nullptr);

        testpackets::HeadFields h;
        h.firstLine = c.first;
        h.lastLine = c.last;
        h.compression = c.compression;
        h.sosWord = 14900;
        SetHead(h);
        SetLine(*buffer_, 0, 0x01);
        ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get())) << c.first << "-" << c.last;
        EXPECT_EQ(image_.data, nullptr) << c.first << "-" << c.last;
        EXPECT_EQ(image_.numRangeLines, 0u);
        EXPECT_EQ(image_.lineExtraInfo, nullptr);
        const unsigned f = RangeCompressionFactor(c.compression);
        EXPECT_EQ(image_.startRangeLine, c.first / f);
        EXPECT_EQ(image_.endRangeLine, c.last / f);
        EXPECT_FLOAT_EQ(image_.speedOfSound, 1490.0f);
        EXPECT_EQ(image_.beamInfo.numBearings, 256);
    }
}

TEST_F(BuilderTest, ZoomImageFollowsTheZoomHeadWhenZoomIsActive) {
    testpackets::HeadFields h;
    h.lastLine = 100;
    SetHead(h);
    testpackets::ZoomFields z;
    z.firstLine = 0;
    z.lastLine = 9;
    z.compression = 0x01;  // factor 2
    z.firstBeam = 10;
    z.endBeam = 30;
    PingBuffer& zoom = AddZoom(z);
    SetLine(zoom, 0, 0x50);
    SetLine(zoom, 1, 0x51, 3);  // the zoom image takes mode 0 only
    SetLine(zoom, 3, 0x53);

    // Zoom not active in the comms library: no zoom image, zoom fields untouched.
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.zoom.zoomActive, 0);
    EXPECT_EQ(image_.zoomEndBeam, 0u);

    EnableZoom(true);
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.zoom.zoomActive, 1);
    EXPECT_EQ(image_.zoom.zoomRangeCompression, 2);
    EXPECT_EQ(image_.zoomStartLine, 0u);
    EXPECT_EQ(image_.zoomEndLine, 4u);
    EXPECT_EQ(image_.zoomStartBeam, 10u);
    EXPECT_EQ(image_.zoomEndBeam, 30u);
    ASSERT_EQ(image_.numZoomLines, 4u);
    ASSERT_EQ(image_.zoomLineWidth, 20u);
    ASSERT_NE(image_.zoomData, nullptr);
    EXPECT_EQ(image_.zoomData[0], 0x50);
    EXPECT_EQ(image_.zoomData[20 + 5], 0);
    EXPECT_EQ(image_.zoomData[3 * 20 + 19], 0x53);
    EXPECT_EQ(image_.numRangeLines, 100u);

    // Zoom rows are copied while bit 2 of contentFlags (samples held) is set, as in the live
    // image's 12; bit 0 alone copies nothing.
    SetLine(zoom, 0, 0x60);
    image_.contentFlags = 1;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.zoomData[0], 0x50);
    image_.contentFlags = 12;
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.zoomData[0], 0x60);

    // A new zoom image that brings only line 3: the rows of the earlier one are cleared.
    SetLine(AddZoom(z), 3, 0x73);
    ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
    EXPECT_EQ(image_.zoomData[0], 0);
    EXPECT_EQ(image_.zoomData[3 * 20], 0x73);

    struct Window {
        uint16_t first, last;
        uint8_t compression;
        unsigned startLine, endLine;
    } windows[] = {{0, 9, 0x01, 0, 4}, {0, 10, 0x01, 0, 4}, {6, 17, 0x22, 3, 8}, {4, 12, 0, 4, 12}};
    for (const Window& w : windows) {
        z.firstLine = w.first;
        z.lastLine = w.last;
        z.compression = w.compression;
        AddZoom(z);
        ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
        EXPECT_EQ(image_.zoomStartLine, w.startLine) << w.first << "-" << w.last;
        EXPECT_EQ(image_.zoomEndLine, w.endLine) << w.first << "-" << w.last;
        EXPECT_EQ(image_.numZoomLines, w.endLine - w.startLine);
    }
}

TEST_F(BuilderTest, ZoomWindowsThatCannotBeFilledGetNoZoomImage) {
    EnableZoom(true);
    testpackets::HeadFields h;
    h.lastLine = 100;
    SetHead(h);
    struct Case {
        uint16_t first, last, firstBeam, endBeam;
    } cases[] = {
        {50, 10, 0, 20},   // lines turned inside out
        {0, 9, 30, 10},    // beams turned inside out
        {0, 3000, 0, 20},  // more lines than a zoom buffer holds
        {0, 9, 0, 4000},   // rows wider than a stored line
    };
    for (const Case& c : cases) {
        testpackets::ZoomFields z;
        z.firstLine = 0;
        z.lastLine = 9;
        PingBuffer& zoom = AddZoom(z);
        SetLine(zoom, 0, 0x50);
        ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
        ASSERT_NE(image_.zoomData, nullptr);

        z.firstLine = c.first;
        z.lastLine = c.last;
        z.firstBeam = c.firstBeam;
        z.endBeam = c.endBeam;
        AddZoom(z);
        ASSERT_TRUE(builder_.ProcessPingBuffer(image_, buffer_.get()));
        EXPECT_EQ(image_.zoomData, nullptr) << c.first << "-" << c.last << "/" << c.endBeam;
        EXPECT_EQ(image_.numZoomLines, 0u);
        EXPECT_EQ(image_.zoom.zoomActive, 0);
        EXPECT_EQ(image_.numRangeLines, 100u);  // the main image is built as usual
        ASSERT_NE(image_.data, nullptr);
    }
}

TEST_F(BuilderTest, TypeCodeMappings) {
    struct Case {
        int type;
        uint32_t gainType, subType;
    } cases[] = {{29, 2, 4}, {30, 2, 2}, {31, 0, 3}, {32, 0, 0},
                 {33, 2, 1}, {3, 1, 0},  {6, 0, 0},  {0, 0, 0}};
    for (const Case& c : cases) {
        builder_.SetGainType(image_, c.type);
        builder_.SetSonarSubType(image_, c.type);
        EXPECT_EQ(image_.gainType, c.gainType) << c.type;
        EXPECT_EQ(image_.sonarSubType, c.subType) << c.type;
    }
}

TEST_F(BuilderTest, FiltersBlendWithThePreviousResult) {
    image_.AllocateData(1, 2);
    auto apply = [&](FILTER_TYPE type, unsigned short level, uint8_t a, uint8_t b) {
        image_.data[0] = a;
        image_.data[1] = b;
        builder_.ApplyFilter(image_, type, level);
        return std::make_pair(int(image_.data[0]), int(image_.data[1]));
    };
    EXPECT_EQ(apply(eAverageFilter, 2, 100, 0), std::make_pair(100, 0));  // starts the history
    EXPECT_EQ(apply(eAverageFilter, 2, 0, 100), std::make_pair(50, 50));  // k = 0.5
    EXPECT_EQ(apply(eAverageFilter, 7, 10, 10), std::make_pair(10, 10));  // no such level
    EXPECT_EQ(apply(ePersistenceFilter, 0, 200, 0), std::make_pair(200, 0));
    EXPECT_EQ(apply(ePersistenceFilter, 0, 0, 50), std::make_pair(180, 50));  // k = 0.9
    EXPECT_EQ(apply(static_cast<FILTER_TYPE>(3), 0, 1, 2), std::make_pair(1, 2));
}

}  // namespace
}  // namespace console
