/*
 * Checks PingBuffer without any network: its initial markers, the helpers that decode packet
 * fields, and the states that decide when a ping is finished. A buffer tracks the main image
 * itself and may hold a sub-buffer for the acoustic zoom, created on request through
 * getAcousticZoom(). UpdateState() sets the states of both, and hasPingCompleted() reads them and
 * may also change the zoom state. The tables therefore list the zoom state expected after each
 * call.
 */
#include "console/ping_buffer.h"

#include <memory>

#include <gtest/gtest.h>

namespace console {
namespace {

TEST(PingBuffer, EmptyBufferCarriesItsMarkers) {
    auto b = std::make_unique<PingBuffer>();
    EXPECT_EQ(b->head.common.tag, 0x41);
    EXPECT_EQ(b->head.common.byte1, 1);
    EXPECT_EQ(b->head.common.kind, 1);
    // The unary plus hands EXPECT_EQ an int value instead of a reference to the field inside the
    // packet struct.
    EXPECT_EQ(+b->head.pingNumber, 255);
    // The first, a middle and the last line stand for the whole array. Ping id 255 with sonar id 0
    // marks a slot that no line has filled yet.
    for (unsigned i : {0u, 1234u, kMaxPingLines - 1}) {
        const CKavPingLineInt& line = b->lines[i];
        EXPECT_EQ(line.common.tag, 0x42);
        EXPECT_EQ(line.common.byte1, 1);
        EXPECT_EQ(line.common.kind, 1);
        EXPECT_EQ(line.pingId, 255);
        EXPECT_EQ(+line.common.sonarId, 0);
        EXPECT_EQ(line.samples[0], 0);
        EXPECT_EQ(line.samples[kMaxLineSamples - 1], 0);
    }
    EXPECT_EQ(b->zoomHead.common.tag, 0xD5);
    EXPECT_EQ(b->numBeams, 512);
    EXPECT_FLOAT_EQ(b->aperture, 120.0f);
    EXPECT_EQ(b->state, ePingIdle);
    EXPECT_TRUE(b->zoomBuffers.empty());
    EXPECT_FALSE(b->IsAwaitingBuild());
}

TEST(PingBuffer, PacketFieldHelpers) {
    // Without bit 5 the low four bits are an exponent, so 0x03 gives 2 to the power 3 = 8. With
    // bit 5 they are the factor itself, so 0x23 gives 3.
    struct Case {
        uint8_t code;
        unsigned factor;
    } cases[] = {{0x00, 1}, {0x01, 2},  {0x03, 8}, {0x0F, 32768},
                 {0x23, 3}, {0x2F, 15}, {0x21, 1}, {0x20, 1} /* factor 0 read as 1 */};
    for (const Case& c : cases) {
        EXPECT_EQ(RangeCompressionFactor(c.code), c.factor) << "code " << int(c.code);
    }
    // Only the bits from 7 up count, in units of four bytes: 3 has none of them set, and 0xFFFF
    // gives 511 * 4 = 2044.
    EXPECT_EQ(SampleBytes(0x0003), 0u);
    EXPECT_EQ(SampleBytes(511 << 7), 2044u);
    EXPECT_EQ(SampleBytes(0xFFFF), 2044u);
}

TEST(PingBuffer, AcousticZoomIsCreatedOnceForIndexZeroOnly) {
    auto b = std::make_unique<PingBuffer>();
    EXPECT_EQ(b->getAcousticZoom(0, false), nullptr);
    EXPECT_EQ(b->getAcousticZoom(1, true), nullptr);
    PingBuffer* z = b->getAcousticZoom(0, true);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(b->getAcousticZoom(0, true), z);
    EXPECT_EQ(b->getAcousticZoom(0, false), z);
    // Index 1 is refused even now that a sub-buffer exists, and the refusal adds nothing to
    // zoomBuffers.
    EXPECT_EQ(b->getAcousticZoom(1, true), nullptr);
    EXPECT_EQ(b->zoomBuffers.size(), 1u);
}

// The main image must have its tail, and a zoom that is merely requested or has only its head
// holds the ping back; one with data or idle does not. A zoom whose tail has arrived is set back
// to idle, but only when the ping as a whole is complete, so the query has a side effect.
TEST(PingBuffer, HasPingCompletedWalksTheZoomSubBuffer) {
    struct Case {
        MsgStates main;
        int zoom;  // -1: no sub-buffer
        bool complete;
        MsgStates zoomAfter;
    } cases[] = {
        {ePingTailReceived, -1, true, ePingIdle},
        {ePingDataReceived, -1, false, ePingIdle},
        {ePingHeadReceived, ePingTailReceived, false, ePingTailReceived},
        {ePingTailReceived, ePingRequested, false, ePingRequested},
        {ePingTailReceived, ePingHeadReceived, false, ePingHeadReceived},
        {ePingTailReceived, ePingDataReceived, true, ePingDataReceived},
        {ePingTailReceived, ePingIdle, true, ePingIdle},
        {ePingTailReceived, ePingTailReceived, true, ePingIdle},
    };
    for (const Case& c : cases) {
        auto b = std::make_unique<PingBuffer>();
        b->state = c.main;
        // Without a sub-buffer the zoomAfter column is not looked at.
        if (c.zoom >= 0) {
            b->getAcousticZoom(0, true)->state = static_cast<MsgStates>(c.zoom);
        }
        EXPECT_EQ(b->hasPingCompleted(), c.complete) << c.main << "/" << c.zoom;
        if (c.zoom >= 0) {
            EXPECT_EQ(b->zoomBuffers[0]->state, c.zoomAfter) << c.main << "/" << c.zoom;
        }
    }
}

TEST(PingBuffer, UpdateStateReachesTheZoomSubBufferAsAsked) {
    struct Case {
        PingImage image;
        MsgStates state;
        unsigned char index;
        MsgStates zoomAfter;
    } cases[] = {
        {eMainImage, ePingHeadReceived, 0, ePingIdle},
        {eZoomImage, ePingRequested, 0, ePingRequested},
        {eMainAndZoomImage, ePingTailReceived, 0, ePingTailReceived},
        {eMainAndZoomImage, ePingRequested, 5, ePingDataReceived},  // no sub-buffer 5
        {static_cast<PingImage>(3), ePingRequested, 0, ePingDataReceived},
    };
    for (const Case& c : cases) {
        auto b = std::make_unique<PingBuffer>();
        // ePingDataReceived is not passed in by any row, so finding it afterwards proves that the
        // zoom state was left alone.
        b->getAcousticZoom(0, true)->state = ePingDataReceived;
        b->UpdateState(c.image, c.state, c.index);
        // The main state takes the new value in every row, even for a zoom-only update or an image
        // value outside the enumeration. A main-only update also puts the zoom back to idle.
        EXPECT_EQ(b->state, c.state);
        EXPECT_EQ(b->zoomBuffers[0]->state, c.zoomAfter) << c.image << " index " << int(c.index);
    }
}

TEST(PingBuffer, ResetAndReleaseClearWhatTheBuilderLeaves) {
    auto b = std::make_unique<PingBuffer>();
    b->headsReceived = 1;
    b->linesReceived = 10;
    b->tailsReceived = 2;
    b->MarkAwaitingBuild();
    EXPECT_TRUE(b->IsAwaitingBuild());
    b->ResetPacketCounters();
    b->Release();
    EXPECT_EQ(b->headsReceived + b->linesReceived + b->tailsReceived, 0u);
    EXPECT_FALSE(b->IsAwaitingBuild());
}

}  // namespace
}  // namespace console
