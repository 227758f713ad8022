/*
 * Feeds hand-built packets to a KavRxBuffer and checks what it does with them. A ping arrives as a
 * head, its lines and an extended tail; completing it puts a pointer to the filled pool slot on
 * the queue, moves on to the next slot and runs the completion callback. The slot then stays
 * reserved until Release() is called, and a ping that meets a reserved slot is dropped whole. Zoom
 * packets fill a second buffer inside the slot and can hold completion back. The last tests check
 * the answers derived from the head's type, versions and flags, and the ping id and slot
 * arithmetic.
 */
#include "console/kavrel_rx_buffer.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "KavrelComms/KavrelComms.h"
#include "console/packets.h"

namespace console {
namespace {

using testpackets::Bytes;

// Holds the receive buffer together with the queue and status it writes to, and counts completed
// pings. The status can be changed by a test before it sends packets.
class RxBufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rx_ = std::make_unique<KavRxBuffer>(queue_, status_);
        rx_->InstallPingComplete([this] { ++completions_; });
    }

    // Reports the true size of the bytes as the length, so packets sent this way are well formed
    // unless their fields say otherwise. The result tells whether the receiver accepted the
    // packet.
    bool Send(unsigned type, const Bytes& b) {
        return rx_->OnPacket(type, static_cast<unsigned>(b.size()), b.data());
    }

    // One whole ping of `lines` lines (indexes 0 to lines - 1) whose samples all hold `fill`.
    void Ping(uint16_t pingNumber, uint16_t lines, uint8_t fill, uint16_t missing = 0,
              uint8_t compression = 0) {
        testpackets::HeadFields h;
        h.pingNumber = pingNumber;
        // The head counts lines before compression: 10 sent lines at factor 2 give a last line of
        // 20, from which the receiver gets back to 10.
        h.lastLine = static_cast<uint16_t>(lines * RangeCompressionFactor(compression));
        h.compression = compression;
        // The results of the sends are ignored here, because some tests use this helper for pings
        // that must be dropped.
        Send(eKavPingHead, testpackets::Head(h));
        for (uint16_t i = 0; i < lines; ++i) {
            // Lines and tails carry just the low byte of the ping number, so ping 0x0107 is
            // matched as 0x07.
            Send(eKavPingLine, testpackets::Line(1, pingNumber & 0xFF, i, 64, fill));
        }
        Send(eKavPingTailEx, testpackets::TailEx(1, pingNumber & 0xFF, missing));
    }

    // Returns the queued buffers oldest first. Taking a buffer off the queue does not free its
    // slot; that needs Release().
    std::vector<PingBuffer*> Drain() {
        std::vector<PingBuffer*> out;
        PingBuffer* b = nullptr;
        while (queue_.TryPop(b)) {
            out.push_back(b);
        }
        return out;
    }

    // Carries pointers into the pool of rx_ and owns none of them. It is declared before rx_, so
    // it is destroyed after it.
    Queue<PingBuffer*> queue_;
    KavrelStatus status_;
    std::unique_ptr<KavRxBuffer> rx_;
    int completions_ = 0;
};

TEST_F(RxBufferTest, CompletePingIsQueuedOnceWithItsGeometry) {
    status_.sonarType = 30;
    // The request marks the current slot before any packet arrives.
    rx_->getData(false);
    EXPECT_EQ(rx_->PoolBuffer(0).state, ePingRequested);
    Ping(0x0107, 10, 0x5A);
    std::vector<PingBuffer*> queued = Drain();
    ASSERT_EQ(queued.size(), 1u);
    PingBuffer* b = queued[0];
    // The queue hands over the pool slot itself, not a copy, which is why a slot must stay
    // reserved while it is being built.
    EXPECT_EQ(b, &rx_->PoolBuffer(0));
    EXPECT_EQ(rx_->CurrentSlot(), 1);
    EXPECT_EQ(completions_, 1);
    EXPECT_DOUBLE_EQ(rx_->ReceivedPercentAverage(), 100.0);
    EXPECT_EQ(status_.receivedPercentAvg, 100);
    // The receive state is idle again although the slot is still taken. The reservation is kept
    // apart from the state, so both have to be checked.
    EXPECT_EQ(b->state, ePingIdle);
    EXPECT_TRUE(b->IsAwaitingBuild());
    EXPECT_EQ(b->pingId, 0x07);
    EXPECT_EQ(b->expectedLines, 10);
    EXPECT_EQ(b->headSeen, 1);
    EXPECT_GT(b->pingTime, 0.0);
    EXPECT_EQ(b->headsReceived, 1u);
    EXPECT_EQ(b->linesReceived, 10u);
    EXPECT_EQ(b->tailsReceived, 1u);
    EXPECT_EQ(b->sonarType, 30u);
    // The plus passes a promoted copy to EXPECT_EQ, which takes its arguments by reference, and
    // not a reference to the packet field itself.
    EXPECT_EQ(+b->lines[9].lineIndex, 9);
    EXPECT_EQ(b->lines[9].samples[63], 0x5A);
    EXPECT_EQ(+b->lines[10].common.sonarId, 0);  // untouched slot
    // The geometry is the comms library's for the head's sonar id.
    EXPECT_EQ(b->modFrequency, KAVX_GetKavrelModFrequency(1));
    EXPECT_FLOAT_EQ(b->aperture, static_cast<float>(KAVX_GetKavrelAperture(1)));
    // Called with a null array it gives just the number of beams, which sizes the array for the
    // second call.
    const int n = KAVX_GetKavrelBeams(1, nullptr);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 2048);
    std::vector<float> bearings(n);
    KAVX_GetKavrelBeams(1, bearings.data());
    EXPECT_EQ(b->numBeams, n);
    EXPECT_EQ(std::memcmp(b->bearings, bearings.data(), n * sizeof(float)), 0);
}

TEST_F(RxBufferTest, OnlyAnExtendedTailOfTheSamePingCompletesIt) {
    testpackets::HeadFields h;
    Send(eKavPingHead, testpackets::Head(h));
    Send(eKavPingLine, testpackets::Line(1, 7, 0, 8, 1));
    // The plain tail is accepted and changes the state, but neither queues the slot nor runs the
    // callback.
    EXPECT_TRUE(Send(eKavPingTail, testpackets::Tail(1)));
    EXPECT_EQ(rx_->PoolBuffer(0).state, ePingTailReceived);
    // The head opened ping 7, so a tail for ping 8 must be refused and leave the slot open for the
    // right one.
    EXPECT_FALSE(Send(eKavPingTailEx, testpackets::TailEx(1, 8, 0)));  // another ping
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(completions_, 0);
    EXPECT_TRUE(Send(eKavPingTailEx, testpackets::TailEx(1, 7, 0)));
    EXPECT_EQ(Drain().size(), 1u);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(rx_->CurrentSlot(), 1);
}

TEST_F(RxBufferTest, LinesStoreTheirHeaderAndSamples) {
    testpackets::HeadFields h;
    Send(eKavPingHead, testpackets::Head(h));
    struct Case {
        uint16_t index;
        unsigned samples;
        bool stored;
    } cases[] = {{0, 0, true}, {1, 4, true}, {2, 2044, true}, {2499, 64, true}, {2500, 64, false}};
    // The cases cover an empty line, an ordinary one, a very long one and both sides of the index
    // limit: 2499 is stored, while 2500 is accepted without being stored.
    for (const Case& c : cases) {
        EXPECT_TRUE(
            Send(eKavPingLine, testpackets::Line(1, 7, c.index, c.samples, 0xEE, 3, 0, 0xBEEF)));
        if (!c.stored) {
            continue;
        }
        const CKavPingLineInt& slot = rx_->PoolBuffer(0).lines[c.index];
        EXPECT_EQ(+slot.lineWord, 0xBEEF) << c.index;
        EXPECT_EQ(SampleBytes(slot.lineFlags), c.samples) << c.index;
        EXPECT_EQ(slot.pingId, 7);
        // An empty line still stores its header, and its first sample byte stays zero.
        EXPECT_EQ(slot.samples[0], c.samples ? 0xEE : 0) << c.index;
        if (c.samples) {
            EXPECT_EQ(slot.samples[c.samples - 1], 0xEE) << c.index;
        }
        // The byte after the last sample must still be zero, so a copy that runs past the claimed
        // length is noticed.
        EXPECT_EQ(slot.samples[c.samples], 0) << c.index;
    }
    EXPECT_EQ(rx_->PoolBuffer(0).linesReceived, 5u);  // the unstored line is counted too
    EXPECT_EQ(rx_->PoolBuffer(0).state, ePingDataReceived);

    // A line of another ping changes nothing.
    std::vector<char> before(sizeof(CKavPingLineInt));
    std::memcpy(before.data(), &rx_->PoolBuffer(0).lines[1], before.size());
    EXPECT_FALSE(Send(eKavPingLine, testpackets::Line(1, 8, 1, 16, 0x11)));
    EXPECT_EQ(std::memcmp(before.data(), &rx_->PoolBuffer(0).lines[1], before.size()), 0);
    EXPECT_EQ(rx_->PoolBuffer(0).linesReceived, 5u);
}

TEST_F(RxBufferTest, ZoomExtendedTailCompletesThePingAfterTheMainTail) {
    rx_->getData(true);
    testpackets::HeadFields h;
    // Zoom packets before any zoom head of the slot, or with a zoom index other than 0, are
    // dropped.
    EXPECT_FALSE(Send(eKavAZPingLine, testpackets::Line(1, 7, 0, 8, 1)));
    testpackets::ZoomFields badIndex;
    badIndex.zoomIndex = 1;
    EXPECT_FALSE(Send(eKavAZPingHead, testpackets::ZoomHead(badIndex)));
    EXPECT_TRUE(rx_->PoolBuffer(0).zoomBuffers.empty());

    Send(eKavPingHead, testpackets::Head(h));
    EXPECT_TRUE(Send(eKavAZPingHead, testpackets::ZoomHead(testpackets::ZoomFields())));
    ASSERT_EQ(rx_->PoolBuffer(0).zoomBuffers.size(), 1u);
    // The reference stays in use to the end of the test, so it follows one zoom buffer from its
    // head to idle.
    const PingBuffer& z = *rx_->PoolBuffer(0).zoomBuffers[0];
    EXPECT_EQ(z.state, ePingHeadReceived);
    EXPECT_EQ(z.expectedLines, 10);
    EXPECT_FALSE(Send(eKavAZPingLine, testpackets::Line(1, 7, 0, 8, 1, 0, 2)));  // index 2
    EXPECT_TRUE(Send(eKavPingLine, testpackets::Line(1, 7, 0, 8, 1)));
    // The main image is done, the zoom image is still waiting after its head.
    EXPECT_TRUE(Send(eKavPingTailEx, testpackets::TailEx(1, 7, 0)));
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(Send(eKavAZPingLine, testpackets::Line(1, 7, 3, 8, 0x77)));
    EXPECT_EQ(z.lines[3].samples[7], 0x77);
    EXPECT_EQ(z.state, ePingDataReceived);
    EXPECT_TRUE(Send(eKavAZPingTailEx, testpackets::TailEx(1, 7, 0)));
    // Main and zoom image leave together as one queue entry with one callback.
    EXPECT_EQ(Drain().size(), 1u);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(z.state, ePingIdle);
}

TEST_F(RxBufferTest, PoolComesRoundAfterTenBuiltPings) {
    for (int i = 0; i < KavRxBuffer::kPoolSize; ++i) {
        Ping(static_cast<uint16_t>(i), 4, static_cast<uint8_t>(i));
        for (PingBuffer* b : Drain()) {
            // Without the release each slot would remain reserved, and the next trip round the
            // pool would meet it.
            b->Release();  // built
        }
    }
    EXPECT_EQ(completions_, 10);
    // Ten completed pings move the index from 9 back to 0.
    EXPECT_EQ(rx_->CurrentSlot(), 0);
    EXPECT_EQ(rx_->droppedPings(), 0u);
}

TEST_F(RxBufferTest, SlotStillQueuedIsNeverOverwritten) {
    for (int i = 0; i < KavRxBuffer::kPoolSize; ++i) {
        // Every ping has its own fill value, starting at 0x10 for slot 0, so an overwritten slot
        // can be recognised by its samples.
        Ping(static_cast<uint16_t>(i), 4, static_cast<uint8_t>(0x10 + i));
    }
    std::vector<PingBuffer*> queued = Drain();  // taken, but none built yet
    ASSERT_EQ(queued.size(), 10u);
    // The index moves on to slot 0 even though that slot is still reserved; the reservation is
    // checked when the next ping comes.
    EXPECT_EQ(rx_->CurrentSlot(), 0);

    rx_->getData(false);
    Ping(20, 4, 0xFF);  // slot 0 is still being built: the whole ping is dropped
    // Counted per ping and not per packet: the head, four lines and tail of ping 20 add one
    // between them.
    EXPECT_EQ(rx_->droppedPings(), 1u);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(completions_, 10);
    const PingBuffer& slot0 = rx_->PoolBuffer(0);
    EXPECT_EQ(slot0.pingId, 0);
    // The request made by getData() must not mark a reserved slot either.
    EXPECT_EQ(slot0.state, ePingIdle);
    EXPECT_EQ(slot0.lines[3].samples[0], 0x10);
    EXPECT_EQ(slot0.linesReceived, 4u);

    // Releasing slot 0 alone lets the next ping in, and the one after it then stops at slot 1.
    queued[0]->Release();
    Ping(21, 4, 0xAB);
    queued = Drain();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], &slot0);
    EXPECT_EQ(slot0.lines[3].samples[0], 0xAB);
    EXPECT_EQ(rx_->CurrentSlot(), 1);
    Ping(22, 4, 0xCD);  // slot 1 is still reserved
    EXPECT_EQ(rx_->droppedPings(), 2u);
}

TEST_F(RxBufferTest, ShortPacketsAreDroppedWithoutBeingRead) {
    testpackets::HeadFields h;
    Send(eKavPingHead, testpackets::Head(h));
    Send(eKavAZPingHead, testpackets::ZoomHead(testpackets::ZoomFields()));
    // Both heads are in place and no line has been sent, so a rejected packet would have an open
    // slot to damage if it were processed.
    const uint32_t linesBefore = rx_->PoolBuffer(0).linesReceived;
    struct Case {
        unsigned type;
        Bytes full;
        std::size_t length;
    } cases[] = {
        {eKavPingHead, testpackets::Head(h), 46},
        {eKavPingHead, testpackets::Head(h), 0},
        {eKavPingLine, testpackets::Line(1, 7, 0, 8, 1), 15},
        {eKavPingLine, testpackets::Line(1, 7, 0, 8, 1), 23},  // samples claimed, not sent
        {eKavPingLine, testpackets::Line(1, 7, 0, 2044, 1), 16},
        {eKavPingTail, testpackets::Tail(1), 11},
        {eKavPingTailEx, testpackets::TailEx(1, 7, 0), 55},
        {eKavAZPingHead, testpackets::ZoomHead(testpackets::ZoomFields()), 55},
        {eKavAZPingLine, testpackets::Line(1, 7, 0, 8, 1), 20},
        {eKavAZPingTail, testpackets::Tail(1), 2},
        {eKavAZPingTailEx, testpackets::TailEx(1, 7, 0), 12},
    };
    uint32_t dropped = 0;
    for (const Case& c : cases) {
        // A block of exactly the reported length: reading past it is caught by the sanitizer.
        Bytes cut(c.full.begin(), c.full.begin() + c.length);
        // The length is passed separately from the type, and a zero length goes with a null
        // pointer, so the length check has to come before any read.
        EXPECT_FALSE(
            rx_->OnPacket(c.type, static_cast<unsigned>(c.length), c.length ? cut.data() : nullptr))
            << c.type << "/" << c.length;
        // Every rejected packet raises the counter by exactly one, whichever type it has.
        EXPECT_EQ(rx_->droppedShortPackets(), ++dropped) << c.type << "/" << c.length;
    }
    // A null pointer with a plausible length is counted in the same way as a short packet.
    EXPECT_FALSE(rx_->OnPacket(eKavPingLine, 100, nullptr));
    EXPECT_EQ(rx_->droppedShortPackets(), dropped + 1);
    // None of the rejected packets may have moved the main or the zoom image past its head state.
    const PingBuffer& b = rx_->PoolBuffer(0);
    EXPECT_EQ(b.state, ePingHeadReceived);
    EXPECT_EQ(b.headsReceived, 1u);
    EXPECT_EQ(b.linesReceived, linesBefore);
    EXPECT_EQ(b.tailsReceived, 0u);
    EXPECT_EQ(b.zoomBuffers[0]->state, ePingHeadReceived);
    EXPECT_TRUE(Drain().empty());
    // Types that are not ping packets are left to others.
    EXPECT_FALSE(Send(eKavStatus, Bytes(110, 0)));
    EXPECT_FALSE(Send(33, Bytes(8, 0)));
    EXPECT_EQ(rx_->droppedShortPackets(), dropped + 1);
}

TEST_F(RxBufferTest, ReceivedPercentageStaysDefined) {
    Ping(1, 10, 1, 0);  // 100 %
    Ping(2, 10, 1, 5);  // 50 %
    // The mean of 100 and 50; the second ping received 10 - 5 = 5 of its 10 lines.
    EXPECT_DOUBLE_EQ(rx_->ReceivedPercentAverage(), 75.0);
    EXPECT_EQ(status_.receivedPercentAvg, 75);
    Ping(3, 0, 1, 0);  // no lines expected: no percentage recorded
    EXPECT_DOUBLE_EQ(rx_->ReceivedPercentAverage(), 75.0);
    EXPECT_EQ(status_.receivedPercentAvg, 75);
    Ping(4, 10, 1, 40);  // more missing than expected: nothing received
    // The third sample is held at 0 and not allowed to go negative: (100 + 50 + 0) / 3 = 50. The
    // ping without lines adds no sample.
    EXPECT_DOUBLE_EQ(rx_->ReceivedPercentAverage(), 50.0);
    // The sum takes the reported numbers as they are, 0 + 5 + 0 + 40, without limiting the last to
    // the 10 expected lines.
    EXPECT_EQ(status_.missingLinesSum, 45u);
    // Both counts are in uncompressed lines: 10 lines at factor 2 span 20, of which the
    // head reports 2 missing for the one line lost.
    Ping(5, 10, 1, 2, 0x01);
    // The new sample is (20 - 2) / 20 = 90 %, which makes the average (100 + 50 + 0 + 90) / 4 =
    // 60.
    EXPECT_DOUBLE_EQ(rx_->ReceivedPercentAverage(), 60.0);
    Ping(6, 10, 1, 3, 0x20);  // factor 0 read as 1
    // With the factor taken as 1, 3 of 10 lines are missing, which gives 70 %.
    EXPECT_DOUBLE_EQ(rx_->ReceivedPercentAverage(), (100 + 50 + 0 + 90 + 70) / 5.0);
    // The ping with no lines and the one with too many missing are completed like the others.
    EXPECT_EQ(completions_, 6);
}

TEST(RxBufferQueries, CapabilitiesFollowModelAndVersions) {
    // Neighbouring rows differ in few fields to show what decides an answer. Type 30 loses the
    // aperture and half its beams when bf goes from 0x1403 to 0x1502, and type 33 loses range
    // resolution when da goes from 0x1408 to 0x1407.
    struct Case {
        uint8_t type;
        uint16_t bf, da;
        unsigned short maxBeams;
        bool aperture, rangeResolution, velocityMeter;
    } cases[] = {
        {29, 0x0000, 0x0000, 512, true, false, true},
        {30, 0x1403, 0x1408, 512, true, false, true},
        {30, 0x1502, 0x1408, 256, false, false, true},
        {33, 0x140E, 0x1408, 512, true, true, true},
        {33, 0x140E, 0x1407, 512, true, false, true},
        {31, 0x1403, 0x1408, 128, false, false, false},
        {32, 0x0000, 0x0000, 128, false, false, false},
        {3, 0x0000, 0x0000, 256, true, false, true},
        {6, 0x1403, 0x1408, 256, false, false, true},
        {0, 0x0000, 0x0000, 256, false, false, true},
    };
    for (const Case& c : cases) {
        Queue<PingBuffer*> queue;
        KavrelStatus status;
        status.sonarType = c.type;
        status.bfVersion = c.bf;
        status.daVersion = c.da;
        auto rx = std::make_unique<KavRxBuffer>(queue, status);
        EXPECT_EQ(rx->getSonarMaxBeams(), c.maxBeams) << int(c.type) << " " << std::hex << c.bf;
        EXPECT_EQ(rx->isApertureSupported(), c.aperture) << int(c.type) << " " << c.bf;
        EXPECT_EQ(rx->isRangeResolutionSupported(), c.rangeResolution) << int(c.type);
        EXPECT_EQ(rx->hasVelocityMeter(), c.velocityMeter) << int(c.type);
    }
}

TEST(RxBufferQueries, ImageTestsOfTheEarlierHeads) {
    // The type counts as well as the word: content word 4 gives no image for type 208 but does for
    // type 30, and head flags 0 give true for types 3 and 6 but false for type 30.
    struct Case {
        uint8_t type;
        uint16_t headFlags, contentWord;
        bool dmgi, img;
    } cases[] = {
        {6, 0, 0, true, true},  {208, 1, 4, false, false}, {3, 2, 12, false, true},
        {3, 0, 5, true, false}, {30, 0, 4, false, true},
    };
    for (const Case& c : cases) {
        Queue<PingBuffer*> queue;
        KavrelStatus status;
        status.sonarType = c.type;
        auto rx = std::make_unique<KavRxBuffer>(queue, status);
        // Both structures start zeroed, so the one field set from the table is the only input that
        // varies in them.
        CKavPingHead head{};
        head.flags = c.headFlags;
        CKavDMGData data{};
        data.contentWord = c.contentWord;
        EXPECT_EQ(rx->HasDMGI(&head), c.dmgi) << int(c.type) << "/" << c.headFlags;
        EXPECT_EQ(rx->HasImg(&data), c.img) << int(c.type) << "/" << c.contentWord;
    }
}

TEST(RxBufferQueries, PingIdAndSlotArithmetic) {
    Queue<PingBuffer*> queue;
    KavrelStatus status;
    auto rx = std::make_unique<KavRxBuffer>(queue, status);
    // Reports a change and not the value: the first true is no change, the switch to false is
    // reported once, and repeating it is not.
    EXPECT_FALSE(rx->CheckEnactedToggle(true));
    EXPECT_FALSE(rx->CheckEnactedToggle(true));
    EXPECT_TRUE(rx->CheckEnactedToggle(false));
    EXPECT_FALSE(rx->CheckEnactedToggle(false));

    // With check off the first id is returned as it is. With it on, the lower id is the older when
    // the two are close (5 and 3 give 3), but a wide gap is read as a wrapped counter, so 20 is
    // older than 3.
    struct Oldest {
        bool check;
        unsigned char a, b, want;
    } oldest[] = {{false, 5, 3, 5}, {true, 5, 3, 3},   {true, 20, 3, 20},
                  {true, 3, 5, 3},  {true, 3, 20, 20}, {true, 4, 4, 4}};
    for (const Oldest& c : oldest) {
        EXPECT_EQ(rx->DetermineOldestPingID(c.check, c.a, c.b), c.want)
            << int(c.a) << "," << int(c.b);
    }
    // The first id is old when it trails the second by up to 9, as 3 does 12, or leads it by 10 or
    // more, as 13 does 3, which is read as a wrap. Equal ids are not old.
    struct Old {
        unsigned char a, b;
        bool want;
    } old[] = {{4, 4, false}, {3, 12, true}, {3, 13, false}, {12, 3, false}, {13, 3, true}};
    for (const Old& c : old) {
        EXPECT_EQ(rx->DetermineOldPingID(c.a, c.b), c.want) << int(c.a) << "," << int(c.b);
    }
    // The distance from a to b is taken round the ten slots and counts as full from 7 on. From 8
    // to 4 it is 4 - 8 + 10 = 6, not full; from 8 to 5 it is 7, full.
    struct Full {
        int a, b;
        bool want;
    } full[] = {{2, 2, false}, {0, 6, false}, {0, 7, true},
                {8, 4, false}, {8, 5, true},  {9, 0, false}};
    for (const Full& c : full) {
        EXPECT_EQ(rx->CheckBufferFull(c.a, c.b), c.want) << c.a << "," << c.b;
    }
}

}  // namespace
}  // namespace console
