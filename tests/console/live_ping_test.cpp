// A simulated head's pings, reassembled and built into images as a device would.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "DUZLogDataTypes/Time80.h"
#include "KavrelComms/KavrelSim.h"
#include "console/kavrel_rx_buffer.h"
#include "console/target_image.h"

namespace console {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// What one device owns for reception, fed by the comms handler.
struct LiveHead {
    // The queue and the status are declared before rx because members are initialised in that
    // order and rx is built from both. The receiver pushes finished pings into this queue and
    // updates this status.
    Queue<PingBuffer*> queue;
    KavrelStatus status;
    std::unique_ptr<KavRxBuffer> rx = std::make_unique<KavRxBuffer>(queue, status);
    std::mutex mutex;
    std::condition_variable changed;
    int completed = 0;  // guarded by mutex
    int statuses = 0;   // guarded by mutex
};

LiveHead* g_head = nullptr;  // set while the handler is registered

// Runs on a thread other than the test's, which is blocked on the condition variable while it
// waits for these calls. It uses g_head without a null check, so g_head must be set for as long as
// the handler is registered.
void Handler(int type, int length, char* data) {
    if (type == eKavStatus) {
        // Only an accepted status packet is counted, so waiting for statuses > 0 also means that
        // the model type has been decoded.
        if (g_head->status.OnKavrelStatus(data, static_cast<unsigned>(length))) {
            std::lock_guard<std::mutex> guard(g_head->mutex);
            ++g_head->statuses;
            g_head->changed.notify_all();
        }
        return;
    }
    g_head->rx->OnPacket(static_cast<unsigned>(type), static_cast<unsigned>(length), data);
}

// Connects the simulated head to a LiveHead for each test. The simulator and the handler are
// global, so only one such fixture can be active at a time, and the simulator is reset on both
// sides of a test to keep settings such as line loss from leaking.
class LivePingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KAVSIM_Reset();
        KAVSIM_SetStatusPeriodMs(50);
        head_ = std::make_unique<LiveHead>();
        LiveHead* h = head_.get();
        // The callback captures a raw pointer, which stays valid because head_ is destroyed only
        // after TearDown has removed the handler.
        h->rx->InstallPingComplete([h] {
            std::lock_guard<std::mutex> guard(h->mutex);
            ++h->completed;
            h->changed.notify_all();
        });
        // Must precede KAV_SetHandlerFunction, since a packet may arrive as soon as the handler is
        // registered.
        g_head = h;
        ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
        KAV_SetHandlerFunction(Handler);
        std::unique_lock<std::mutex> lock(h->mutex);
        // No test pings before the first status, because the image's gain type and sub-type are
        // expected to match the head's model. The predicate also covers a status that arrived
        // before the wait began.
        ASSERT_TRUE(h->changed.wait_for(lock, kDeadline, [h] { return h->statuses > 0; }));
    }

    void TearDown() override {
        // The reverse of SetUp: the handler is removed and the network stopped before g_head
        // becomes null.
        KAV_SetHandlerFunction(nullptr);
        KAV_StopKavrelNetwork();
        g_head = nullptr;
        KAVSIM_Reset();
    }

    // Sends one ping configuration, waits for the ping, builds it into image_ and returns the
    // buffer it came from (still valid: nothing else pings).
    PingBuffer* PingAndBuild(float range) {
        int before;
        {
            std::lock_guard<std::mutex> guard(head_->mutex);
            // The count is taken before the ping is sent; read afterwards, it could already
            // include a fast ping, and the wait would run into the deadline.
            before = head_->completed;
        }
        KAVX_SetPingToDefaults(1);
        KAVX_AutoPingConfig(1, range, 50, 1500.0f);
        KAVX_SendKavrelPingConfig(1);
        head_->rx->getData(false);
        {
            std::unique_lock<std::mutex> lock(head_->mutex);
            LiveHead* h = head_.get();
            if (!h->changed.wait_for(lock, kDeadline, [&] { return h->completed > before; })) {
                ADD_FAILURE() << "no ping completed within the deadline";
                return nullptr;
            }
        }
        PingBuffer* buffer = nullptr;
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. Callers check for nullptr themselves.
        EXPECT_TRUE(head_->queue.TryPop(buffer));
        if (buffer != nullptr) {
            EXPECT_TRUE(builder_.ProcessPingBuffer(image_, buffer));
            // Only the counters are cleared here; the lines stay in the buffer, and the line loss
            // test compares them with the image afterwards.
            buffer->ResetPacketCounters();
        }
        return buffer;
    }

    std::unique_ptr<LiveHead> head_;
    TargetImage builder_;
    CTgtImg image_;
};

TEST_F(LivePingTest, ImageGeometryFollowsTheStagedRange) {
    // With a null table the call only returns the number of beams, which sizes the vector for the
    // second call.
    const int beams = KAVX_GetKavrelBeams(1, nullptr);
    ASSERT_EQ(beams, 512);
    std::vector<float> bearings(beams);
    KAVX_GetKavrelBeams(1, bearings.data());

    double lastRange = 0.0;
    // The ranges must rise, as each image has to reach farther than the one before.
    for (float range : {20.0f, 50.0f, 120.0f}) {
        ASSERT_NE(PingAndBuild(range), nullptr) << range;
        EXPECT_EQ(image_.sonarId, 1);
        EXPECT_EQ(image_.beamInfo.numBearings, 512);
        EXPECT_EQ(image_.lineWidth, 512u);
        EXPECT_EQ(image_.endBeam, 512u);
        for (int i : {0, 255, 511}) {
            // The image's bearings run with the opposite sign to the head's table.
            EXPECT_DOUBLE_EQ(image_.beamInfo.bearingTable[i], -double(bearings[i])) << i;
        }
        const unsigned f = image_.rangeCompression;
        ASSERT_GE(f, 1u);
        EXPECT_EQ(image_.rangeLineRate, KAVX_GetKavrelModFrequency(1) / static_cast<int>(f));
        EXPECT_EQ(image_.numRangeLines, image_.endRangeLine - image_.startRangeLine);
        EXPECT_LE(image_.numRangeLines, 2500u);
        EXPECT_NEAR(image_.speedOfSound, 1500.0f, 1.0f);
        const double metres = image_.GetRangeLineInMetres(image_.endRangeLine);
        // The last line may miss the requested range by 3 %, which is 0.6 m at 20 m and 3.6 m at
        // 120 m.
        EXPECT_NEAR(metres, range, range * 0.03) << range;
        EXPECT_GT(metres, lastRange);
        lastRange = metres;
        EXPECT_FLOAT_EQ(image_.aperture, static_cast<float>(KAVX_GetKavrelAperture(1)));
        EXPECT_NEAR(image_.pingTime, CTime80::GetCurrentLocalTime(), 10.0);
        EXPECT_EQ(image_.gainType, 2u);  // the default head is a Torvik
        EXPECT_EQ(image_.sonarSubType, 2u);
        ASSERT_NE(image_.data, nullptr);
        // Guards against an image with correct geometry but blank data: more than a tenth of the
        // samples must be non-zero.
        unsigned nonZero = 0;
        for (unsigned i = 0; i < image_.numRangeLines * image_.lineWidth; ++i) {
            nonZero += image_.data[i] != 0;
        }
        EXPECT_GT(nonZero, image_.numRangeLines * image_.lineWidth / 10) << range;
    }
    EXPECT_DOUBLE_EQ(head_->rx->ReceivedPercentAverage(), 100.0);
    EXPECT_EQ(head_->rx->droppedShortPackets(), 0u);
}

TEST_F(LivePingTest, LostLinesLeaveZeroRowsAndLowerTheReceivedPercentage) {
    constexpr float kRange = 120.0f;  // a range that needs range compression
    ASSERT_NE(PingAndBuild(kRange), nullptr);
    ASSERT_GT(image_.rangeCompression, 1);
    const unsigned rows = image_.numRangeLines;
    const unsigned width = image_.lineWidth;
    ASSERT_GT(rows, 100u);
    ASSERT_DOUBLE_EQ(head_->rx->ReceivedPercentAverage(), 100.0);

    ASSERT_EQ(KAVSIM_SetLineLossPercent(1, 10.0), 1);
    unsigned lost = 0;
    unsigned total = 0;
    const std::vector<uint8_t> zeros(width, 0);
    constexpr int kPings = 12;  // more than the pool: slots are filled a second time
    for (int ping = 0; ping < kPings; ++ping) {
        PingBuffer* buffer = PingAndBuild(kRange);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(image_.numRangeLines, rows);
        ASSERT_EQ(image_.lineWidth, width);
        unsigned zeroRows = 0;
        for (unsigned r = 0; r < rows; ++r) {
            const CKavPingLineInt& slot = buffer->lines[r];
            // A slot can still hold a line of an earlier ping, so the sonar id alone does not
            // prove arrival; the ping id must match the buffer's too.
            const bool received = slot.common.sonarId == 1 && slot.pingId == buffer->pingId;
            const uint8_t* row = image_.data + r * width;
            if (received) {
                ASSERT_EQ(std::memcmp(row, slot.samples, width), 0) << "row " << r;
            } else {
                ++lost;
                ASSERT_EQ(std::memcmp(row, zeros.data(), width), 0) << "row " << r;
            }
            // Counted from the image and not from the slots, so the builder's arrived and missing
            // counts are checked against what it really drew.
            zeroRows += std::memcmp(row, zeros.data(), width) == 0 ? 1 : 0;
            ++total;
        }
        const ImageLineCounts& counts = builder_.LastLineCounts();
        EXPECT_EQ(counts.expected, rows);
        EXPECT_EQ(counts.arrived, rows - zeroRows) << "ping " << ping;
        EXPECT_EQ(counts.reportedMissing, zeroRows) << "ping " << ping;
    }
    // Wide bounds around the 10 % setting, since the loss is random: with 200 rows, 12 pings make
    // 2400 rows, and between 96 and 480 of them may be lost.
    EXPECT_GT(lost, total * 4 / 100);
    EXPECT_LT(lost, total * 20 / 100);
    // Ten pings in the window, each with about a tenth of its lines missing.
    const double average = head_->rx->ReceivedPercentAverage();
    // The lossless ping at the start has left the window by now, as 12 lossy ones followed it.
    EXPECT_LT(average, 97.0);
    EXPECT_GT(average, 80.0);
    // The status holds the average cut to a whole number, so 90.7 is stored as 90.
    EXPECT_EQ(head_->status.receivedPercentAvg, static_cast<uint16_t>(average));
    EXPECT_GT(head_->status.missingLinesSum, 0u);
}

}  // namespace
}  // namespace console
