// The tool's own reading of the status packets: model and hottest temperature.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "ovx4/head_status.h"

namespace ovx4tool {
namespace {

using Packet = std::array<unsigned char, HeadStatusDecoder::kPacketBytes>;

void PutWord(Packet& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<unsigned char>(v & 0xFF);
    p[at + 1] = static_cast<unsigned char>(v >> 8);
}

// A packet of the given kind and type code with (reading k, raw reading, raw limit) set.
Packet MakePacket(
    unsigned char kind, unsigned char typeCode,
    std::initializer_list<std::pair<int, std::pair<std::uint16_t, std::uint16_t>>> temperatures) {
    Packet p{};
    PutWord(p, 2, 7);  // sonar id
    p[7] = kind;
    p[25] = typeCode;
    for (const auto& [k, value] : temperatures) {
        const std::size_t at = k == 0 ? 32 : k <= 6 ? 36 + 2 * (k - 1) : 62 + 2 * (k - 7);
        PutWord(p, at, value.first);
        PutWord(p, 74 + 2 * static_cast<std::size_t>(k), value.second);
    }
    return p;
}

TEST(HeadStatusDecoder, HottestReadingInPercentOfItsLimit) {
    struct Case {
        const char* name;
        std::uint8_t knownType;  // taught by an earlier packet without temperatures
        Packet packet;
        double hottest;  // < 0: none known
        std::uint8_t typeAfter;
    };
    // FPGA reading 600 of limit 700: 22.15 of 71.36 degrees, 31 %.
    const double fpga = (600 * 503.975 / 1024 - 273.15) / (700 * 503.975 / 1024 - 273.15) * 100;
    const Case cases[] = {
        // Mk1: 25 of 50 degrees.
        {"Mk1", 0, MakePacket(0, 30, {{1, {0x8064, 0x80C8}}, {0, {600, 700}}}), 50.0, 30},
        // A Mk1 reading without its valid bit counts as no reading.
        {"Mk1 not valid", 0, MakePacket(0, 30, {{1, {0x0064, 0x80C8}}, {0, {600, 700}}}), fpga, 30},
        // Data acquisition: 50 of 100 degrees on reading 3; no type code in these packets.
        {"Mk2 DA", 0, MakePacket(4, 33, {{3, {0x320, 0x640}}}), 50.0, 0},
        // Beamformer of a known Mk2 head: 15 of 60 degrees, and the FPGA.
        {"Mk2 BF", 30, MakePacket(2, 30, {{1, {0x0F0, 0x3C0}}, {0, {600, 700}}}), fpga, 30},
        // A beamformer packet before the model is known: the model only.
        {"BF, model unknown", 0, MakePacket(2, 33, {{1, {0x0F0, 0x3C0}}, {0, {600, 700}}}), -1.0,
         33},
        // Pellik, over its limit on the half-degree reading 1: (700 * 0.5 - 273) of
        // (650 * 0.5 - 273) degrees (the readings left at 0 come to at most 100 %).
        {"Pellik", 31, MakePacket(2, 31, {{1, {700, 650}}}), 77.0 / 52.0 * 100.0, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadStatusDecoder d;
        if (c.knownType != 0) {
            ASSERT_TRUE(d.Decode(MakePacket(2, c.knownType, {}).data(), c.packet.size()));
        }
        ASSERT_TRUE(d.Decode(c.packet.data(), c.packet.size()));
        if (c.hottest < 0) {
            EXPECT_LT(d.HottestPercent(), 0.0);
        } else {
            EXPECT_NEAR(d.HottestPercent(), c.hottest, 1e-6);
        }
        EXPECT_EQ(d.TypeCode(), c.typeAfter);
        EXPECT_EQ(HeadStatusDecoder::SonarId(c.packet.data(), c.packet.size()), 7);
    }
}

TEST(HeadStatusDecoder, ShortPacketsChangeNothing) {
    const Packet p = MakePacket(0, 30, {{1, {0x8064, 0x80C8}}});
    HeadStatusDecoder d;
    EXPECT_FALSE(d.Decode(p.data(), p.size() - 1));
    EXPECT_FALSE(d.Decode(nullptr, p.size()));
    EXPECT_EQ(d.TypeCode(), 0);
    EXPECT_LT(d.HottestPercent(), 0.0);
    EXPECT_EQ(HeadStatusDecoder::SonarId(p.data(), 3), 0);
}

}  // namespace
}  // namespace ovx4tool
