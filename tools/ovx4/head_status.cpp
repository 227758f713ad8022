#include "ovx4/head_status.h"

#include <cmath>
#include <cstring>

#include "KavrelComms/KavrelComms.h"

namespace ovx4tool {

namespace {

// Byte offsets of the packet fields read here.
constexpr std::size_t kKindByte = 7;
constexpr std::size_t kTypeCodeByte = 25;
constexpr std::size_t kLimitsAt = 74;  // limit k at 74 + 2k

// Packet kinds (byte 7).
constexpr std::uint8_t kKindMk1 = 0;
constexpr std::uint8_t kKindBeamformer = 2;  // also the Pellik's status

std::uint16_t Word(const unsigned char* p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

// Reading k: 0 at byte 32, 1 to 6 at 36 to 46, 7 to 9 at 62 to 66.
std::uint16_t Reading(const unsigned char* p, int k) {
    if (k == 0) {
        return Word(p, 32);
    }
    if (k <= 6) {
        return Word(p, 36 + 2 * static_cast<std::size_t>(k - 1));
    }
    return Word(p, 62 + 2 * static_cast<std::size_t>(k - 7));
}

std::uint16_t Limit(const unsigned char* p, int k) {
    return Word(p, kLimitsAt + 2 * static_cast<std::size_t>(k));
}

// Conversions of a raw word into degrees Celsius, one per sensor family.
double Mk1Celsius(std::uint16_t raw) {
    if ((raw & 0x8000) == 0) {
        return 0.0;
    }
    int v = raw & 0x3FF;  // 10-bit two's complement
    if (v & 0x200) {
        v -= 0x400;
    }
    return v * 0.25;
}

double Mk2Celsius(std::uint16_t raw) {
    int v = raw & 0xFFF;  // 12-bit two's complement
    if (v & 0x800) {
        v -= 0x1000;
    }
    return v * 0.0625;
}

double FpgaCelsius(std::uint16_t raw) {
    return raw * 503.975 / 1024.0 - 273.15;
}

double PellikFpgaCelsius(std::uint16_t raw) {
    return raw * (1.0 / 65536.0) / 0.00198421639 - 273.15;
}

double PellikHalfDegreeCelsius(std::uint16_t raw) {
    return raw * 0.5 - 273.0;
}

double PellikSixteenthCelsius(std::uint16_t raw) {
    return raw / 256.0;
}

// A thermistor of 10 kOhm at 25 degrees with B = 3988.
double PellikThermistorCelsius(std::uint16_t raw) {
    if (raw == 0) {
        return -273.15;
    }
    const double ohms = 7372800.0 / static_cast<double>(raw >> 4) - 1000.0;
    return 3988.0 / std::log(ohms / 0.01552230636105425) - 273.15;
}

using Conversion = double (*)(std::uint16_t);

// Reading k in percent of limit k, both converted alike. A zero limit gives a value that is not
// finite, which the display leaves out.
double Percent(const unsigned char* p, int k, Conversion convert) {
    return convert(Reading(p, k)) / convert(Limit(p, k)) * 100.0;
}

bool IsMk2Platform(std::uint8_t typeCode) {
    return typeCode == eKavHeadDualTorvik || typeCode == eKavHeadTorvik ||
           typeCode == eKavHeadHalvik;
}

bool IsPellik(std::uint8_t typeCode) {
    return typeCode == eKavHeadPellik31 || typeCode == eKavHeadPellik32;
}

}  // namespace

std::uint16_t HeadStatusDecoder::SonarId(const unsigned char* packet, std::size_t length) {
    return packet != nullptr && length >= 4 ? Word(packet, 2) : 0;
}

bool HeadStatusDecoder::Decode(const unsigned char* p, std::size_t length) {
    if (p == nullptr || length < kPacketBytes) {
        return false;
    }
    switch (p[kKindByte]) {
        case kKindMk1:
            DecodeMk1(p);
            break;
        case kKindBeamformer:
            // The model is the one earlier packets told; this packet's type code counts from
            // the next one on.
            if (IsMk2Platform(typeCode_)) {
                DecodeMk2Beamformer(p);
            } else if (IsPellik(typeCode_)) {
                DecodePellik(p);
            }
            break;
        default:
            DecodeMk2DataAcquisition(p);
            return true;  // these packets carry no type code
    }
    typeCode_ = p[kTypeCodeByte];
    return true;
}

void HeadStatusDecoder::DecodeMk1(const unsigned char* p) {
    percent_[0] = Percent(p, 1, Mk1Celsius);
    percent_[1] = Percent(p, 2, Mk1Celsius);
    percent_[2] = Percent(p, 3, Mk1Celsius);
    percent_[3] = Percent(p, 4, Mk1Celsius);
    percent_[4] = Percent(p, 6, Mk1Celsius);
    percent_[5] = Percent(p, 0, FpgaCelsius);
    percent_[6] = Percent(p, 7, Mk1Celsius);
}

void HeadStatusDecoder::DecodeMk2Beamformer(const unsigned char* p) {
    percent_[0] = Percent(p, 1, Mk2Celsius);
    percent_[1] = Percent(p, 2, Mk2Celsius);
    percent_[4] = Percent(p, 5, Mk2Celsius);
    percent_[5] = Percent(p, 0, FpgaCelsius);
    percent_[6] = Percent(p, 3, Mk2Celsius);
}

void HeadStatusDecoder::DecodePellik(const unsigned char* p) {
    percent_[0] = Percent(p, 1, PellikHalfDegreeCelsius);
    percent_[4] = Percent(p, 2, PellikSixteenthCelsius);
    percent_[5] = Percent(p, 0, PellikFpgaCelsius);
    percent_[6] = Percent(p, 4, PellikThermistorCelsius);
    percent_[7] = Percent(p, 3, PellikSixteenthCelsius);
}

void HeadStatusDecoder::DecodeMk2DataAcquisition(const unsigned char* p) {
    percent_[2] = Percent(p, 1, Mk2Celsius);
    for (int k = 2; k <= 9; ++k) {
        percent_[static_cast<std::size_t>(5 + k)] = Percent(p, k, Mk2Celsius);
    }
}

double HeadStatusDecoder::HottestPercent() const {
    double hottest = -1.0;
    for (double t : percent_) {
        if (std::isfinite(t) && t != 0.0 && t > hottest) {
            hottest = t;
        }
    }
    return hottest;
}

const char* HeadModelName(uint8_t typeCode) {
    switch (typeCode) {
        case eKavHeadDualTorvik:
            return "dual Torvik";
        case eKavHeadTorvik:
            return "Torvik";
        case eKavHeadPellik31:
        case eKavHeadPellik32:
            return "Pellik";
        case eKavHeadHalvik:
            return "Halvik";
        default:
            return "";
    }
}

}  // namespace ovx4tool
