// Reception on one thread, requests and image building on another, as a device runs them.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/kavrel_rx_buffer.h"
#include "console/packets.h"
#include "console/target_image.h"

namespace console {
namespace {

TEST(ReceptionThreads, ABufferBeingBuiltIsNeverWritten) {
    Queue<PingBuffer*> queue;
    KavrelStatus status;
    auto rx = std::make_unique<KavRxBuffer>(queue, status);
    std::atomic<int> completed{0};
    rx->InstallPingComplete([&] { completed.fetch_add(1); });

    constexpr int kPings = 400;
    constexpr uint16_t kLines = 64;
    std::atomic<bool> deliveryDone{false};

    // The delivery thread: every ping's lines carry the ping id as their samples.
    std::thread delivery([&] {
        for (int n = 0; n < kPings; ++n) {
            const uint8_t id = static_cast<uint8_t>(n);
            testpackets::HeadFields h;
            h.pingNumber = static_cast<uint16_t>(n);
            h.lastLine = kLines;
            const testpackets::Bytes head = testpackets::Head(h);
            rx->OnPacket(eKavPingHead, static_cast<unsigned>(head.size()), head.data());
            for (uint16_t l = 0; l < kLines; ++l) {
                const testpackets::Bytes line = testpackets::Line(1, id, l, 128, id);
                rx->OnPacket(eKavPingLine, static_cast<unsigned>(line.size()), line.data());
            }
            const testpackets::Bytes tail = testpackets::TailEx(1, id, 0);
            rx->OnPacket(eKavPingTailEx, static_cast<unsigned>(tail.size()), tail.data());
        }
        deliveryDone = true;
    });

    // The sequencer thread: requests pings and builds whatever completed, falling behind at
    // times so that the pool runs full.
    TargetImage builder;
    CTgtImg image;
    int built = 0;
    int mixed = 0;
    for (;;) {
        rx->getData(false);
        PingBuffer* b = nullptr;
        if (!queue.TryPop(b)) {
            if (deliveryDone && queue.Empty()) {
                break;
            }
            std::this_thread::yield();
            continue;
        }
        const uint8_t id = b->pingId;
        b->ResetPacketCounters();
        ASSERT_TRUE(builder.ProcessPingBuffer(image, b));
        ASSERT_EQ(image.numRangeLines, kLines);
        ASSERT_GE(image.lineWidth, 128u);
        for (unsigned r = 0; r < image.numRangeLines; ++r) {
            for (unsigned i = 0; i < 128; ++i) {
                mixed += image.data[r * image.lineWidth + i] != id;
            }
        }
        ++built;
    }
    delivery.join();

    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(built, completed.load());
    EXPECT_EQ(built + static_cast<int>(rx->droppedPings()), kPings);
    EXPECT_GE(built, KavRxBuffer::kPoolSize);  // the first pool-full always completes
}

}  // namespace
}  // namespace console
