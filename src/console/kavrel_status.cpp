/*
 * Turns a head's status packets into versions, addresses, link rates and temperatures in percent
 * of their limits, all held in the decoder's fields. OnKavrelStatus checks the length, lets the
 * packet kind choose the temperature calculation, updates the fields and returns a copy made by
 * Record. The fields build up over packets of different kinds, so a record also carries what
 * earlier packets left. The model learnt from one packet steers how later ones are read, which
 * makes their order matter. Extended tails and diagnostic packets feed the same fields through
 * their own entry points.
 */
#include "console/kavrel_status.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace console {

namespace {

// Joins the packet's three separate reading fields under one index, the same that limits uses: k =
// 8 gives readings7to9[1]. k must be 0 to 9; nothing here checks it.
uint16_t Reading(const CKavStatusPacket& p, unsigned int k) {
    if (k == 0) {
        return p.reading0;
    }
    if (k <= 6) {
        return p.readings1to6[k - 1];
    }
    return p.readings7to9[k - 7];
}

uint32_t BigEndian32(const uint8_t (&bytes)[4]) {
    // Each byte is widened before its shift, because a plain byte would become a signed int and a
    // top byte of 0x80 or more would not fit after shifting by 24.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// High byte times low byte of a link factor word.
unsigned int FactorProduct(uint16_t word) {
    // 0x0A14 gives 10 x 20 = 200.
    return (word >> 8) * (word & 0xFFu);
}

// Reading k over limit k, both through `convert`, in percent. A zero limit gives an infinite or
// undefined percentage; the head reports no limit then, and the value is kept as it is.
template <typename Convert>
double Percent(const CKavStatusPacket& p, unsigned int k, Convert convert) {
    // The limit is in the same raw format as its reading, so both need the same conversion; a
    // ratio of raw words would be wrong for sensors with an offset or flag bits. Mk2 example:
    // 0x280 is 40 degrees, limit 0x500 is 80, result 50 percent.
    return convert(Reading(p, k)) / convert(p.limits[k]) * 100.0;
}

}  // namespace

std::optional<KavrelStatusRecord> KavrelStatus::OnKavrelStatus(const char* packet,
                                                               unsigned int length) {
    if (packet == nullptr || length < kKavStatusPacketSize) {
        droppedShortPackets_.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    CKavStatusPacket p;
    // Copies just the first 110 bytes, so a longer packet is accepted and its remainder ignored.
    std::memcpy(&p, packet, sizeof(p));
    switch (p.common.kind) {
        case eStatusMk1:
            CalculateMk1Temp(&p);
            DecodeCommon(p);
            break;
        case eStatusMk2BF:
            // The model is the one learnt from earlier packets: the first packet of a head
            // only makes its model known.
            if (isMK2Platform()) {
                CalculateMk2BFTemp(&p);
            } else if (isPellik()) {
                CalculatePellikTemp(&p);
            }
            DecodeCommon(p);
            break;
        case eStatusMk2DA:
            // Only kind 4 stores the double word; the default case below leaves daDword as it was.
            daDword = p.statusDword;
            CalculateMk2DATemp(&p);
            daVersion = p.version;
            break;
        default:
            CalculateMk2DATemp(&p);
            daVersion = p.version;
            break;
    }
    return Record();
}

void KavrelStatus::DecodeCommon(const CKavStatusPacket& p) {
    sonarId = p.common.sonarId;
    bfVersion = p.version;
    statusByte = p.statusByte;
    sonarType = p.sonarType;
    ipAddress = BigEndian32(p.ipAddress);
    ipMask = BigEndian32(p.ipMask);
    ipAddress2 = BigEndian32(p.ipAddress2);
    for (int i = 0; i < 3; ++i) {
        statusWords[i] = p.statusWords[i];
    }
    statusDword = p.statusDword;
    // Whole seconds, rounded down: 2999999 microseconds give 2.
    upTimeSeconds = p.headTimeMicroseconds / 1000000u;
    statusWord = p.statusWord;
    tailCounter0 += 1;
    linkWord = p.linkWord;
    if ((linkWord & 0x0001u) != 0) {
        // With both words 0x0A14 the sum is 400 and the rate 400 x 67500 / 1000000 = 27.0.
        linkRateA = (FactorProduct(p.linkA[0]) + FactorProduct(p.linkA[1])) * 67500.0 / 1000000.0;
        linkRateB = (FactorProduct(p.linkB[0]) + FactorProduct(p.linkB[1])) * 67500.0 / 1000000.0;
    } else {
        double rate = 0.0;
        switch (linkWord & 0x0300u) {
            case 0x0000:
                rate = 10.0;
                break;
            case 0x0100:
                rate = 100.0;
                break;
            case 0x0200:
                rate = 1000.0;
                break;
            default:
                rate = 0.0;
                break;
        }
        linkRateA = rate;
        linkRateB = rate;
    }
    linkFlag = (linkWord >> 13) & 1u;
    if (isPellik()) {
        // Must follow the rate decoding above, since it replaces the linkRateB computed there from
        // the same four bytes; linkRateA stays.
        int32_t rate;
        std::memcpy(&rate, reinterpret_cast<const char*>(&p) + offsetof(CKavStatusPacket, linkB),
                    sizeof(rate));
        linkRateB = rate;
    }
}

void KavrelStatus::OnUpdateStatus(const char* extendedTail, unsigned short receivedPercent) {
    CKavPingTailExtended tail;
    std::memcpy(&tail, extendedTail, sizeof(tail));
    // The 64-bit counters keep their low 32 bits. Counters 0, 1 and 3 replace the previous value,
    // while counter 2 and the line counts are added up over the pings.
    tailCounter0 = static_cast<uint32_t>(tail.counter0);
    tailCounter1 = static_cast<uint32_t>(tail.counter1);
    missingLinesSum += tail.missingLines;
    lineCountSum += uint32_t{tail.missingLines} + tail.lineCount2 + tail.lineCount3;
    tailCounter2Sum += static_cast<uint32_t>(tail.counter2);
    receivedPercentAvg = receivedPercent;
    tailCounter3 = static_cast<uint32_t>(tail.counter3);
}

void KavrelStatus::OnUpdateTransducer(const CKavDiagData* diag) {
    // The model must already be known from a status packet, otherwise the selection is ignored.
    if (diag == nullptr || !isMK2Platform() || diag->common.kind != eStatusMk2DA) {
        return;
    }
    // Two bits give 0 to 3, so a real selection never equals the 255 that means unknown: 0x0400
    // gives 2.
    transducer = static_cast<uint8_t>((diag->word8 >> 9) & 0x3u);
}

KavrelStatusRecord KavrelStatus::Record() const {
    // Fields are copied one by one without a lock, so a packet decoded meanwhile on another thread
    // could leave a mixed record.
    KavrelStatusRecord r;
    r.bfVersion = bfVersion;
    r.daVersion = daVersion;
    r.statusByte = statusByte;
    r.sonarType = sonarType;
    r.sonarId = sonarId;
    r.transducer = transducer;
    std::memcpy(r.tempPercent, tempPercent, sizeof(tempPercent));
    r.linkWord = linkWord;
    r.linkRateB = linkRateB;
    r.linkRateA = linkRateA;
    r.receivedPercentAvg = receivedPercentAvg;
    r.tailCounter0 = tailCounter0;
    r.tailCounter1 = tailCounter1;
    r.lineCountSum = lineCountSum;
    r.missingLinesSum = missingLinesSum;
    r.tailCounter2Sum = tailCounter2Sum;
    r.tailCounter3 = tailCounter3;
    r.ipAddress = ipAddress;
    r.ipAddress2 = ipAddress2;
    r.ipMask = ipMask;
    std::memcpy(r.statusWords, statusWords, sizeof(statusWords));
    r.statusDword = statusDword;
    r.daDword = daDword;
    r.upTimeSeconds = upTimeSeconds;
    r.statusWord = statusWord;
    r.linkFlag = linkFlag;
    return r;
}

bool KavrelStatus::isBFVersionSupported(unsigned char major, unsigned char minor) const {
    // Loaded once, so both bytes come from the same version word even if a packet is decoded in
    // between.
    const uint16_t v = bfVersion;
    return (v >> 8) >= major && (v & 0xFFu) >= minor;
}

bool KavrelStatus::isDAVersionSupported(unsigned char major, unsigned char minor) const {
    const uint16_t v = daVersion;
    return (v >> 8) >= major && (v & 0xFFu) >= minor;
}

double KavrelStatus::ConvertMk1Temperatute(unsigned short raw) const {
    if ((raw & 0x8000u) == 0) {
        return 0.0;
    }
    int value = raw & 0x3FF;
    // Bit 9 is the sign: 0x8064 gives 100 x 0.25 = 25.0, and 0x83FC gives 1020 - 1024 = -4, so
    // -1.0.
    if (value & 0x200) {
        value -= 0x400;
    }
    return value * 0.25;
}

double KavrelStatus::ConvertMk2Temperatute(unsigned short raw) const {
    int value = raw & 0xFFF;
    // Bit 11 is the sign: 0x190 gives 25.0 and 0xFF0 gives -16 counts, so -1.0. The top four bits
    // are ignored.
    if (value & 0x800) {
        value -= 0x1000;
    }
    return value * 0.0625;
}

double KavrelStatus::GetFpgaTemperature(double raw) const {
    // Scales to kelvin, then to Celsius: 606 gives about 298.25 K, or 25.1 degrees.
    return raw * 503.975 * (1.0 / 1024.0) - 273.15;
}

double KavrelStatus::ConvertPellikFpgaTemperature(unsigned short raw) {
    return raw * (1.0 / 65536.0) / 0.00198421639 - 273.15;
}

double KavrelStatus::ConvertPellikHalfDegree(unsigned short raw) {
    return raw * 0.5 - 273.0;
}

double KavrelStatus::ConvertPellik256(unsigned short raw) {
    return raw / 256.0;
}

double KavrelStatus::ConvertPellikThermistor(unsigned short raw) {
    // B = 3988 thermistor of 10 kOhm at 25 C in a divider; computed in doubles so that a
    // reading below 16 (no divider count) comes out as absolute zero instead of dividing by 0.
    if (raw == 0) {
        return -273.15;
    }
    // The count is at most 4095, which keeps the resistance above 800 and the logarithm positive.
    // Raw 10720 is count 670, about 10004 ohms and 25.0 degrees.
    const double resistance = 7372800.0 / static_cast<double>(raw >> 4) - 1000.0;
    return 3988.0 / std::log(resistance / 0.01552230636105425) - 273.15;
}

void KavrelStatus::CalculateMk1Temp(const CKavStatusPacket* p) {
    auto mk1 = [this](uint16_t raw) { return ConvertMk1Temperatute(raw); };
    auto fpga = [this](uint16_t raw) { return GetFpgaTemperature(raw); };
    tempPercent[0] = Percent(*p, 1, mk1);
    tempPercent[1] = Percent(*p, 2, mk1);
    tempPercent[2] = Percent(*p, 3, mk1);
    tempPercent[3] = Percent(*p, 4, mk1);
    tempPercent[4] = Percent(*p, 6, mk1);
    tempPercent[5] = Percent(*p, 0, fpga);
    tempPercent[6] = Percent(*p, 7, mk1);
}

void KavrelStatus::CalculateMk2BFTemp(const CKavMk2BFStatusPacket* p) {
    auto mk2 = [this](uint16_t raw) { return ConvertMk2Temperatute(raw); };
    auto fpga = [this](uint16_t raw) { return GetFpgaTemperature(raw); };
    // Slots 2, 3 and 7 upwards are left alone; the DA calculation fills 2 and 7 to 14, so the two
    // kinds of Mk2 packet complete each other in one record.
    tempPercent[0] = Percent(*p, 1, mk2);
    tempPercent[1] = Percent(*p, 2, mk2);
    tempPercent[4] = Percent(*p, 5, mk2);
    tempPercent[5] = Percent(*p, 0, fpga);
    tempPercent[6] = Percent(*p, 3, mk2);
}

void KavrelStatus::CalculateMk2DATemp(const CKavMk2DAStatusPacket* p) {
    auto mk2 = [this](uint16_t raw) { return ConvertMk2Temperatute(raw); };
    tempPercent[2] = Percent(*p, 1, mk2);
    for (unsigned int k = 2; k <= 9; ++k) {
        // Readings 2 to 9 land in slots 7 to 14, the last of the kNumTempSlots; a higher bound
        // would overrun the array.
        tempPercent[k + 5] = Percent(*p, k, mk2);
    }
}

void KavrelStatus::CalculatePellikTemp(const CKavStatusPacket* p) {
    // Each sensor has its own raw format, so a conversion must move together with its reading
    // number. Slot 5 takes reading 0, the FPGA sensor, as for the other heads.
    tempPercent[0] = Percent(*p, 1, ConvertPellikHalfDegree);
    tempPercent[4] = Percent(*p, 2, ConvertPellik256);
    tempPercent[5] = Percent(*p, 0, ConvertPellikFpgaTemperature);
    tempPercent[6] = Percent(*p, 4, ConvertPellikThermistor);
    tempPercent[7] = Percent(*p, 3, ConvertPellik256);
}

}  // namespace console
