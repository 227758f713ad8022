// Reception and image building run for every ping of every head: once the pool, the zoom
// sub-buffers and the image blocks exist, a ping of unchanged geometry must not allocate.
// The replaced global allocator below pairs malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KavrelComms/KavrelSim.h"
#include "console/kavrel_rx_buffer.h"
#include "console/packets.h"
#include "console/target_image.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVX4_COUNT_ALLOCATIONS 0  // the sanitizers bring their own allocator
#else
#define OVX4_COUNT_ALLOCATIONS 1
#endif

#if OVX4_COUNT_ALLOCATIONS
namespace {
std::atomic<bool> g_counting{false};
std::atomic<unsigned> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace console {
namespace {

using testpackets::Bytes;

TEST(SteadyState, PingsOfUnchangedGeometryAllocateNothing) {
#if !OVX4_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    KAVSIM_Reset();
    AcousticZoomConfig zoomOn{};
    zoomOn.enabled = 1;
    ASSERT_EQ(KAVSIM_SetAcousticZoom(1, &zoomOn), 1);

    Queue<PingBuffer*> queue;
    KavrelStatus status;
    auto rx = std::make_unique<KavRxBuffer>(queue, status);
    TargetImage builder;
    CTgtImg image;
    int completed = 0;
    rx->InstallPingComplete([&completed] { ++completed; });

    // Packets made beforehand: one ping of 200 lines of 512 samples with a zoom image.
    constexpr uint16_t kLines = 200;
    testpackets::HeadFields head;
    head.lastLine = kLines;
    testpackets::ZoomFields zoom;
    std::vector<std::pair<unsigned, Bytes> > pings[2];
    for (int i = 0; i < 2; ++i) {  // two ping ids, used in turn
        const uint8_t id = static_cast<uint8_t>(i + 1);
        head.pingNumber = id;
        zoom.pingId = id;
        std::vector<std::pair<unsigned, Bytes> >& p = pings[i];
        p.emplace_back(eKavPingHead, testpackets::Head(head));
        p.emplace_back(eKavAZPingHead, testpackets::ZoomHead(zoom));
        for (uint16_t l = 0; l < kLines; ++l) {
            p.emplace_back(eKavPingLine, testpackets::Line(1, id, l, 512, static_cast<uint8_t>(l)));
        }
        for (uint16_t l = 0; l < 9; ++l) {
            p.emplace_back(eKavAZPingLine, testpackets::Line(1, id, l, 20, 0x33));
        }
        p.emplace_back(eKavAZPingTailEx, testpackets::TailEx(1, id, 0));
        p.emplace_back(eKavPingTail, testpackets::Tail(1));
        p.emplace_back(eKavPingTailEx, testpackets::TailEx(1, id, 0));
    }
    auto runPing = [&](int n) {
        for (const auto& [type, bytes] : pings[n % 2]) {
            rx->OnPacket(type, static_cast<unsigned>(bytes.size()), bytes.data());
        }
        PingBuffer* b = nullptr;
        ASSERT_TRUE(queue.TryPop(b));
        b->ResetPacketCounters();
        ASSERT_TRUE(builder.ProcessPingBuffer(image, b));
    };

    // The first round makes every slot's zoom sub-buffer and the image's blocks.
    for (int n = 0; n < KavRxBuffer::kPoolSize; ++n) {
        runPing(n);
    }
    ASSERT_EQ(completed, KavRxBuffer::kPoolSize);
    ASSERT_EQ(image.zoom.zoomActive, 1);
    ASSERT_NE(image.zoomData, nullptr);

    constexpr int kPings = 30;
    g_allocations = 0;
    g_counting = true;
    for (int n = 0; n < kPings; ++n) {
        runPing(n);
    }
    g_counting = false;
    EXPECT_EQ(completed, KavRxBuffer::kPoolSize + kPings);
    EXPECT_EQ(image.numRangeLines, kLines);
    // The queue of completed buffers may add a node to its deque now and then; anything per
    // ping or per packet would show as at least one allocation per ping.
    EXPECT_LE(g_allocations.load(), 2u) << "allocations in " << kPings << " pings";
    KAVSIM_Reset();
#endif
}

}  // namespace
}  // namespace console
