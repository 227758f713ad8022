// The sequencer and the network controller over the comms stand-in: routing, which heads are
// served, and the timing rules of the ping cycle.
#include "Ovx4Sequencer/OVX4Sequencer.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KavrelComms/KavrelSim.h"
#include "console/kavrel_controller.h"
#include "message_log.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Polls `done` until it holds or `timeout` passes.
template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll interval
    }
    return true;
}

std::string CallLog(uint16_t id) {
    std::vector<char> buf(1 << 16);
    KAVSIM_CallLog(id, buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

class SequencerTest : public testing::Test {
  protected:
    void SetUp() override { KAVSIM_Reset(); }
    void TearDown() override {
        seq_.reset();
        KAVSIM_Reset();
    }
    void Make() {
        seq_.reset(new COvx4Seq(
            [this](unsigned int t, unsigned int l, const char* d) { log_.OnMessage(t, l, d); }));
    }

    MessageLog log_;
    std::unique_ptr<COvx4Seq> seq_;
};

TEST_F(SequencerTest, RoutesByIdAndCreatesDevicesOnFirstPacket) {
    Make();
    std::vector<char> packet(8, 0);
    const uint16_t id = 0x0105;
    std::memcpy(&packet[2], &id, 2);

    seq_->onKavrelDataReceived(eKavDiscarded, 8, packet.data());  // discarded before routing
    seq_->onKavrelDataReceived(50, 8, nullptr);
    EXPECT_EQ(seq_->FindDevice(id), nullptr);
    EXPECT_EQ(seq_->DroppedPackets(), 0u);

    seq_->onKavrelDataReceived(50, 3, packet.data());  // too short to carry an id
    EXPECT_EQ(seq_->FindDevice(id), nullptr);
    EXPECT_EQ(seq_->DroppedPackets(), 1u);

    seq_->onKavrelDataReceived(50, 8, packet.data());  // a type the device ignores
    KavrelDevice* device = seq_->FindDevice(id);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->SonarId(), id);
    EXPECT_EQ(seq_->GetDevice(id), device);
    EXPECT_EQ(device->getLastStatusTime(), 0);  // a new device counts as just heard from
    EXPECT_TRUE(device->isLive());
}

TEST_F(SequencerTest, SettingsDefaultsAndCatalogue) {
    Make();
    EXPECT_EQ(seq_->Config().gain.load(), 70);
    EXPECT_DOUBLE_EQ(seq_->Config().range.load(), 20.0);
    EXPECT_EQ(seq_->Config().outOfWaterOverride.load(), 1);
    const uint8_t on = 1;
    EXPECT_EQ(seq_->setProperty(2, 1, &on), 0);
    EXPECT_EQ(seq_->Config().simulateADC.load(), 1);
    const double range = 75.5;
    EXPECT_EQ(seq_->setProperty(0, 8, &range), 0);
    EXPECT_DOUBLE_EQ(seq_->Config().range.load(), 75.5);
    EXPECT_EQ(seq_->setProperty(0, 4, &range), 0);
    EXPECT_EQ(seq_->setProperty(0, 8, nullptr), 0);
    EXPECT_DOUBLE_EQ(seq_->Config().range.load(), 75.5);
}

// Stopping from the host thread while the loop waits: the network is down afterwards and the
// start can be repeated on a new sequencer.
TEST_F(SequencerTest, StopEndsTheLoopAndStopsTheNetwork) {
    Make();
    seq_->Start();
    seq_->Start();  // already running: nothing happens
    ASSERT_TRUE(Eventually([] { return KAVSIM_IsNetworkRunning() == 1; }));
    ASSERT_TRUE(log_.WaitForCount(0, 1));
    const auto start = Clock::now();
    seq_->Stop();
    EXPECT_LT(SecondsSince(start), 5.0);  // a hang guard, not a speed check (see bench/)
    EXPECT_FALSE(seq_->IsRunning());
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    EXPECT_EQ(console::pKavrelController.load(), nullptr);
    const std::string network = CallLog(0);
    EXPECT_NE(network.find("KAV_GetVNumString\nKAV_StartKavrelNetworkWithResult\n"
                           "KAV_SetKavrelSoftwareMode\nKAV_SetHandlerFunction\n"),
              std::string::npos)
        << network;
    EXPECT_NE(network.find("KAV_SetHandlerFunction\nKAVX_DeleteSonarID\nKAV_StopKavrelNetwork\n"),
              std::string::npos)
        << network;
    seq_->Stop();  // not running any more: nothing happens
    seq_.reset();
    EXPECT_NE(CallLog(1).find("KAVX_DeleteSonarID"), std::string::npos);
}

// A head that answers status but never pings: the timer rule pings it about once a second and
// stay-alives go out once 3 whole seconds have passed, each with its progress line.
TEST_F(SequencerTest, StatusOnlyHeadIsRepingedAndKeptAlive) {
    ASSERT_EQ(KAVSIM_SetPinging(1, false), 1);
    testing::internal::CaptureStdout();
    Make();
    seq_->Start();
    ASSERT_TRUE(log_.WaitForCount(0, 1));
    const auto created = Clock::now();  // the device appeared with the first status packet

    std::vector<double> pings;  // seconds after creation at which each configuration was seen
    std::vector<double> stayAlives;
    ASSERT_TRUE(Eventually([&] {
        while (pings.size() < KAVSIM_PingConfigsSent(1)) {
            pings.push_back(SecondsSince(created));
        }
        const std::string calls = CallLog(1);
        while (stayAlives.size() < CountOccurrences(calls, "KAVX_SendKavrelStayAlive")) {
            stayAlives.push_back(SecondsSince(created));
        }
        return pings.size() >= 4 && stayAlives.size() >= 2;
    }));
    seq_.reset();
    const std::string out = testing::internal::GetCapturedStdout();

    // Lower bounds only: a loaded machine can make the rules late, never early.
    EXPECT_GE(pings[0], 0.95);  // first configuration after more than 1000 ms
    EXPECT_GE(pings[3], 3.9);   // then about one a second
    EXPECT_GE(stayAlives[0], 2.95);
    EXPECT_GE(stayAlives[1] - stayAlives[0], 2.9);
    EXPECT_EQ(CountOccurrences(out, "Stay Alive message ... 1\n"),
              CountOccurrences(CallLog(1), "KAVX_SendKavrelStayAlive"));
    EXPECT_EQ(log_.Count(1), 0u);
}

// A head that falls silent is no longer served once its last status is 6 whole seconds old,
// and is served again as soon as its status returns.
TEST_F(SequencerTest, SilentHeadIsLeftAloneUntilItsStatusReturns) {
    Make();
    seq_->Start();
    ASSERT_TRUE(log_.WaitForImagesFrom(1, 2));
    ASSERT_EQ(KAVSIM_SetSilent(1, true), 1);
    KavrelDevice* device = seq_->FindDevice(1);
    ASSERT_NE(device, nullptr);
    // At 7 s every pass has seen an age above 5 s.
    ASSERT_TRUE(Eventually([&] { return device->getLastStatusTime() >= 7; }));
    const unsigned int sent = KAVSIM_PingConfigsSent(1);
    const size_t images = log_.ImagesFrom(1);
    // Served, the timer rule would send a configuration within 1.1 s.
    EXPECT_FALSE(Eventually([&] { return KAVSIM_PingConfigsSent(1) > sent; },
                            std::chrono::milliseconds(1500)));
    EXPECT_EQ(KAVSIM_PingConfigsSent(1), sent);

    ASSERT_EQ(KAVSIM_SetSilent(1, false), 1);
    EXPECT_TRUE(log_.WaitForImagesFrom(1, images + 2, std::chrono::seconds(15)));
    EXPECT_GT(KAVSIM_PingConfigsSent(1), sent);
}

TEST(ControllerTest, RefusedNetworkFailsTheConstructor) {
    KAVSIM_Reset();
    KAVSIM_SetNetworkStartResult(0);
    bool thrown = false;
    try {
        console::KavrelController controller([](int, int, const char*) {});
    } catch (bool value) {
        thrown = true;
        EXPECT_FALSE(value);
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(console::pKavrelController.load(), nullptr);
    EXPECT_EQ(CallLog(0), "KAV_GetVNumString\nKAV_StartKavrelNetworkWithResult\n");
    KAVSIM_Reset();
}

TEST(ControllerTest, ForwardsPacketsWhileItLives) {
    KAVSIM_Reset();
    KAVSIM_SetStatusPeriodMs(60000);  // keep the head's own packets out of the way
    ASSERT_EQ(KAVSIM_AddHead(1, 30, 0x7F000001), 1);
    ASSERT_EQ(KAVSIM_SetSilent(1, true), 1);
    std::vector<std::pair<int, std::string>> seen;  // delivery thread; read after each Deliver
    const char bytes[] = {1, 2, 3, 4, 5};
    {
        console::KavrelController controller([&](int type, int length, const char* data) {
            seen.push_back({type, std::string(data, static_cast<size_t>(length))});
        });
        EXPECT_EQ(console::pKavrelController.load(), &controller);
        ASSERT_EQ(KAVSIM_Deliver(42, 5, bytes), 1);
        ASSERT_EQ(KAVSIM_Deliver(eKavDiscarded, 3, bytes), 1);  // the controller filters nothing
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].first, 42);
        EXPECT_EQ(seen[0].second, std::string(bytes, 5));
        EXPECT_EQ(seen[1].first, 33);
    }
    EXPECT_EQ(console::pKavrelController.load(), nullptr);
    EXPECT_EQ(KAVSIM_IsNetworkRunning(), 0);
    // A late call of the registered function finds no controller and does nothing.
    char late[] = {9, 9, 9, 9};
    console::KavrelController::OnKavrelData(1, 4, late);
    EXPECT_EQ(seen.size(), 2u);

    // An empty callback drops packets without error.
    {
        console::KavrelController controller{console::KavrelController::DataCallback()};
        EXPECT_EQ(KAVSIM_Deliver(eKavPingLine, 5, bytes), 1);
    }
    KAVSIM_Reset();
}

}  // namespace
