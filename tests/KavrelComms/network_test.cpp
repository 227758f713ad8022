// The network: start and its refusal, the delivery thread and raw deliveries, and stopping
// promptly, also from inside the handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "KavrelComms/packet_recorder.h"

namespace {

using kavtest::Packet;
using kavtest::PacketRecorder;

constexpr unsigned kTimeoutMs = 10000;

std::size_t TasksListed() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A joined thread can stay listed for a moment after its join returned.
bool TasksBecome(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TasksListed() != expected) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Threads of this process. The race checker's runtime starts a thread of its own along with the
// process's first one; a thread started and joined before the first count keeps it out of the
// differences the tests look at.
std::size_t ThreadCount() {
    static const bool warmedUp = [] {
        const std::size_t before = TasksListed();
        std::thread([] {}).join();
#if defined(__SANITIZE_THREAD__)
        return TasksBecome(before + 1);
#else
        return TasksBecome(before);
#endif
    }();
    (void)warmedUp;
    return TasksListed();
}

bool ThreadCountBecomes(std::size_t expected) {
    ThreadCount();
    return TasksBecome(expected);
}

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KAVSIM_Reset();
        PacketRecorder::Get().Clear();
    }
    void TearDown() override {
        KAV_SetHandlerFunction(nullptr);
        KAV_StopKavrelNetwork();
        KAVSIM_Reset();
        PacketRecorder::Get().Clear();
    }
    static std::string Log(unsigned short id) {
        std::string text(4096, '\0');
        const int n = KAVSIM_CallLog(id, text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<std::size_t>(std::min<int>(n, 4095)));
        return text;
    }
};

TEST_F(NetworkTest, StartAsTheLibraryDoesAndTheDefaultHeadReports) {
    char version[255] = {};
    KAV_GetVNumString(version, 254);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    char mode[] = "Nalc";
    KAV_SetKavrelSoftwareMode(mode);
    KAV_SetHandlerFunction(&PacketRecorder::Handler);
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 1);
    EXPECT_NE(KAV_StartKavrelNetworkWithResult(0), 0);  // already running: one thread only

    // The network runs before the handler is registered, as in the library, so the head's
    // first report may be half gone: the first packet of its beamformer kind (2) is looked at.
    const auto beamformerStatus = [](const Packet& p) { return p.length >= 8 && p.U8(7) == 2; };
    ASSERT_TRUE(PacketRecorder::Get().WaitUntil([&](const std::vector<Packet>& v) {
        return std::any_of(v.begin(), v.end(), beamformerStatus);
    }));
    const std::vector<Packet> packets = PacketRecorder::Get().Packets();
    const Packet first = *std::find_if(packets.begin(), packets.end(), beamformerStatus);
    EXPECT_EQ(packets.front().type, 3);
    EXPECT_EQ(first.type, 3);
    EXPECT_EQ(first.length, 110);
    EXPECT_EQ(first.SonarId(), 1u);
    EXPECT_EQ(first.U8(25), 30u);
    EXPECT_EQ(first.BE32(16), 0x7F000001u);
    EXPECT_EQ(first.U16(8), 0x1403u);
    EXPECT_NE(first.thread, std::this_thread::get_id());

    KAV_SetHandlerFunction(nullptr);
    KAVX_DeleteSonarID(0);
    KAV_StopKavrelNetwork();
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    EXPECT_EQ(Log(0),
              "KAV_GetVNumString\nKAV_StartKavrelNetworkWithResult\nKAV_SetKavrelSoftwareMode\n"
              "KAV_SetHandlerFunction\nKAV_StartKavrelNetworkWithResult\n"
              "KAV_SetHandlerFunction\nKAVX_DeleteSonarID\nKAV_StopKavrelNetwork\n");
}

TEST_F(NetworkTest, AStartTheSimulatorRefusesDeliversNothing) {
    KAVSIM_SetNetworkStartResult(0);
    KAV_SetHandlerFunction(&PacketRecorder::Handler);
    EXPECT_EQ(KAV_StartKavrelNetworkWithResult(0), 0);
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    const char packet[4] = {0, 1, 1, 0};
    EXPECT_EQ(KAVSIM_Deliver(3, 4, packet), 0);
    kavtest::SendPing(1, 20.0f);
    EXPECT_EQ(KAVSIM_PingConfigsSent(1), 1u);  // sent by the library, never answered
    EXPECT_EQ(KAVSIM_HeadPingsSent(1), 0u);
    KAV_StopKavrelNetwork();  // harmless without a network

    KAVSIM_SetNetworkStartResult(7);
    EXPECT_EQ(KAV_StartKavrelNetworkWithResult(0), 7);
    EXPECT_EQ(KAVSIM_WaitHeadStatusSent(1, 1, kTimeoutMs), 1);
    EXPECT_TRUE(PacketRecorder::Get().Packets().size() >= 1u);
    // A reset brings the default result back.
    KAVSIM_Reset();
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    EXPECT_EQ(KAV_StartKavrelNetworkWithResult(0), 1);
}

TEST_F(NetworkTest, DeliverHandsExactlyThePacketToTheHandlerAndWaits) {
    const char packet[5] = {0x21, 1, 7, 0, 42};
    EXPECT_EQ(KAVSIM_Deliver(33, 5, packet), 0);  // no network yet
    KAVSIM_SetSilent(1, true);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    EXPECT_EQ(KAVSIM_Deliver(33, 5, packet), 0);  // no handler
    KAV_SetHandlerFunction(&PacketRecorder::Handler);

    // Bad requests are refused without calling the handler.
    EXPECT_EQ(KAVSIM_Deliver(33, -1, packet), 0);
    EXPECT_EQ(KAVSIM_Deliver(33, 3, nullptr), 0);
    EXPECT_TRUE(PacketRecorder::Get().Packets().empty());

    // From inside the handler, a delivery is handled at once on the same thread.
    PacketRecorder::Get().OnPacket([](const Packet& p) {
        if (p.type == 33) {
            const char inner[2] = {9, 9};
            KAVSIM_Deliver(34, 2, inner);
        }
    });
    ASSERT_EQ(KAVSIM_Deliver(33, 5, packet), 1);
    std::vector<Packet> got = PacketRecorder::Get().Packets();
    ASSERT_EQ(got.size(), 2u);  // handled before Deliver returned
    EXPECT_EQ(got[0].type, 33);
    EXPECT_EQ(got[0].length, 5);
    EXPECT_EQ(got[0].bytes, std::vector<unsigned char>({0x21, 1, 7, 0, 42}));
    EXPECT_EQ(got[1].type, 34);
    EXPECT_EQ(got[1].thread, got[0].thread);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());

    EXPECT_EQ(KAVSIM_Deliver(0, 0, nullptr), 1);  // an empty packet is still a packet
    got = PacketRecorder::Get().Packets();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].length, 0);
}

TEST_F(NetworkTest, StopDoesNotWaitForAPendingPingAndCanBeUndone) {
    const std::size_t threads = ThreadCount();
    KAV_SetHandlerFunction(&PacketRecorder::Handler);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    EXPECT_EQ(ThreadCount(), threads + 1);
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(1, 1, kTimeoutMs), 1);
    // A ping due in more than ten seconds.
    KAVX_SetPingToDefaults(1);
    KAVX_SetInterPingPeriod(1, 2000000000u);
    KAVX_AutoPingConfig(1, 150.0f, 50, 1500.0f);
    KAVX_SendKavrelPingConfig(1);
    const auto before = std::chrono::steady_clock::now();
    KAV_StopKavrelNetwork();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    EXPECT_TRUE(ThreadCountBecomes(threads));  // the delivery thread has ended
    const std::size_t count = PacketRecorder::Get().Packets().size();
    EXPECT_EQ(KAVSIM_Deliver(3, 0, nullptr), 0);
    EXPECT_EQ(PacketRecorder::Get().Packets().size(), count);
    EXPECT_EQ(KAVSIM_HeadPingsSent(1), 0u);

    // Restarted, the head reports again; the ping sent before the stop is gone with it.
    const unsigned status = KAVSIM_HeadStatusSent(1);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    EXPECT_EQ(KAVSIM_WaitHeadStatusSent(1, status + 1, kTimeoutMs), 1);
    kavtest::SendPing(1, 5.0f);
    EXPECT_EQ(KAVSIM_WaitHeadPingsSent(1, 1, kTimeoutMs), 1);
}

TEST_F(NetworkTest, TheHandlerMayStopTheNetwork) {
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::atomic<bool> once{false};
    PacketRecorder::Get().OnPacket([&](const Packet& p) {
        if (p.type == 3 && !once.exchange(true)) {
            KAV_StopKavrelNetwork();
            stopped.set_value();
        }
    });
    KAV_SetHandlerFunction(&PacketRecorder::Handler);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    // The stopped thread is joined by the next start, which runs a new one.
    PacketRecorder::Get().OnPacket(nullptr);
    const unsigned status = KAVSIM_HeadStatusSent(1);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    EXPECT_EQ(KAVSIM_WaitHeadStatusSent(1, status + 1, kTimeoutMs), 1);
}

TEST_F(NetworkTest, HeadsCanOnlyBeAddedBeforeTheNetworkStarts) {
    EXPECT_EQ(KAVSIM_AddHead(0, 30, 1), 0);
    EXPECT_EQ(KAVSIM_AddHead(5, 30, 0xC0A80105), 1);
    EXPECT_EQ(KAVSIM_AddHead(5, 30, 0xC0A80105), 0);  // the id is taken
    EXPECT_EQ(KAVSIM_SetSilent(1, true), 0);          // the default head was replaced
    KAVSIM_SetStatusPeriodMs(20);
    KAV_SetHandlerFunction(&PacketRecorder::Handler);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    EXPECT_EQ(KAVSIM_AddHead(6, 30, 0xC0A80106), 0);
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(5, 4, kTimeoutMs), 1);
    for (const Packet& p : PacketRecorder::Get().Packets()) {
        EXPECT_EQ(p.SonarId(), 5u);
    }
    EXPECT_EQ(KAVSIM_WaitHeadStatusSent(1, 1, 0), 0);  // no such head
}

}  // namespace
