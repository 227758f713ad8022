// Heads that drop out and come back, through the exported interface: a head power-cycled for
// longer than the serving window is reported lost and back and images again with the current
// settings, a short power cycle is noticed by the head's restarted up-time, and the other head
// never stops imaging.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "KavrelComms/KavrelSim.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Event {
    unsigned int type = 0;
    std::uint16_t sonarId = 0;
    Clock::time_point when;
    double rangeMetres = 0.0;    // images: the range of the image's last line
    unsigned char presence = 0;  // message 6: ESonarPresence
    unsigned long length = 0;
};

// Everything the host is told, in order, with the time it arrived.
class Host {
  public:
    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int type, unsigned long length, const char* data) {
            Take(type, length, data);
        };
    }
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done,
                 std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return done(events_); });
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

  private:
    void Take(unsigned int type, unsigned long length, const char* data) {
        Event e;
        e.type = type;
        e.length = length;
        e.when = Clock::now();
        if (type == SequencerApi::eMsgSonarStatus) {
            std::memcpy(&e.sonarId, data + 2, sizeof(e.sonarId));
        } else if (type == SequencerApi::eMsgLiveImage) {
            const auto* image = reinterpret_cast<const CTgtImg*>(data);
            e.sonarId = image->sonarId;
            e.rangeMetres = image->GetRangeLineInMetres(image->endRangeLine);
        } else if (type == SequencerApi::eMsgSonarPresence) {
            SequencerApi::SSonarPresence presence;
            std::memcpy(&presence, data, sizeof(presence));
            e.sonarId = presence.sonarId;
            e.presence = presence.state;
        } else {
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;  // guarded by mutex_
};

std::size_t Count(const std::vector<Event>& events, unsigned int type, std::uint16_t id,
                  Clock::time_point after = Clock::time_point()) {
    std::size_t n = 0;
    for (const Event& e : events) {
        n += e.type == type && e.sonarId == id && e.when > after ? 1 : 0;
    }
    return n;
}

// The first event of `type` from `id` after `after`, or null.
const Event* First(const std::vector<Event>& events, unsigned int type, std::uint16_t id,
                   Clock::time_point after) {
    for (const Event& e : events) {
        if (e.type == type && e.sonarId == id && e.when > after) {
            return &e;
        }
    }
    return nullptr;
}

class HeadPresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KAVSIM_Reset();
        ASSERT_EQ(KAVSIM_AddHead(1, 30, 0x0A000001), 1);
        ASSERT_EQ(KAVSIM_AddHead(2, 30, 0x0A000002), 1);
        ASSERT_EQ(SequencerApi::StartOvx4(host_.Callback()), SequencerApi::eOvx4Ok);
        ASSERT_TRUE(host_.WaitFor(
            [](const std::vector<Event>& e) {
                return Count(e, SequencerApi::eMsgLiveImage, 1) >= 3 &&
                       Count(e, SequencerApi::eMsgLiveImage, 2) >= 3;
            },
            30s));
    }
    void TearDown() override {
        SequencerApi::StopOvx4();
        KAVSIM_Reset();
    }

    static long SetRange(double metres) {
        return SequencerApi::Ovx4ConfigSequencer(SequencerApi::eConfigRange, sizeof(metres),
                                                 &metres);
    }
    // The longest time between two images of `id` from `from` to `to`.
    static Clock::duration LongestGap(const std::vector<Event>& events, std::uint16_t id,
                                      Clock::time_point from, Clock::time_point to) {
        Clock::duration longest{};
        Clock::time_point last = from;
        for (const Event& e : events) {
            if (e.type == SequencerApi::eMsgLiveImage && e.sonarId == id && e.when > from &&
                e.when <= to) {
                longest = std::max(longest, e.when - last);
                last = e.when;
            }
        }
        return std::max(longest, to - last);
    }

    Host host_;
};

TEST_F(HeadPresenceTest, AHeadPowerCycledForSevenSecondsIsLostThenBackAndImagesAgain) {
    const Clock::time_point off = Clock::now();
    ASSERT_EQ(KAVSIM_PowerCycle(2, 7000), 1);
    ASSERT_EQ(SetRange(30.0), SequencerApi::eOvx4Ok);  // changed while the head is away

    using Events = const std::vector<Event>&;
    ASSERT_TRUE(host_.WaitFor(
        [](Events e) { return Count(e, SequencerApi::eMsgSonarPresence, 2) >= 2; }, 30s));
    // The head's return: its first status after the power cut (any status packet on its way at
    // the cut arrives within moments of it).
    ASSERT_TRUE(host_.WaitFor(
        [&](Events e) {
            const Event* back = First(e, SequencerApi::eMsgSonarStatus, 2, off + 1s);
            return back != nullptr && Count(e, SequencerApi::eMsgLiveImage, 2, back->when) >= 3;
        },
        30s));
    const Clock::time_point end = Clock::now();
    ASSERT_EQ(SequencerApi::StopOvx4(), SequencerApi::eOvx4Ok);
    const std::vector<Event> events = host_.Events();

    // Lost once after more than 5 s without status, then back once; nothing about head 1.
    std::vector<const Event*> presence;
    for (const Event& e : events) {
        if (e.type == SequencerApi::eMsgSonarPresence) {
            presence.push_back(&e);
            EXPECT_EQ(e.length, sizeof(SequencerApi::SSonarPresence));
        }
    }
    ASSERT_EQ(presence.size(), 2u);
    EXPECT_EQ(presence[0]->sonarId, 2);
    EXPECT_EQ(presence[0]->presence, SequencerApi::eSonarLost);
    EXPECT_GT(presence[0]->when - off, 5s);
    EXPECT_EQ(presence[1]->sonarId, 2);
    EXPECT_EQ(presence[1]->presence, SequencerApi::eSonarBack);

    const Event* returned = First(events, SequencerApi::eMsgSonarStatus, 2, off + 1s);
    ASSERT_NE(returned, nullptr);
    EXPECT_GT(returned->when - off, 6500ms);
    const Event* image = First(events, SequencerApi::eMsgLiveImage, 2, returned->when);
    ASSERT_NE(image, nullptr);
    EXPECT_LT(image->when - returned->when, 3s);
    EXPECT_GE(image->when, presence[1]->when);  // told back before its first image
    // Every image after the return has the range set while the head was away.
    for (const Event& e : events) {
        if (e.type == SequencerApi::eMsgLiveImage && e.sonarId == 2 && e.when > returned->when) {
            EXPECT_NEAR(e.rangeMetres, 30.0, 1.0);
        }
    }
    EXPECT_DOUBLE_EQ(KAVSIM_LastSentRange(2), 30.0);
    // The other head's images never stopped.
    EXPECT_LT(LongestGap(events, 1, off, end), 1500ms);
}

TEST_F(HeadPresenceTest, AShortPowerCycleIsNoticedByTheRestartedUpTime) {
    // Status every second, two kinds each: six packets give the head at least two seconds of
    // up-time, so that a restart shows as an up-time that went back.
    ASSERT_EQ(KAVSIM_WaitHeadStatusSent(2, 6, 30000), 1);
    const Clock::time_point off = Clock::now();
    ASSERT_EQ(KAVSIM_PowerCycle(2, 1000), 1);
    using Events = const std::vector<Event>&;
    // Back within the serving window: the device is served throughout, and only the restarted
    // up-time tells it that the head lost its set-up.
    ASSERT_TRUE(host_.WaitFor(
        [&](Events e) {
            const Event* back = First(e, SequencerApi::eMsgSonarStatus, 2, off + 500ms);
            return back != nullptr && Count(e, SequencerApi::eMsgLiveImage, 2, back->when) >= 3;
        },
        30s));
    ASSERT_EQ(SequencerApi::StopOvx4(), SequencerApi::eOvx4Ok);
    const std::vector<Event> events = host_.Events();
    EXPECT_EQ(Count(events, SequencerApi::eMsgSonarPresence, 2), 0u);
    const Event* returned = First(events, SequencerApi::eMsgSonarStatus, 2, off + 500ms);
    ASSERT_NE(returned, nullptr);
    const Event* image = First(events, SequencerApi::eMsgLiveImage, 2, returned->when);
    ASSERT_NE(image, nullptr);
    EXPECT_LT(image->when - returned->when, 3s);
}

}  // namespace
