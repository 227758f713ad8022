/*
 * Checks how KavrelStatus turns raw status packets into its public fields, using packets laid out
 * byte by byte. Status() makes a zeroed packet of a given kind and model type, a test overwrites
 * the fields it cares about, and Decode() feeds it in and tells whether it was accepted. The
 * object keeps state between packets: the model learnt from one decides how later temperatures are
 * read, and some counters add up. The order of calls on one object is therefore part of what is
 * tested.
 */
#include "console/kavrel_status.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "console/packets.h"

namespace console {
namespace {

using testpackets::Bytes;
using testpackets::Put16;
using testpackets::Put32;
using testpackets::Put64;
using testpackets::Put8;

// Byte of temperature reading k and of its limit.
std::size_t ReadingAt(unsigned k) {
    // The readings are not contiguous: k = 0 is at 32, k = 1 to 6 at 36 to 46, and k = 7 jumps to
    // 62 because the head time (from 48) and the address mask (58 to 61) lie between.
    return k == 0 ? 32 : k <= 6 ? 34 + 2 * k : 62 + 2 * (k - 7);
}
// The limits are contiguous, so k = 9 is at 92 and ends just before the link word at 94.
std::size_t LimitAt(unsigned k) {
    return 74 + 2 * k;
}

Bytes Status(uint8_t kind, uint8_t type, uint16_t sonarId = 1) {
    Bytes b = testpackets::Packet(kKavStatusPacketSize, sonarId, kind);
    Put8(b, 25, type);
    return b;
}

bool Decode(KavrelStatus& s, const Bytes& b) {
    return s.OnKavrelStatus(b.data(), static_cast<unsigned>(b.size())).has_value();
}

TEST(KavrelStatus, StartsWithNoModelAndDefaults) {
    KavrelStatus s;
    EXPECT_EQ(s.sonarType, 0);
    EXPECT_EQ(s.transducer, 255);
    EXPECT_EQ(s.ipAddress, 0u);
    EXPECT_EQ(s.ipMask, 0x00FFFFFFu);
    EXPECT_FALSE(s.isMK2Platform() || s.isPellik() || s.isHalvik() || s.isTorvik() ||
                 s.isDualTorvik());
    EXPECT_FALSE(s.isBFVersionSupported(1, 0));
}

// The Mk1 word is a signed ten-bit count of quarter degrees that counts only with bit 15 set:
// 0x8064 is 100 / 4 = 25, and 0x83FF is -1 / 4. The Mk2 word is a signed twelve-bit count of
// sixteenths, so 0xFF0 is -16 / 16 = -1. Pellik half degrees start at -273: 600 / 2 - 273 = 27.
// The thermistor count sits above the low four bits, which is why 15 reads like 0.
TEST(KavrelStatus, TemperatureConversions) {
    KavrelStatus s;
    struct Case {
        const char* what;
        double got;
        double want;
    } cases[] = {
        {"mk1 25C", s.ConvertMk1Temperatute(0x8064), 25.0},
        {"mk1 without bit 15", s.ConvertMk1Temperatute(0x0064), 0.0},
        {"mk1 negative", s.ConvertMk1Temperatute(0x83FF), -0.25},
        {"mk1 most negative", s.ConvertMk1Temperatute(0x8200), -128.0},
        {"mk2 -1C", s.ConvertMk2Temperatute(0xFF0), -1.0},
        {"mk2 ignores bits 12-15", s.ConvertMk2Temperatute(0xF190), 25.0},
        {"fpga", s.GetFpgaTemperature(556.0), 0.49},
        {"pellik fpga", KavrelStatus::ConvertPellikFpgaTemperature(39000), 26.76},
        {"pellik half degree", KavrelStatus::ConvertPellikHalfDegree(600), 27.0},
        {"pellik 1/256", KavrelStatus::ConvertPellik256(6400), 25.0},
        {"pellik thermistor 25C", KavrelStatus::ConvertPellikThermistor(670 << 4), 25.0},
        {"pellik thermistor zero", KavrelStatus::ConvertPellikThermistor(0), -273.15},
        {"pellik thermistor no count", KavrelStatus::ConvertPellikThermistor(15), -273.15},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got, c.want, 0.02) << c.what;
    }
}

// Packet order and slot order differ: readings 1, 2, 6, 7 and 0 land in slots 0, 1, 4, 6 and 5.
// Each slot holds reading / limit * 100, for example 0x8028 over 0x80A0 is 10 / 40, or 25 %.
TEST(KavrelStatus, Mk1PacketFillsItsSlotsAsPercentOfLimits) {
    KavrelStatus s;
    Bytes b = Status(0, 3);
    Put16(b, ReadingAt(1), 0x8064);  // 25 C of a 50 C limit
    Put16(b, LimitAt(1), 0x80C8);
    Put16(b, ReadingAt(2), 0x0064);  // no bit 15: 0 %
    Put16(b, LimitAt(2), 0x80C8);
    Put16(b, ReadingAt(6), 0x8028);  // 10 C of 40 C, into slot 4
    Put16(b, LimitAt(6), 0x80A0);
    Put16(b, ReadingAt(7), 0x8050);  // 20 C of 40 C, into slot 6
    Put16(b, LimitAt(7), 0x80A0);
    Put16(b, ReadingAt(0), 556);
    Put16(b, LimitAt(0), 600);
    ASSERT_TRUE(Decode(s, b));
    EXPECT_DOUBLE_EQ(s.tempPercent[0], 50.0);
    EXPECT_DOUBLE_EQ(s.tempPercent[1], 0.0);
    EXPECT_DOUBLE_EQ(s.tempPercent[4], 25.0);
    EXPECT_DOUBLE_EQ(s.tempPercent[6], 50.0);
    // The expected value uses the object's own conversion, so this line checks the slot and the
    // ratio; the conversion itself is checked in TemperatureConversions.
    EXPECT_NEAR(s.tempPercent[5], s.GetFpgaTemperature(556) / s.GetFpgaTemperature(600) * 100,
                1e-9);
}

TEST(KavrelStatus, CommonDecodeOfAMk1Packet) {
    KavrelStatus s;
    Bytes b = Status(0, 30, 0x1234);
    Put16(b, 8, 0x1403);
    Put8(b, 24, 0x5A);
    for (int i = 0; i < 4; ++i) {
        // The first address byte on the wire becomes the most significant one, unlike the
        // multi-byte numbers, which are little-endian.
        Put8(b, 16 + i, static_cast<uint8_t>(i == 0 ? 127 : i == 3 ? 1 : 0));  // 127.0.0.1
        Put8(b, 20 + i, static_cast<uint8_t>(10 + i));
        Put8(b, 58 + i, i == 3 ? 0 : 255);
    }
    // One microsecond short of 8 s, to show that the up time is truncated to 7 and not rounded.
    Put64(b, 48, 7999999);  // head time in microseconds
    Put32(b, 68, 0xCAFEF00D);
    Put16(b, 72, 0x4321);
    Put16(b, 100, 1);
    Put16(b, 102, 2);
    Put16(b, 104, 3);
    Put16(b, 94, 0x2000);  // flag; fixed rate 10
    std::optional<KavrelStatusRecord> r = s.OnKavrelStatus(b.data(), 110);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->sonarId, 0x1234);
    EXPECT_EQ(r->bfVersion, 0x1403);
    EXPECT_EQ(r->statusByte, 0x5A);
    EXPECT_EQ(r->sonarType, 30);
    EXPECT_EQ(r->ipAddress, 0x7F000001u);
    EXPECT_EQ(r->ipAddress2, 0x0A0B0C0Du);
    EXPECT_EQ(r->ipMask, 0xFFFFFF00u);
    EXPECT_EQ(r->upTimeSeconds, 7u);
    EXPECT_EQ(r->statusDword, 0xCAFEF00Du);
    EXPECT_EQ(r->statusWord, 0x4321);
    EXPECT_EQ(r->statusWords[2], 3);
    EXPECT_EQ(r->tailCounter0, 1u);
    EXPECT_EQ(r->linkFlag, 1);
    EXPECT_DOUBLE_EQ(r->linkRateA, 10.0);
    EXPECT_TRUE(s.isTorvik());
    EXPECT_TRUE(s.isMK2Platform());
    // A second accepted packet raises tailCounter0 again, while the record returned earlier held
    // the count of 1.
    Decode(s, b);
    EXPECT_EQ(s.tailCounter0, 2u);
}

TEST(KavrelStatus, LinkRates) {
    // With bit 0 of the word clear, bits 8 and 9 choose a fixed rate. With it set, each rate is
    // 0.0675 times the sum of the byte products of its two words: 0x0A0A twice gives (100 + 100) *
    // 0.0675 = 13.5, and 0x0102 gives 1 * 2 * 0.0675. Zero factors then give a rate of 0, not the
    // fixed one.
    struct Case {
        uint16_t word;
        uint16_t a0, a1, b0, b1;
        uint8_t type;
        double rateA, rateB;
    } cases[] = {
        {0x0000, 0, 0, 0, 0, 30, 10.0, 10.0},
        {0x0100, 0, 0, 0, 0, 30, 100.0, 100.0},
        {0x0200, 0, 0, 0, 0, 30, 1000.0, 1000.0},
        {0x0300, 0, 0, 0, 0, 30, 0.0, 0.0},
        {0x0001, 0x0A0A, 0x0A0A, 0x0102, 0x0000, 30, 13.5, 2 * 0.0675},
        {0x0101, 0x0A0A, 0x0000, 0x0000, 0x0000, 30, 6.75, 0.0},  // factors win over bits 8,9
        {0x0100, 0, 0, 0xFFFF, 0xFFFF, 31, 100.0, -1.0},          // a Pellik's rate B is one int32
    };
    for (const Case& c : cases) {
        // A fresh object for each row keeps the model type of one row from affecting the next.
        KavrelStatus s;
        Bytes b = Status(0, c.type);
        Put16(b, 94, c.word);
        Put16(b, 96, c.a0);
        Put16(b, 98, c.a1);
        Put16(b, 106, c.b0);
        Put16(b, 108, c.b1);
        ASSERT_TRUE(Decode(s, b));
        EXPECT_NEAR(s.linkRateA, c.rateA, 1e-9) << std::hex << c.word;
        EXPECT_NEAR(s.linkRateB, c.rateB, 1e-9) << std::hex << c.word;
    }
}

TEST(KavrelStatus, Kind2TemperaturesFollowTheModelLearntEarlier) {
    KavrelStatus s;
    Bytes b = Status(2, 30);
    Put16(b, ReadingAt(1), 0x190);  // 25 C
    Put16(b, LimitAt(1), 0x320);    // 50 C
    Put16(b, ReadingAt(3), 0x0A0);  // 10 C into slot 6
    Put16(b, LimitAt(3), 0x320);
    // A marker value, so that a slot left untouched can be told from one that was written with 0.
    s.tempPercent[0] = -7.0;
    ASSERT_TRUE(Decode(s, b));  // the model was unknown: no temperatures yet
    EXPECT_DOUBLE_EQ(s.tempPercent[0], -7.0);
    EXPECT_TRUE(s.isTorvik());
    ASSERT_TRUE(Decode(s, b));
    EXPECT_DOUBLE_EQ(s.tempPercent[0], 50.0);
    EXPECT_DOUBLE_EQ(s.tempPercent[6], 20.0);

    KavrelStatus pellik;
    Bytes p = Status(2, 32);
    // The same packet positions mean something else on a Pellik: reading 1 is in half degrees, and
    // reading 3 is in 1/256 degree and goes to slot 7 instead of slot 6.
    Put16(p, ReadingAt(1), 600);  // half degrees: 27 C of 54 C
    Put16(p, LimitAt(1), 654);
    Put16(p, ReadingAt(3), 2560);  // 1/256: 10 of 40, into slot 7
    Put16(p, LimitAt(3), 10240);
    ASSERT_TRUE(Decode(pellik, p));
    ASSERT_TRUE(Decode(pellik, p));
    EXPECT_TRUE(pellik.isPellik());
    EXPECT_DOUBLE_EQ(pellik.tempPercent[0], 50.0);
    EXPECT_DOUBLE_EQ(pellik.tempPercent[7], 25.0);
}

TEST(KavrelStatus, DataAcquisitionPacketsKeepTheBeamformerFields) {
    KavrelStatus s;
    Bytes bf = Status(0, 30, 5);
    Put16(bf, 8, 0x1403);
    ASSERT_TRUE(Decode(s, bf));
    // Kind 9 has to come first: both packets go into the same object, and the word stored by kind
    // 4 would still be there afterwards.
    for (uint8_t kind : {uint8_t{9}, uint8_t{4}}) {  // only kind 4 carries the DA word
        // Type 99 and sonar 6 differ from the beamformer packet on purpose, so that an overwrite
        // of sonarType or sonarId would show.
        Bytes da = Status(kind, 99, 6);
        Put16(da, 8, 0x1408);
        Put32(da, 68, 0x11223344);
        for (unsigned k = 1; k <= 9; ++k) {
            // Sixteenths of a degree again: 0x10 * k is k degrees, and against a limit of 50 that
            // is 2 * k percent. Reading 1 goes to slot 2, readings 2 to 9 to slots 7 to 14.
            Put16(da, ReadingAt(k), static_cast<uint16_t>(0x10 * k));  // k C
            Put16(da, LimitAt(k), 0x320);                              // 50 C
        }
        ASSERT_TRUE(Decode(s, da));
        EXPECT_EQ(s.daVersion, 0x1408);
        EXPECT_EQ(s.bfVersion, 0x1403);
        EXPECT_EQ(s.sonarType, 30);
        EXPECT_EQ(s.sonarId, 5);
        EXPECT_EQ(s.daDword, kind == 4 ? 0x11223344u : 0u) << int(kind);
        EXPECT_DOUBLE_EQ(s.tempPercent[2], 2.0);
        for (unsigned k = 2; k <= 9; ++k) {
            EXPECT_DOUBLE_EQ(s.tempPercent[k + 5], 2.0 * k) << "slot " << k + 5;
        }
    }
    EXPECT_TRUE(s.isDAVersionSupported(20, 8));
    EXPECT_FALSE(s.isDAVersionSupported(20, 9));
}

// The high byte is the major and the low byte the minor version, and both must reach the requested
// value. So 0x1502 (21.2) does not support 20.3, although its major version is higher.
TEST(KavrelStatus, VersionsCompareMajorAndMinorEachOnTheirOwn) {
    struct Case {
        uint16_t word;
        unsigned char major, minor;
        bool supported;
    } cases[] = {
        {0x1403, 20, 3, true}, {0x1403, 20, 4, false}, {0x1502, 20, 3, false},
        {0x1503, 20, 3, true}, {0x1403, 21, 0, false}, {0x0000, 0, 0, true},
    };
    for (const Case& c : cases) {
        KavrelStatus s;
        s.bfVersion = c.word;
        EXPECT_EQ(s.isBFVersionSupported(c.major, c.minor), c.supported) << std::hex << c.word;
    }
}

TEST(KavrelStatus, ShortPacketsAreNeitherReadNorDecoded) {
    KavrelStatus s;
    for (unsigned length : {0u, 8u, 26u, 109u}) {
        // An exact-size heap block, so that any read past `length` is caught by ASan.
        std::unique_ptr<char[]> bytes(new char[length + 1]);
        Bytes full = Status(0, 30);
        std::memcpy(bytes.get(), full.data(), length);
        EXPECT_FALSE(s.OnKavrelStatus(bytes.get(), length).has_value()) << length;
    }
    EXPECT_FALSE(s.OnKavrelStatus(nullptr, 110).has_value());
    // Four short lengths and the null pointer make five drops; none of them changes the model or
    // counts as a received status.
    EXPECT_EQ(s.droppedShortPackets(), 5u);
    EXPECT_EQ(s.sonarType, 0);
    EXPECT_EQ(s.tailCounter0, 0u);
}

TEST(KavrelStatus, ExtendedTailsFeedThePingStatistics) {
    KavrelStatus s;
    Bytes t = testpackets::TailEx(1, 7, 3);
    // Together with the missing count of 3 these words make 12 lines per tail, so two tails give a
    // lineCountSum of 24.
    Put16(t, 14, 4);
    Put16(t, 16, 5);
    Put64(t, 24, 0x100000001ull);
    Put64(t, 32, 2);
    Put64(t, 40, 0x200000010ull);
    Put64(t, 48, 9);
    // The second argument is the received percentage, and the last one given stays. Of the 64-bit
    // counters only the low 32 bits show: 0x100000001 reads as 1 and 0x200000010 adds 16 per tail,
    // while counters 0, 1 and 3 are replaced, not summed.
    s.OnUpdateStatus(t.data(), 97);
    s.OnUpdateStatus(t.data(), 95);
    EXPECT_EQ(s.tailCounter0, 1u);
    EXPECT_EQ(s.tailCounter1, 2u);
    EXPECT_EQ(s.missingLinesSum, 6u);
    EXPECT_EQ(s.lineCountSum, 24u);
    EXPECT_EQ(s.tailCounter2Sum, 32u);
    EXPECT_EQ(s.tailCounter3, 9u);
    EXPECT_EQ(s.receivedPercentAvg, 95);
}

// Both conditions are needed, a known Mk2 model and kind 4; the first two calls each lack one and
// must leave 255 in place.
TEST(KavrelStatus, TransducerComesFromMk2DiagnosticsOfKind4) {
    CKavDiagData diag{};
    diag.common.kind = 4;
    diag.word8 = 0x0400;  // bits 9,10 = 2
    KavrelStatus s;
    s.OnUpdateTransducer(&diag);
    EXPECT_EQ(s.transducer, 255);  // model not known yet
    s.sonarType = 33;
    diag.common.kind = 2;
    s.OnUpdateTransducer(&diag);
    EXPECT_EQ(s.transducer, 255);
    diag.common.kind = 4;
    s.OnUpdateTransducer(&diag);
    EXPECT_EQ(s.transducer, 2);
}

}  // namespace
}  // namespace console
