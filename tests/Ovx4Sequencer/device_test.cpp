// One device against the comms stand-in, without a running network: packets are handed to it
// directly and the stand-in's call log shows what it sent.
#include "Ovx4Sequencer/KavrelDevice.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KavrelComms/KavrelSim.h"
#include "message_log.h"

namespace {

// The expected call log and console text in the tests below spell this id out as a literal 9, so
// changing it here means changing those strings too.
constexpr uint16_t kId = 9;

// Copies both bytes in the host's own byte order. Nothing checks the offset, so `at + 2` must not
// exceed the packet's size; an empty vector is not allowed.
void Put16(std::vector<char>& p, size_t at, uint16_t v) {
    std::memcpy(&p[at], &v, 2);
}

// A status packet of kind 2 (or 0) from a head of `type` at `address` (first dotted byte most
// significant), BF version 20.3.
std::vector<char> StatusPacket(uint8_t type, uint32_t address, uint8_t kind = 2) {
    // 110 bytes is the whole status packet, the length the log must show after forwarding. Bytes
    // not set below stay zero.
    std::vector<char> p(110, 0);
    Put16(p, 2, kId);
    p[7] = static_cast<char>(kind);
    Put16(p, 8, 0x1403);
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, so 0x7F000001 lands as 127, 0, 0, 1 in bytes 16 to 19. An
        // address of 0 leaves them all zero, which the tests use for a head whose address is not
        // known yet.
        p[16 + i] = static_cast<char>((address >> (24 - 8 * i)) & 0xFF);
    }
    p[25] = static_cast<char>(type);
    return p;
}

// One complete ping of `lines` range lines, 512 samples each, as head, lines, tail and
// extended tail.
std::vector<std::pair<unsigned int, std::vector<char>>> PingPackets(uint8_t pingId, int lines) {
    std::vector<std::pair<unsigned int, std::vector<char>>> packets;
    std::vector<char> head(47, 0);
    Put16(head, 2, kId);
    // The ping id is 16 bits wide here but a single byte in the lines and the extended tail. The
    // parameter is a uint8_t, so all of them carry the same value.
    Put16(head, 8, pingId);
    Put16(head, 10, 4);  // sample data stored
    Put16(head, 20, 0);
    Put16(head, 22, static_cast<uint16_t>(lines));
    Put16(head, 42, 15000);
    packets.push_back({0, head});
    for (int r = 0; r < lines; ++r) {
        // Each line is 16 header bytes plus 512 samples, 528 in all. The samples hold the line's
        // own number, so lines can be told apart.
        std::vector<char> line(16 + 512, static_cast<char>(r));
        Put16(line, 2, kId);
        line[9] = static_cast<char>(pingId);
        Put16(line, 10, static_cast<uint16_t>(r));
        // The sample count is stored in units of four from bit 7 upwards: 512 / 4 = 128, and 128
        // << 7 = 16384, which still fits in 16 bits.
        Put16(line, 14, static_cast<uint16_t>((512 / 4) << 7));
        packets.push_back({1, line});
    }
    std::vector<char> tail(12, 0);
    Put16(tail, 2, kId);
    packets.push_back({2, tail});
    std::vector<char> tailEx(56, 0);
    Put16(tailEx, 2, kId);
    tailEx[8] = static_cast<char>(pingId);
    packets.push_back({10, tailEx});
    return packets;
}

std::string CallLog(uint16_t id, bool detailed) {
    std::vector<char> buf(1 << 16);
    if (detailed) {
        KAVSIM_CallLogDetailed(id, buf.data(), static_cast<int>(buf.size()));
    } else {
        KAVSIM_CallLog(id, buf.data(), static_cast<int>(buf.size()));
    }
    return buf.data();
}

class DeviceTest : public testing::Test {
  protected:
    void SetUp() override { Recreate(); }
    void TearDown() override {
        device_.reset();
        KAVSIM_Reset();
    }

    // A fresh stand-in and a fresh device.
    void Recreate() {
        // The old device goes first, so anything its destructor calls lands in the old call log
        // and not in the one the next case compares. Without this line the new device would also
        // be constructed before the old one was destroyed.
        device_.reset();
        KAVSIM_Reset();
        device_.reset(new KavrelDevice(
            kId, config_,
            [this](unsigned int t, unsigned int l, const char* d) { log_.OnMessage(t, l, d); },
            true));
    }

    // A `length` of 0 means the packet's real size. Any other value is only what the device is
    // told: the buffer stays as it is, so a test can claim too few bytes or too many.
    void Deliver(unsigned int type, const std::vector<char>& packet, unsigned int length = 0) {
        device_->OnMessage(type, length != 0 ? length : static_cast<unsigned int>(packet.size()),
                           packet.data());
    }
    void DeliverPing(uint8_t pingId, int lines = 4) {
        for (const auto& p : PingPackets(pingId, lines)) {
            Deliver(p.first, p.second);
        }
    }
    // Sends one ping configuration as the trigger rule would.
    void SendPing() { device_->SendPing(); }

    // The device works with this object and the log while it lives, so `device_` is declared last
    // and is destroyed first. Recreate does not restore the configuration's defaults.
    console::KavrelConfig config_;
    MessageLog log_;
    std::unique_ptr<KavrelDevice> device_;
};

TEST_F(DeviceTest, StatusIsForwardedAndConfiguresTheHeadOnceItsAddressIsKnown) {
    testing::internal::CaptureStdout();
    Deliver(eKavStatus, StatusPacket(30, 0));  // address still unknown
    device_->ConfigureSonar();
    EXPECT_FALSE(device_->IsConfigured());
    EXPECT_EQ(CallLog(kId, false), "");

    Deliver(eKavStatus, StatusPacket(30, 0x7F000001), 200);  // the comms library may report more
    Deliver(eKavStatus, StatusPacket(30, 0x7F000001),
            60);  // too short: neither decoded nor forwarded
    // Called twice on purpose: the second call must add nothing, as the single console line and
    // the single set of calls below show.
    device_->ConfigureSonar();
    device_->ConfigureSonar();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(device_->IsConfigured());
    // Two of the three packets count: the one without an address and the one reported as 200
    // bytes. The latter is cut back to 110 before it is forwarded.
    EXPECT_EQ(log_.Count(0), 2u);
    EXPECT_EQ(log_.LastLength(0), 110u);
    EXPECT_EQ(device_->DroppedPackets(), 1u);
    EXPECT_EQ(out, "Reconfiguring ... 9\n");
    EXPECT_EQ(CallLog(kId, true),
              "KAVX_SetHeadType(9,30)\n"
              "KAVX_SetKavrelBeams(9,512)\n"
              "KAVX_UseAltSonarIPAddress(9,1,0,0,127,255,255,255,0)\n"
              "KAVX_TxToAltIPAddress(9,1)\n"
              "KAVX_SetPingMode(9,0)\n"
              "KAVX_SetVDSLSetting(9,0)\n"
              "KAVX_SetVelocimeterMode(9,0,0)\n");
}

TEST_F(DeviceTest, PingConfigurationIsSentWholeInOrder) {
    struct Case {
        uint8_t type;
        std::vector<std::string> calls;
    };
    // Calls common to both head types, made before the type-specific ones. The whole log is
    // compared as one string, so an extra, missing or reordered call fails the test.
    const std::vector<std::string> head = {
        "KAVX_SetPingToDefaults",   "KAVX_SetExtModeOutOfWaterOverride",
        "KAVX_SetInterPingPeriod",  "KAVX_SetRunMode",
        "KAVX_SetTXSourceLevel",    "KAVX_SetExtModeSimADCFlag",
        "KAVX_GetTXLength",         "KAVX_GetRequestedCompressionFactor",
        "KAVX_SetRangeCompression", "KAVX_GetFilterBank",
        "KAVX_SetFilterBank"};
    const std::vector<std::string> tail = {"KAVX_SetVelocimeterMode", "KAVX_SetAuxPower",
                                           "KAVX_ConfigureTransducerFrequency",
                                           "KAVX_SendKavrelPingConfig"};
    const Case cases[] = {
        // Mk2 (Torvik): the gain table is applied.
        {30,
         {"KAVX_SetTXSourceLevel", "KAVX_AutoPingConfig", "KAVX_SetPercentGain",
          "KAVX_GetFilterBank", "KAVX_SetGainBoostParams", "KAVX_SetGainClamp"}},
        // Mk1: the operating point only.
        {3, {"KAVX_AutoPingConfig"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Recreate();
        Deliver(eKavStatus, StatusPacket(c.type, 0x7F000001, c.type == 30 ? 2 : 0));
        SendPing();
        std::string expected;
        for (const auto& name : head) {
            expected += name + "\n";
        }
        for (const auto& name : c.calls) {
            expected += name + "\n";
        }
        for (const auto& name : tail) {
            expected += name + "\n";
        }
        EXPECT_EQ(CallLog(kId, false), expected);
        KavSimPingConfig sent;
        ASSERT_EQ(KAVSIM_LastSentConfig(kId, &sent), 1);
        // The default period of 20 in the configuration reaches the head multiplied by 100000.
        EXPECT_EQ(sent.interPingPeriod, 2000000u);
        EXPECT_EQ(sent.outOfWaterOverride, 1);
        EXPECT_EQ(sent.percentGain, 60);
        EXPECT_EQ(sent.auxPower, 0);
    }
}

TEST_F(DeviceTest, ChirpCompressionFrequencyAndGainTable) {
    struct Case {
        console::CHIRP_MODE chirp;
        // Mode 0 chooses by range: low from 40 m upwards, so 39.9 m is still high. Mode 1 is low
        // and mode 2 high at whatever range the cases use, and the unlisted mode 7 comes out low.
        int32_t frequencyMode;
        double range;
        bool chirpOn;
        bool low;
    };
    // The stand-in's transmit length is range / 5: 8 at 40 m (no chirp), 9 at 45 m.
    const Case cases[] = {
        {console::CHIRP_AUTO, 0, 40.0, false, true},  {console::CHIRP_AUTO, 0, 45.0, true, true},
        {console::CHIRP_AUTO, 0, 39.9, false, false}, {console::CHIRP_ON, 0, 20.0, true, false},
        {console::CHIRP_OFF, 0, 100.0, false, true},  {console::CHIRP_OFF, 1, 10.0, false, true},
        {console::CHIRP_ON, 2, 100.0, true, false},   {console::CHIRP_ON, 7, 10.0, true, true},
    };
    // Rows are low without chirp, low with chirp, high without and high with; the last two are
    // equal. The first three columns are the gain boost and the fourth is the clamp. Low with
    // chirp gives 0 + 1 = row 1: 3, 9, 27 and 89.
    const uint16_t table[4][4] = {
        {18, 24, 42, 99}, {3, 9, 27, 89}, {30, 36, 54, 90}, {30, 36, 54, 90}};
    Deliver(eKavStatus, StatusPacket(30, 0x7F000001));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "chirp " << c.chirp << " mode " << c.frequencyMode << " range " << c.range);
        // The device from SetUp is kept for all cases, so these stores also check that it reads
        // the configuration afresh for each ping.
        config_.chirpMode.store(c.chirp);
        config_.transducerConfig.frequencyMode.store(c.frequencyMode);
        config_.range.store(c.range);
        config_.gain.store(42);
        // The transmit length is read before the operating point of this ping is staged, so the
        // first configuration at a new range still sees the previous one.
        SendPing();
        SendPing();
        KavSimPingConfig sent;
        ASSERT_EQ(KAVSIM_LastSentConfig(kId, &sent), 1);
        // Chirp shows up twice and in opposite senses: it sets the top bit of the filter bank and
        // clears the compression flag.
        EXPECT_EQ((sent.filterBank & 0x8000) != 0, c.chirpOn);
        EXPECT_EQ(sent.compressionFlag, c.chirpOn ? 0 : 1);
        // Range compression factors 2, 4, 8 and 16 are codes 1 to 4; no compression is 0.
        const std::map<unsigned, unsigned short> codes = {{2, 1}, {4, 2}, {8, 3}, {16, 4}};
        const auto found = codes.find(KAVX_GetRequestedCompressionFactor(kId));
        const unsigned short code = found != codes.end() ? found->second : 0;
        EXPECT_EQ(sent.compressionCode, code);
        EXPECT_EQ(device_->isLowFrequency(&config_.transducerConfig), c.low);
        EXPECT_EQ(sent.lowFrequency != 0, c.low);
        const uint16_t* row = table[(c.low ? 0 : 2) + (c.chirpOn ? 1 : 0)];
        EXPECT_EQ(sent.gainBoost[0], row[0]);
        EXPECT_EQ(sent.gainBoost[1], row[1]);
        EXPECT_EQ(sent.gainBoost[2], row[2]);
        EXPECT_EQ(sent.gainClamp, row[3]);
        EXPECT_EQ(sent.percentGain, 42);
        // Both sides are narrowed to float because 39.9 has no exact binary form and would differ
        // between float and double.
        EXPECT_FLOAT_EQ(static_cast<float>(sent.range), static_cast<float>(c.range));
        EXPECT_EQ(device_->Image().chirpEnabled, c.chirpOn ? 1 : 0);
        EXPECT_EQ(device_->Image().gainPercent, 42);
    }
}

TEST_F(DeviceTest, QueuedPingsAreDeliveredOnePerPassOnceLive) {
    Deliver(eKavStatus, StatusPacket(30, 0x7F000001));
    device_->setLive(false);
    for (uint8_t id = 1; id <= 3; ++id) {
        DeliverPing(id);
    }
    // While not live a completed ping triggers nothing, and nothing is taken from the queue.
    EXPECT_EQ(KAVSIM_PingConfigsSent(kId), 0u);
    device_->getData();
    EXPECT_EQ(log_.Count(1), 0u);

    device_->setLive(true);
    // Three pings are queued, and each getData call hands over exactly one, so the count equals
    // the pass number. A fourth call finds the queue empty and delivers nothing.
    for (size_t pass = 1; pass <= 3; ++pass) {
        device_->getData();
        EXPECT_EQ(log_.Count(1), pass);
        EXPECT_EQ(log_.LastLength(1), 328u);
    }
    device_->getData();
    EXPECT_EQ(log_.Count(1), 3u);
    const ImageSummary image = log_.Images().back();
    EXPECT_EQ(image.sonarId, kId);
    EXPECT_EQ(image.numRangeLines, 4);

    // Live again: a completed ping triggers the next one at once.
    DeliverPing(4);
    // The count goes from 0 to 1 here, so neither going live nor taking queued images sent a
    // configuration; only the ping completed while live did.
    EXPECT_EQ(KAVSIM_PingConfigsSent(kId), 1u);
}

TEST_F(DeviceTest, ShortAndUnknownPacketsAreDroppedWithoutEffect) {
    Deliver(eKavStatus, StatusPacket(30, 0x7F000001));
    const auto ping = PingPackets(1, 2);
    const std::vector<char>& head = ping.front().second;
    // The buffers passed here are complete and only the claimed length is short, so these calls
    // exercise the length checks alone.
    Deliver(eKavPingHead, head, 46);             // head one byte short
    Deliver(eKavPingLine, ping[1].second, 100);  // line shorter than its samples
    Deliver(eKavPingTailEx, ping.back().second, 55);
    Deliver(77, head);  // no such type: ignored, not counted
    EXPECT_EQ(device_->DroppedPackets(), 3u);
    device_->getData();
    EXPECT_EQ(log_.Count(1), 0u);
}

TEST(DeviceConfigTest, DefaultsAndLimits) {
    console::KavrelConfig config;
    EXPECT_FLOAT_EQ(config.sos.load(), 1500.0f);
    EXPECT_DOUBLE_EQ(config.range.load(), 20.0);
    // This is the default of a bare configuration. A library started through the exported
    // functions sends 70 until the host sets a gain.
    EXPECT_EQ(config.gain.load(), 60);
    EXPECT_EQ(config.interPingPeriod.load(), 20u);
    EXPECT_EQ(config.chirpMode.load(), console::CHIRP_AUTO);
    EXPECT_EQ(config.outOfWaterOverride.load(), 1);
    EXPECT_EQ(config.gainTable[1][3].load(), 89);
    // Both limits are inclusive, and 0 is accepted here for range and gain alike. The exported
    // configuration call is stricter: it refuses a range of 0.5 and a gain of 0.
    EXPECT_TRUE(KavrelDevice::isValidRange(0.0));
    EXPECT_TRUE(KavrelDevice::isValidRange(150.0));
    EXPECT_FALSE(KavrelDevice::isValidRange(150.1));
    EXPECT_FALSE(KavrelDevice::isValidRange(-0.1));
    EXPECT_TRUE(KavrelDevice::isValidGain(0));
}

}  // namespace
