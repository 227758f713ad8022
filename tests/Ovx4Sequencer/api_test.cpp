// The library as a host application sees it: the exported functions driving the simulated heads
// behind the comms stand-in.
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DUZLogDataTypes/Time80.h"
#include "KavrelComms/KavrelSim.h"
#include "message_log.h"

namespace {

using SequencerApi::EOvx4ConfigType;

class ApiTest : public testing::Test {
  protected:
    void SetUp() override { KAVSIM_Reset(); }
    void TearDown() override {
        SequencerApi::StopOvx4();
        KAVSIM_Reset();
    }

    static long Config(int type, unsigned long size, const void* value) {
        return SequencerApi::Ovx4ConfigSequencer(static_cast<EOvx4ConfigType>(type), size, value);
    }
    static long SetRange(double range) { return Config(0, sizeof(range), &range); }
    static long SetGain(uint32_t gain) { return Config(1, sizeof(gain), &gain); }

    // Waits until `done()` holds, for at most 10 s.
    template <typename Predicate>
    static bool Eventually(Predicate done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll interval
        }
        return true;
    }

    MessageLog log_;
};

TEST_F(ApiTest, VersionTextInEveryState) {
    const std::string before = SequencerApi::GetLibraryVersionInfo();
    EXPECT_EQ(before.rfind("v1.0.0\n", 0), 0u);
    EXPECT_NE(before.find("Ovx4 project"), std::string::npos);
    ASSERT_EQ(SequencerApi::StartOvx4(SequencerApi::Ovx4Callback()), 0);
    EXPECT_EQ(std::string(SequencerApi::GetLibraryVersionInfo()), before);
    ASSERT_EQ(SequencerApi::StopOvx4(), 0);
    EXPECT_EQ(std::string(SequencerApi::GetLibraryVersionInfo()), before);
    EXPECT_EQ(SequencerApi::Record("x"), 0);
    EXPECT_EQ(SequencerApi::Playback("y"), 0);
}

TEST_F(ApiTest, DefaultHeadDeliversStatusAndLiveImages) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(SequencerApi::StartOvx4(log_.Callback()), 0);
    ASSERT_TRUE(log_.WaitForCount(0, 1));
    ASSERT_TRUE(log_.WaitForCount(1, 3));
    ASSERT_EQ(SequencerApi::StopOvx4(), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(log_.LastLength(0), 110u);
    EXPECT_EQ(log_.LastLength(1), 328u);
    EXPECT_EQ(CountOccurrences(out, "Reconfiguring ... 1\n"), 1u) << out;

    const ImageSummary image = log_.Images().back();
    EXPECT_EQ(image.sonarId, 1);
    EXPECT_EQ(image.lineWidth, 512);
    EXPECT_EQ(image.numBearings, 512);
    EXPECT_EQ(image.gainPercent, 70);
    // The rows cover the default 20 m: lines / rate is the two-way travel time.
    ASSERT_GT(image.rangeLineRate, 0);
    const double metres = image.speedOfSound * 0.5 * image.numRangeLines / image.rangeLineRate;
    EXPECT_NEAR(metres, 20.0, 1.0) << image.numRangeLines << " lines at " << image.rangeLineRate;
    // Ping time: now, in seconds since 1980 local time.
    EXPECT_NEAR(image.pingTime, CTime80::GetCurrentLocalTime(), 60.0);
}

TEST_F(ApiTest, ConfigurationCatalogueBeforeAndAfterStart) {
    double range = 20.0;
    uint32_t gain = 50;
    uint8_t byte = 1;
    uint32_t index = 0;
    std::string folder = "/tmp/";
    std::vector<std::string> files;
    const void* values[] = {&range, &gain,  &byte, &folder, &byte,
                            &files, &index, &byte, &byte,   nullptr};
    const unsigned long sizes[] = {8, 4, 1, 32, 1, 24, 4, 1, 1, 0};
    for (int type = 0; type <= 12; ++type) {
        const void* value = type < 10 ? values[type] : &byte;
        const unsigned long size = type < 10 ? sizes[type] : 1;
        EXPECT_EQ(Config(type, size, value), 2) << "type " << type;
    }
    EXPECT_EQ(SequencerApi::StopOvx4(), 2);

    ASSERT_EQ(SequencerApi::StartOvx4(SequencerApi::Ovx4Callback()), 0);
    struct Case {
        int type;
        unsigned long size;
        const void* value;
        long result;
    };
    const double ranges[] = {1.0, 150.0, 0.5, 150.5, NAN};
    const uint32_t gains[] = {1, 100, 0, 101};
    const double speeds[] = {0.05, 100.0, 0.04, 100.5, NAN};
    const uint32_t badIndex = 0;  // the list is empty: every index is outside it
    const Case cases[] = {
        {0, 8, &ranges[0], 0},
        {0, 8, &ranges[1], 0},
        {0, 8, &ranges[2], 4},
        {0, 8, &ranges[3], 4},
        {0, 8, &ranges[4], 4},
        {0, 4, &ranges[2], 0},
        {1, 4, &gains[0], 0},
        {1, 4, &gains[1], 0},
        {1, 4, &gains[2], 4},
        {1, 4, &gains[3], 4},
        {1, 8, &gains[2], 0},
        {2, 1, &byte, 0},
        {2, 4, &gain, 0},
        {3, 32, &folder, 0},
        {4, 1, &byte, 0},
        {4, 4, &gain, 5},
        {5, 24, &files, 0},
        {5, 8, &files, 5},
        {6, 4, &badIndex, 6},
        {6, 1, &byte, 5},
        {7, 1, &byte, 0},
        {7, 4, &gain, 5},
        {8, 1, &byte, 0},
        {8, 2, &gain, 5},
        {9, 0, nullptr, 0},
        {10, 8, &speeds[0], 0},
        {10, 8, &speeds[1], 0},
        {10, 8, &speeds[2], 4},
        {10, 8, &speeds[3], 4},
        {10, 8, &speeds[4], 4},
        {10, 4, &gain, 5},
        {11, 4, &badIndex, 6},
        {11, 1, &byte, 5},
        {12, 1, &byte, 0},
        {0, 0x100000008UL, &ranges[2], 0},  // a size beyond 32 bits is no double's size
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Config(c.type, c.size, c.value), c.result)
            << "type " << c.type << " size " << c.size;
    }
    EXPECT_EQ(SequencerApi::StartOvx4(SequencerApi::Ovx4Callback()), 1);
    EXPECT_EQ(SequencerApi::StopOvx4(), 0);
    EXPECT_EQ(SequencerApi::StopOvx4(), 2);
    EXPECT_EQ(Config(0, 8, &range), 2);
}

TEST_F(ApiTest, SettingsReachTheNextPingConfiguration) {
    ASSERT_EQ(SequencerApi::StartOvx4(log_.Callback()), 0);
    ASSERT_TRUE(log_.WaitForCount(1, 2));
    EXPECT_EQ(KAVSIM_LastSentGain(1), 70);
    EXPECT_DOUBLE_EQ(KAVSIM_LastSentRange(1), 20.0);

    ASSERT_EQ(SetGain(50), 0);
    ASSERT_EQ(SetRange(35.0), 0);
    // A configuration being staged while the settings changed may still carry the old values;
    // the one after it carries the new ones.
    const unsigned int sent = KAVSIM_PingConfigsSent(1);
    ASSERT_TRUE(Eventually([&] { return KAVSIM_PingConfigsSent(1) >= sent + 2; }));
    EXPECT_EQ(KAVSIM_LastSentGain(1), 50);
    EXPECT_DOUBLE_EQ(KAVSIM_LastSentRange(1), 35.0);

    // Refused values change nothing.
    ASSERT_EQ(SetGain(101), 4);
    ASSERT_EQ(SetRange(0.5), 4);
    const unsigned int later = KAVSIM_PingConfigsSent(1);
    ASSERT_TRUE(Eventually([&] { return KAVSIM_PingConfigsSent(1) >= later + 2; }));
    EXPECT_EQ(KAVSIM_LastSentGain(1), 50);
    EXPECT_DOUBLE_EQ(KAVSIM_LastSentRange(1), 35.0);
}

TEST_F(ApiTest, SecondStartKeepsTheFirstCallback) {
    MessageLog other;
    ASSERT_EQ(SequencerApi::StartOvx4(log_.Callback()), 0);
    EXPECT_EQ(SequencerApi::StartOvx4(other.Callback()), 1);
    ASSERT_TRUE(log_.WaitForCount(1, 2));
    ASSERT_EQ(SequencerApi::StopOvx4(), 0);
    EXPECT_EQ(other.Count(0) + other.Count(1), 0u);
}

TEST_F(ApiTest, TwoHeadsBothDeliver) {
    ASSERT_EQ(KAVSIM_AddHead(7, 30, 0x7F000007), 1);
    ASSERT_EQ(KAVSIM_AddHead(3, 30, 0x7F000003), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(SequencerApi::StartOvx4(log_.Callback()), 0);
    EXPECT_TRUE(log_.WaitForImagesFrom(7, 3));
    EXPECT_TRUE(log_.WaitForImagesFrom(3, 3));
    ASSERT_EQ(SequencerApi::StopOvx4(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOccurrences(out, "Reconfiguring ... 3\n"), 1u);
    EXPECT_EQ(CountOccurrences(out, "Reconfiguring ... 7\n"), 1u);
    EXPECT_EQ(log_.ImagesFrom(1), 0u);  // the default head is replaced
}

TEST_F(ApiTest, RefusedNetworkDeliversNothingAndStops) {
    KAVSIM_SetNetworkStartResult(0);
    ASSERT_EQ(SequencerApi::StartOvx4(log_.Callback()), 0);
    // The sequencer thread gives up at once; nothing it does afterwards can start the network.
    ASSERT_TRUE(Eventually([] {
        char buf[512];
        KAVSIM_CallLog(0, buf, sizeof(buf));
        return std::strstr(buf, "KAV_StartKavrelNetworkWithResult") != nullptr;
    }));
    EXPECT_EQ(SequencerApi::StopOvx4(), 0);
    char buf[2048];
    KAVSIM_CallLog(0, buf, sizeof(buf));
    const std::string calls = buf;
    EXPECT_EQ(calls.find("KAV_SetKavrelSoftwareMode"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("KAV_SetHandlerFunction"), std::string::npos) << calls;
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    EXPECT_EQ(log_.Count(0) + log_.Count(1), 0u);
}

// Start and stop repeatedly while the head pings; the sanitizer builds check that no cycle
// leaks, races or leaves a thread behind. Odd cycles stop at once, while the sequencer thread may
// still be bringing the network up; even cycles wait until the head's device exists; every 25th
// waits for images (the first ping goes out a second after a head appears).
TEST_F(ApiTest, RepeatedStartStopWithPingingHead) {
    KAVSIM_SetStatusPeriodMs(10);
    constexpr int kCycles = 200;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        MessageLog log;
        ASSERT_EQ(SequencerApi::StartOvx4(log.Callback()), 0) << cycle;
        if (cycle % 2 == 0) {
            ASSERT_TRUE(log.WaitForCount(0, 1)) << cycle;
        }
        if (cycle % 25 == 0) {
            ASSERT_TRUE(log.WaitForCount(1, 2)) << cycle;
        }
        ASSERT_EQ(SequencerApi::StopOvx4(), 0) << cycle;
        ASSERT_EQ(KAVSIM_IsNetworkRunning(), 0) << cycle;
    }
}

}  // namespace
