// What a simulated head sends for a ping configuration: the packet sequence, the byte layouts,
// the geometry that follows the staged range, the zoom image, line loss and head faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "KavrelComms/packet_recorder.h"

namespace {

using kavtest::Packet;
using kavtest::PacketRecorder;

constexpr unsigned kTimeoutMs = 10000;

class PingPacketsTest : public ::testing::Test {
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
    static void Start() {
        KAV_SetHandlerFunction(&PacketRecorder::Handler);
        ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    }
    // The ping packets (no status) of sonar id, in arrival order.
    static std::vector<Packet> PingPackets(unsigned id) {
        std::vector<Packet> out;
        for (const Packet& p : PacketRecorder::Get().Packets()) {
            if (p.type != 3 && p.length >= 4 && p.SonarId() == id) {
                out.push_back(p);
            }
        }
        return out;
    }
    static int Factor(unsigned code) {
        return (code & 0x20) ? (code & 0x0F) : (1 << (code & 0x0F));
    }
};

TEST_F(PingPacketsTest, OnePingIsAHeadItsLinesInOrderAndTwoTails) {
    Start();
    kavtest::SendPing(1, 20.0f, 60);
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 1, kTimeoutMs), 1);
    const std::vector<Packet> pk = PingPackets(1);
    // 20 m at 1500 m/s and 36 kHz: 960 lines, no compression needed.
    ASSERT_EQ(pk.size(), 1u + 960u + 2u);

    const Packet& head = pk.front();
    EXPECT_EQ(head.type, 0);
    ASSERT_EQ(head.length, 47);
    EXPECT_EQ(head.U16(8), 1u);   // first ping of the head
    EXPECT_EQ(head.U16(10), 4u);  // image with its samples
    EXPECT_EQ(head.U16(20), 0u);
    EXPECT_EQ(head.U16(22), 960u);
    EXPECT_EQ(head.U16(42), 15000u);  // 1500.0 m/s, flag clear
    EXPECT_EQ(head.U8(45), 0u);       // factor 1
    const unsigned pingId = head.U16(8) & 0xFF;

    for (int i = 0; i < 960; ++i) {
        const Packet& line = pk[static_cast<std::size_t>(1 + i)];
        ASSERT_EQ(line.type, 1) << i;
        ASSERT_EQ(line.length, 16 + 512) << i;
        ASSERT_EQ(line.U8(9), pingId) << i;
        ASSERT_EQ(line.U16(10), static_cast<unsigned>(i));
        ASSERT_EQ((line.U16(14) >> 7) * 4, 512u);
        ASSERT_EQ(line.U16(14) & 3, 0u);
        ASSERT_EQ(line.thread, head.thread);
    }
    const Packet& tail = pk[961];
    EXPECT_EQ(tail.type, 2);
    ASSERT_EQ(tail.length, 12);
    EXPECT_EQ(tail.U8(8), pingId);
    const Packet& ext = pk[962];
    EXPECT_EQ(ext.type, 10);
    ASSERT_EQ(ext.length, 56);
    EXPECT_EQ(ext.U8(8), pingId);
    EXPECT_EQ(ext.U16(10) & 7, 0u);
    EXPECT_EQ(ext.U16(12), 0u);  // nothing missing
    EXPECT_EQ(ext.U16(14), 960u);
    EXPECT_EQ(ext.U64(24), 1u);
    EXPECT_NE(head.thread, std::this_thread::get_id());
}

TEST_F(PingPacketsTest, GeometryFollowsTheStagedRangeAndStaysWithin2500Lines) {
    struct Case {
        float range;
        float sos;
        unsigned short compressionCode;
        unsigned lines;
        unsigned code;  // byte 45
    };
    const Case cases[] = {
        {20, 1500, 0, 960, 0},   {100, 1500, 0, 2400, 1}, {150, 1500, 0, 1800, 2},
        {20, 1500, 3, 120, 3},   {1, 1500, 0, 48, 0},     {20, 1400, 0, 1029, 0},
        {150, 1500, 1, 1800, 2},  // the head raises a request that would overflow the ping
    };
    Start();
    unsigned pings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        PacketRecorder::Get().Clear();
        KAVX_SetPingToDefaults(1);
        KAVX_SetRangeCompression(1, c.compressionCode, 1);
        KAVX_AutoPingConfig(1, c.range, 50, c.sos);
        KAVX_SendKavrelPingConfig(1);
        ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, ++pings, kTimeoutMs), 1);
        const std::vector<Packet> pk = PingPackets(1);
        ASSERT_EQ(pk.size(), c.lines + 3);
        const Packet& head = pk.front();
        EXPECT_EQ(head.U8(45), c.code);
        EXPECT_EQ(head.U16(22), c.lines * Factor(c.code));
        EXPECT_EQ(head.U16(42), static_cast<unsigned>(c.sos * 10));
        EXPECT_LE(c.lines, 2500u);
        EXPECT_EQ(pk[c.lines].U16(10), c.lines - 1);
    }
}

TEST_F(PingPacketsTest, ZoomImageComesBetweenTheMainLinesAndTheMainTails) {
    AcousticZoomConfig zoom{};
    zoom.enabled = 1;
    zoom.zoomFactor = 1.5;
    zoom.centreRange = 10.0;
    zoom.rangeSpan = 4.0;
    zoom.centreBearing = 0.0;
    zoom.bearingSpan = 20.0;
    ASSERT_EQ(KAVSIM_SetAcousticZoom(1, &zoom), 1);
    Start();
    kavtest::SendPing(1, 20.0f);
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 1, kTimeoutMs), 1);
    const std::vector<Packet> pk = PingPackets(1);
    ASSERT_GT(pk.size(), 961u + 4u);
    const unsigned pingId = pk[0].U16(8) & 0xFF;

    const Packet& zh = pk[961];
    ASSERT_EQ(zh.type, 28);
    ASSERT_EQ(zh.length, 56);
    EXPECT_EQ(zh.U16(8) & 0xFF, pingId);
    EXPECT_EQ((zh.U16(8) >> 11) & 7, 0u);  // zoom index 0
    EXPECT_EQ(zh.U16(10), 4u);
    const int a = static_cast<int>(zh.U16(20));
    const int b = static_cast<int>(zh.U16(22));
    const int c = static_cast<int>(zh.U16(24));
    const int d = static_cast<int>(zh.U16(26));
    const int f = Factor(zh.U8(49));
    // 8 m to 12 m at 48 lines per metre.
    EXPECT_NEAR(a, 384, 2);
    EXPECT_NEAR(b - a + 1, 192, 2 * f);
    // Rows as the image builder counts them: whole compressed lines between a and b.
    const int start = a / f;
    const int end = start + (b - a) / f - (((b - a + 1) % f) != 0 ? 1 : 0);
    const int rows = end - start;
    ASSERT_GT(rows, 0);
    const int width = d - c;
    EXPECT_EQ(width % 4, 0);
    EXPECT_GT(width, 0);
    EXPECT_LE(d, 512);
    // 20 degrees of a 130-degree fan of 512 beams, about the centre beam.
    EXPECT_NEAR(width, 20.0 * 511 / 130, 4);
    EXPECT_NEAR(static_cast<short>(zh.U16(50)) / 10.0, 10.0, 0.5);
    EXPECT_NEAR(static_cast<short>(zh.U16(52)) / 10.0, -10.0, 0.5);
    EXPECT_EQ(zh.U16(54), 15u);

    ASSERT_EQ(pk.size(), 961u + 1u + static_cast<std::size_t>(rows) + 4u);
    for (int r = 0; r < rows; ++r) {
        const Packet& line = pk[static_cast<std::size_t>(962 + r)];
        ASSERT_EQ(line.type, 29);
        ASSERT_EQ(line.length, 16 + width);
        ASSERT_EQ(line.U8(8) & 7, 0u);
        ASSERT_EQ(line.U8(9), pingId);
        ASSERT_EQ(line.U16(10), static_cast<unsigned>(r));
        ASSERT_EQ((line.U16(14) >> 7) * 4, static_cast<unsigned>(width));
    }
    const std::size_t t = 962 + static_cast<std::size_t>(rows);
    EXPECT_EQ(pk[t].type, 30);
    EXPECT_EQ(pk[t].length, 12);
    EXPECT_EQ(pk[t + 1].type, 31);
    EXPECT_EQ(pk[t + 1].length, 56);
    EXPECT_EQ(pk[t + 1].U8(8), pingId);
    EXPECT_EQ(pk[t + 1].U16(12), 0u);
    EXPECT_EQ(pk[t + 2].type, 2);
    EXPECT_EQ(pk[t + 3].type, 10);
}

TEST_F(PingPacketsTest, LostLinesAreMissingFromThePingAndCountedInItsTail) {
    ASSERT_EQ(KAVSIM_SetLineLossPercent(1, 10.0), 1);
    EXPECT_EQ(KAVSIM_SetLineLossPercent(9, 10.0), 0);
    Start();
    kavtest::SendPing(1, 50.0f);  // 2400 lines
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 1, kTimeoutMs), 1);
    const std::vector<Packet> pk = PingPackets(1);
    const unsigned lastLine = pk.front().U16(22);
    const auto received = static_cast<unsigned>(
        std::count_if(pk.begin(), pk.end(), [](const Packet& p) { return p.type == 1; }));
    EXPECT_EQ(lastLine, 2400u);
    EXPECT_NEAR(received, 2160.0, 100.0);
    const Packet& ext = pk.back();
    ASSERT_EQ(ext.type, 10);
    EXPECT_EQ(ext.U16(14), received);
    // (expected - missing) / expected is exactly the share of lines that arrived.
    EXPECT_EQ(lastLine - ext.U16(12), received);
    // Lines that did arrive keep ascending indexes.
    unsigned previous = 0;
    bool first = true;
    for (const Packet& p : pk) {
        if (p.type == 1) {
            EXPECT_TRUE(first || p.U16(10) > previous);
            previous = p.U16(10);
            first = false;
        }
    }
}

TEST_F(PingPacketsTest, AFaultyHeadLeavesTheOtherHeadsAlone) {
    enum Fault { kSilent, kNotPinging, kLostTails };
    for (Fault fault : {kSilent, kNotPinging, kLostTails}) {
        SCOPED_TRACE(fault);
        KAVSIM_Reset();
        PacketRecorder::Get().Clear();
        ASSERT_EQ(KAVSIM_AddHead(1, 30, 0x0A000001), 1);
        ASSERT_EQ(KAVSIM_AddHead(2, 30, 0x0A000002), 1);
        ASSERT_EQ(fault == kSilent       ? KAVSIM_SetSilent(1, true)
                  : fault == kNotPinging ? KAVSIM_SetPinging(1, false)
                                         : KAVSIM_SetLostTails(1, true),
                  1);
        Start();
        // Head 1 is due first on both counts (status first in the start-up order, a shorter
        // ping sent earlier), so once head 2 has reported and pinged, head 1 has had its turn.
        kavtest::SendPing(1, 5.0f);
        kavtest::SendPing(2, 50.0f);
        ASSERT_EQ(KAVSIM_WaitHeadPingsSent(2, 1, kTimeoutMs), 1);
        ASSERT_EQ(KAVSIM_WaitHeadStatusSent(2, 2, kTimeoutMs), 1);
        const std::vector<Packet> ping1 = PingPackets(1);
        const std::size_t status1 = PacketRecorder::Get().Of(1, 3).size();
        EXPECT_EQ(PingPackets(2).size(), 2400u + 3u);
        switch (fault) {
            case kSilent:
                EXPECT_EQ(status1, 0u);
                EXPECT_TRUE(ping1.empty());
                EXPECT_EQ(KAVSIM_HeadStatusSent(1), 0u);
                break;
            case kNotPinging:
                EXPECT_GE(status1, 2u);
                EXPECT_TRUE(ping1.empty());
                EXPECT_EQ(KAVSIM_HeadPingsSent(1), 0u);
                break;
            case kLostTails:
                EXPECT_EQ(KAVSIM_HeadPingsSent(1), 1u);
                ASSERT_EQ(ping1.size(), 1u + 240u);
                EXPECT_TRUE(std::none_of(ping1.begin(), ping1.end(), [](const Packet& p) {
                    return p.type == 2 || p.type == 10;
                }));
                break;
        }
        EXPECT_EQ(KAVSIM_PingConfigsSent(1), 1u);
        KAV_SetHandlerFunction(nullptr);
        KAV_StopKavrelNetwork();
    }
}

TEST_F(PingPacketsTest, APowerCycledHeadComesBackWithItsSetUpLost) {
    KAVSIM_SetStatusPeriodMs(20);
    Start();
    KAVX_UseAltSonarIPAddress(1, 2, 0, 0, 10, 255, 255, 255, 0);  // 10.0.0.2
    KAVX_TxToAltIPAddress(1, 1);
    kavtest::SendPing(1, 5.0f);
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 1, kTimeoutMs), 1);
    // Two status kinds every 20 ms: at least half a second of up-time.
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(1, 52, kTimeoutMs), 1);
    const Packet before = PacketRecorder::Get().Of(1, eKavStatus).back();
    EXPECT_EQ(before.U8(24) & 1u, 1u);  // pinging
    EXPECT_EQ(before.BE32(20), 0x0A000002u);
    ASSERT_GE(before.U64(48), 500000u);

    const auto off = std::chrono::steady_clock::now();
    ASSERT_EQ(KAVSIM_PowerCycle(1, 300), 1);
    // A status packet on its way at the power cut may still be counted after it.
    const unsigned int statusAtOff = KAVSIM_HeadStatusSent(1);
    EXPECT_EQ(KAVSIM_PowerCycle(9, 300), 0);  // no such head
    kavtest::SendPing(1, 5.0f);               // lost: the head has no power
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(1, statusAtOff + 2, kTimeoutMs), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - off, std::chrono::milliseconds(300));

    // Back: status again, up-time from the return, no address and not pinging; ping
    // configurations are ignored until the head is set up again.
    kavtest::SendPing(1, 5.0f);
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(1, statusAtOff + 10, kTimeoutMs), 1);
    const Packet back = PacketRecorder::Get().Of(1, eKavStatus).back();
    EXPECT_LT(back.U64(48), before.U64(48));
    EXPECT_EQ(back.U8(24) & 1u, 0u);
    EXPECT_EQ(back.BE32(20), 0u);
    EXPECT_EQ(KAVSIM_HeadPingsSent(1), 1u);

    KAVX_TxToAltIPAddress(1, 1);
    kavtest::SendPing(1, 5.0f);
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 2, kTimeoutMs), 1);
    const unsigned int statusAtSetUp = KAVSIM_HeadStatusSent(1);
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(1, statusAtSetUp + 2, kTimeoutMs), 1);
    const Packet setUp = PacketRecorder::Get().Of(1, eKavStatus).back();
    EXPECT_EQ(setUp.U8(24) & 1u, 1u);
    EXPECT_EQ(setUp.BE32(20), 0x0A000002u);
}

TEST_F(PingPacketsTest, AHandlerThatPingsAgainKeepsTheHeadPinging) {
    PacketRecorder::Get().RepingOnTail(10.0f);
    Start();
    kavtest::SendPing(1, 10.0f);
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 5, kTimeoutMs), 1);
    const std::vector<Packet> heads = PacketRecorder::Get().Of(1, 0);
    ASSERT_GE(heads.size(), 5u);
    for (std::size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(heads[i].U16(8), i + 1);
        EXPECT_EQ(heads[i].U16(22), 480u);
    }
    EXPECT_GE(KAVSIM_PingConfigsSent(1), 5u);
}

TEST_F(PingPacketsTest, FloodModeSendsTheSameLinesAtOnceForEveryConfiguration) {
    ASSERT_EQ(KAVSIM_SetFloodMode(1, true), 1);
    PacketRecorder::Get().RepingOnTail(20.0f);
    Start();
    kavtest::SendPing(1, 20.0f);
    ASSERT_EQ(KAVSIM_WaitHeadPingsSent(1, 20, kTimeoutMs), 1);
    KAV_SetHandlerFunction(nullptr);
    std::vector<Packet> lines100;
    for (const Packet& p : PacketRecorder::Get().Of(1, 1)) {
        if (p.U16(10) == 100) {
            lines100.push_back(p);
        }
    }
    ASSERT_GE(lines100.size(), 20u);
    for (std::size_t i = 1; i < lines100.size(); ++i) {
        EXPECT_TRUE(std::equal(lines100[0].bytes.begin() + 16, lines100[0].bytes.end(),
                               lines100[i].bytes.begin() + 16));
        EXPECT_NE(lines100[i].U8(9), lines100[i - 1].U8(9));
    }
}

// Flooding and replaying heads whose pings agree send the same samples from one copy, each line
// with its own head's sonar id and ping id (and in replay its ping number); a head with another
// scene sends its own samples.
TEST_F(PingPacketsTest, HeadsSendingTheSamePingKeepTheirOwnFields) {
    for (const bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "replay" : "flood");
        for (unsigned short id = 1; id <= 3; ++id) {
            ASSERT_EQ(KAVSIM_AddHead(id, 30, 0xC0A80100u + id), 1);
            ASSERT_EQ(KAVSIM_SetFloodMode(id, true), 1);
            ASSERT_EQ(KAVSIM_SetReplayMode(id, replay), 1);
            ASSERT_EQ(KAVSIM_SetFreeRunning(id, true), 1);
            ASSERT_EQ(KAVSIM_SetSceneSeed(id, id == 3 ? 7 : 1), 1);
        }
        Start();
        for (unsigned short id = 1; id <= 3; ++id) {
            kavtest::SendPing(id, 20.0f);
        }
        for (unsigned short id = 1; id <= 3; ++id) {
            ASSERT_EQ(KAVSIM_WaitHeadPingsSent(id, 3, kTimeoutMs), 1);
        }
        KAV_SetHandlerFunction(nullptr);
        std::vector<Packet> lines[4];  // [sonar id]: lines 0 and 100 of every ping
        for (unsigned short id = 1; id <= 3; ++id) {
            for (const Packet& p : PacketRecorder::Get().Of(id, 1)) {
                if (p.U16(10) == 0 || p.U16(10) == 100) {
                    lines[id].push_back(p);
                }
            }
            ASSERT_GE(lines[id].size(), 6u);
        }
        // Per ping, line 0 then line 100; a head's ping ids count up from 1.
        for (unsigned short id = 1; id <= 3; ++id) {
            for (std::size_t i = 0; i < 6; ++i) {
                const Packet& p = lines[id][i];
                EXPECT_EQ(p.SonarId(), id);
                EXPECT_EQ(p.U8(9), i / 2 + 1);
                EXPECT_EQ(p.U16(10), i % 2 == 0 ? 0u : 100u);
                if (replay && i % 2 == 0) {
                    EXPECT_EQ(p.U16(16), i / 2 + 1);  // the ping number in the first samples
                }
            }
        }
        auto samples = [](const Packet& p) {
            return std::vector<unsigned char>(p.bytes.begin() + 18, p.bytes.end());
        };
        EXPECT_EQ(samples(lines[1][1]), samples(lines[2][1]));
        EXPECT_EQ(samples(lines[1][0]), samples(lines[2][0]));
        EXPECT_NE(samples(lines[1][1]), samples(lines[3][1]));
        KAV_StopKavrelNetwork();
        KAVSIM_Reset();
        PacketRecorder::Get().Clear();
    }
}

// A free-running head goes on pinging after one configuration, whether it answers at once or at
// its ping period: the host does not set its pace.
TEST_F(PingPacketsTest, FreeRunningHeadPingsAgainWithoutTheHost) {
    for (const bool flood : {true, false}) {
        SCOPED_TRACE(flood ? "flood" : "ping period");
        ASSERT_EQ(KAVSIM_SetFloodMode(1, flood), 1);
        ASSERT_EQ(KAVSIM_SetFreeRunning(1, true), 1);
        Start();
        kavtest::SendPing(1, 20.0f);
        EXPECT_EQ(KAVSIM_WaitHeadPingsSent(1, 6, kTimeoutMs), 1);
        EXPECT_EQ(KAVSIM_PingConfigsSent(1), 1u);
        KAV_StopKavrelNetwork();
        KAVSIM_Reset();
        PacketRecorder::Get().Clear();
    }
}

}  // namespace
