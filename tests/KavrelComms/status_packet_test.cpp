// Status packets of each head model: kinds, identity, versions, temperatures against their
// limits, link words and up time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "KavrelComms/packet_recorder.h"

namespace {

using kavtest::Packet;
using kavtest::PacketRecorder;

// The heads' temperature encodings, decoded.
double Mk1(unsigned raw) {
    // Without bit 15 the word decodes to 0.0, which fails the range checks below. Otherwise the
    // low ten bits are two's complement in quarter degrees: 0x808C is 140 steps, or 35.0, and
    // 0x83FC is -4 steps, or -1.0.
    if ((raw & 0x8000) == 0) {
        return 0.0;
    }
    int v = static_cast<int>(raw & 0x3FF);
    return (v >= 0x200 ? v - 0x400 : v) * 0.25;
}
double Mk2(unsigned raw) {
    // Twelve-bit two's complement in sixteenths of a degree: 0x250 is 592 steps, or 37.0, and
    // 0xFF0 is -16 steps, or -1.0.
    int v = static_cast<int>(raw & 0xFFF);
    return (v >= 0x800 ? v - 0x1000 : v) * 0.0625;
}
double Fpga(unsigned raw) {
    // A step is about 0.49 degrees, so a raw value of 646 reads about 44.8.
    return raw * 503.975 / 1024.0 - 273.15;
}
double PellikFpga(unsigned raw) {
    return raw / 65536.0 / 0.00198421639 - 273.15;
}
double HalfDegree(unsigned raw) {
    // Half kelvins with an offset of 273: 616 gives 35.0.
    return raw * 0.5 - 273.0;
}
double Thermistor(unsigned raw) {
    // The low four bits are discarded and the remaining count gives a resistance, which the next
    // line turns into kelvins and then Celsius. A count of 670 gives about 10004 ohms, close to 25
    // degrees. A higher count means less resistance and a warmer reading.
    const double r = 7372800.0 / (raw >> 4) - 1000.0;
    return 3988.0 / std::log(r / 0.01552230636105425) - 273.15;
}

// The recorder is shared between tests, so it is emptied before and after; stale packets would
// upset the order of kinds and the up time checks.
class StatusPacketTest : public ::testing::Test {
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
};

TEST_F(StatusPacketTest, EachModelSendsItsKindsWithPlausibleReadings) {
    struct Case {
        unsigned short id;
        unsigned char type;
        unsigned address;
        std::vector<unsigned> kinds;
    };
    const std::vector<Case> cases = {
        {1, 30, 0xC0A80101, {2, 4}}, {2, 31, 0xC0A80102, {2}}, {3, 3, 0xC0A80103, {0}}};
    for (const Case& c : cases) {
        ASSERT_EQ(KAVSIM_AddHead(c.id, c.type, c.address), 1);
    }
    KAVSIM_SetStatusPeriodMs(20);
    // Installed before the network starts, so that the first status packets are recorded too.
    KAV_SetHandlerFunction(&PacketRecorder::Handler);
    ASSERT_NE(KAV_StartKavrelNetworkWithResult(0), 0);
    // The address bytes go in last part first: 9, 0, 0, 10 is reported as 0x0A000009 in the final
    // check.
    KAVX_UseAltSonarIPAddress(3, 9, 0, 0, 10, 255, 255, 255, 0);
    for (const Case& c : cases) {
        // Waits for three full rounds: six packets from id 1, which alternates two kinds, and
        // three from the others.
        ASSERT_EQ(KAVSIM_WaitHeadStatusSent(c.id, 3 * c.kinds.size(), 10000), 1);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const std::vector<Packet> status = PacketRecorder::Get().Of(c.id, 3);
        ASSERT_GE(status.size(), 3 * c.kinds.size());
        for (std::size_t i = 0; i < status.size(); ++i) {
            const Packet& p = status[i];
            ASSERT_EQ(p.length, 110);
            // The kinds come round in the model's order.
            EXPECT_EQ(p.U8(7), c.kinds[i % c.kinds.size()]);
            EXPECT_EQ(p.U8(25), c.type);
            EXPECT_EQ(p.BE32(16), c.address);
            EXPECT_EQ(p.BE32(58), 0xFFFFFF00u);
            const unsigned kind = p.U8(7);
            if (kind == 4) {
                EXPECT_EQ(p.U16(8), 0x1408u);
                for (int k = 1; k <= 9; ++k) {
                    // The nine readings are not contiguous: 1 to 6 sit at 36 to 46, and 7 to 9 at
                    // 62 to 66. Their limits run unbroken from 76 to 92, so reading 7 at 62 is
                    // held against the limit at 88.
                    const int at = k <= 6 ? 36 + 2 * (k - 1) : 62 + 2 * (k - 7);
                    EXPECT_GT(Mk2(p.U16(at)), 20.0);
                    EXPECT_LT(Mk2(p.U16(at)), Mk2(p.U16(74 + 2 * k)));
                }
                continue;
            }
            if (c.type == 30) {
                EXPECT_EQ(p.U16(8), 0x1403u);
                EXPECT_NEAR(Fpga(p.U16(32)), 45.0, 10.0);
                EXPECT_NEAR(Fpga(p.U16(74)), 85.0, 0.5);
                for (int at : {36, 38, 40, 44, 62}) {
                    EXPECT_NEAR(Mk2(p.U16(at)), 37.0, 10.0);
                }
                // Can be compared exactly because 70 is a whole 1120 steps, whereas the limit at
                // 74 needs a tolerance for its coarser step.
                EXPECT_DOUBLE_EQ(Mk2(p.U16(76)), 70.0);
                EXPECT_EQ(p.U16(94) & 0x0301, 0x0200u);  // a fixed gigabit link
            } else if (c.type == 31) {
                EXPECT_NEAR(PellikFpga(p.U16(32)), 45.0, 10.0);
                EXPECT_NEAR(HalfDegree(p.U16(36)), 35.0, 10.0);
                EXPECT_NEAR(p.U16(38) / 256.0, 35.0, 10.0);
                EXPECT_NEAR(Thermistor(p.U16(42)), 25.0, 10.0);
                EXPECT_NEAR(Thermistor(p.U16(82)), 60.0, 1.0);
                EXPECT_EQ(p.U32(106), 100u);
            } else {
                EXPECT_NEAR(Fpga(p.U16(32)), 45.0, 10.0);
                for (int at : {36, 38, 40, 42, 46, 62}) {
                    EXPECT_NEAR(Mk1(p.U16(at)), 35.0, 10.0);
                }
                EXPECT_DOUBLE_EQ(Mk1(p.U16(76)), 60.0);
                EXPECT_EQ(p.U16(94) & 1, 1u);  // rates given by factors
                EXPECT_EQ(p.U16(96), 0x0A0Au);
            }
            // Kind 4 packets have left the loop body by now, so this bit is required of the other
            // kinds.
            EXPECT_NE(p.U16(94) & 0x2000, 0u);
        }
        // Up time only grows.
        for (std::size_t i = 1; i < status.size(); ++i) {
            EXPECT_GE(status[i].U64(48), status[i - 1].U64(48));
        }
        // Neighbouring packets may carry equal up times, so growth is required over the whole run.
        EXPECT_GT(status.back().U64(48), status.front().U64(48));
    }
    // Once the library gave the head an address of its own, the status reports it.
    const std::vector<Packet> mk1 = PacketRecorder::Get().Of(3, 3);
    EXPECT_EQ(mk1.back().BE32(20), 0x0A000009u);
}

}  // namespace
