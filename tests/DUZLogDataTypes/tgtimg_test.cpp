/*
 * Checks how CTgtImg, CTgtRec and CPing lay out their fields, when they keep or replace their heap
 * blocks, and what a copy carries over. kDefaultImage ties field names to byte offsets: ReadAt
 * uses it to test a default image, and ExpectSameImage walks the same table to compare two images
 * before comparing what their pointers lead to. Fill derives contents from a seed, so images
 * filled from different seeds can only become equal through a copy. Block addresses saved before a
 * call tell reuse from reallocation. The last test copies an image while a second thread writes
 * two of its fields.
 */
#include "DUZLogDataTypes/ecdlogtargetimage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Compares member by member, so padding bytes inside CTgt, which hold no defined value, cannot
// make equal targets differ.
bool SameTarget(const CTgt& a, const CTgt& b) {
    return a.tgtDword0 == b.tgtDword0 && a.tgtDword1 == b.tgtDword1 &&
           a.tgtDouble0 == b.tgtDouble0 && a.tgtWord0 == b.tgtWord0 && a.tgtByte0 == b.tgtByte0 &&
           a.tgtByte1 == b.tgtByte1 && a.tgtVector == b.tgtVector;
}

// ---- The bytes the host reads ----

enum class Kind { U8, U16, I16, U32, I32, F32, F64, Ptr };

// One row describes one field by position, not by member, so a member that moves shows up as a
// wrong value. A double holds every 8-, 16- and 32-bit integer and every float exactly, so one
// value column serves all kinds.
struct Field {
    const char* name;
    std::size_t offset;
    Kind kind;
    double value;  // expected default; for pointers 0 means null, 1 non-null
};

double ReadAt(const void* object, std::size_t offset, Kind kind) {
    const unsigned char* p = static_cast<const unsigned char*>(object) + offset;
    // The argument only supplies the type; its value is overwritten. Copying the bytes avoids
    // reading memory through a pointer of an unrelated type.
    auto get = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    switch (kind) {
        case Kind::U8:
            return get(std::uint8_t{});
        case Kind::U16:
            return get(std::uint16_t{});
        case Kind::I16:
            return get(std::int16_t{});
        case Kind::U32:
            return get(std::uint32_t{});
        case Kind::I32:
            return get(std::int32_t{});
        case Kind::F32:
            return get(float{});
        case Kind::F64:
            return get(double{});
        case Kind::Ptr:
            // Addresses differ from run to run, so a pointer is reduced to null or not null.
            return get(static_cast<const void*>(nullptr)) != nullptr ? 1 : 0;
    }
    return -1;
}

// Offsets follow natural alignment: pingWord6 ends at 34 and the float after it starts at 36;
// numBearings ends at 114 and the pointer after it starts at 120. pingBytes is four single bytes
// read as one U32. targets is the one pointer a default image already owns. A new member needs a
// row here, or ExpectSameImage will not compare it.
const Field kDefaultImage[] = {
    {"pingByte0", 8, Kind::U8, 1},           {"pingFlag1", 9, Kind::U8, 0},
    {"pingByte2", 10, Kind::U8, 4},          {"pingByte3", 11, Kind::U8, 0},
    {"speedOfSound", 12, Kind::F32, 1500.0}, {"pingWords[0]", 16, Kind::U16, 0},
    {"pingWords[1]", 18, Kind::U16, 2024},   {"pingWords[2]", 20, Kind::U16, 0},
    {"pingWords[3]", 22, Kind::U16, 0},      {"pingWords[4]", 24, Kind::U16, 5},
    {"pingWords[5]", 26, Kind::U16, 50},     {"pingDword0", 28, Kind::U32, 2},
    {"pingWord6", 32, Kind::U16, 0},         {"aperture", 36, Kind::F32, 120.0},
    {"pingWord7", 40, Kind::U16, 0},         {"pingWord8", 42, Kind::U16, 64},
    {"pingFloat0", 44, Kind::F32, 0},        {"pingFloat1", 48, Kind::F32, 0},
    {"rangeLineRate", 52, Kind::I32, 40000}, {"sonarId", 56, Kind::U16, 0},
    {"pingWord9", 58, Kind::U16, 0},         {"pingWord10", 60, Kind::U16, 0},
    {"sosFlag", 62, Kind::U16, 0},           {"pingBytes", 64, Kind::U32, 0},
    {"chirpEnabled", 68, Kind::U8, 0},       {"zoomIndex", 72, Kind::U16, 0},
    {"zoomActive", 74, Kind::U8, 0},         {"zoomValue0", 80, Kind::F64, 0},
    {"zoomValue1", 88, Kind::F64, 0},        {"zoomRangeCompression", 96, Kind::U16, 1},
    {"zoomWord", 98, Kind::U16, 0},          {"zoomValue2", 104, Kind::F64, 1.5},
    {"numBearings", 112, Kind::I16, 0},      {"bearingTable", 120, Kind::Ptr, 0},
    {"recWord0", 128, Kind::U16, 1},         {"recWord1", 130, Kind::U16, 1},
    {"pingTime", 136, Kind::F64, 0},         {"recDouble0", 144, Kind::F64, 0},
    {"recDouble1", 152, Kind::F64, 0},       {"recDouble2", 160, Kind::F64, 1500.0},
    {"targets", 168, Kind::Ptr, 1},          {"contentFlags", 176, Kind::U32, 12},
    {"numRangeLines", 180, Kind::U32, 0},    {"startBeam", 184, Kind::U32, 0},
    {"endBeam", 188, Kind::U32, 0},          {"startRangeLine", 192, Kind::U32, 0},
    {"endRangeLine", 196, Kind::U32, 0},     {"imgFlag0", 200, Kind::U8, 0},
    {"lineWidth", 204, Kind::U32, 0},        {"data", 208, Kind::Ptr, 0},
    {"extWord0", 216, Kind::U16, 0},         {"rangeCompression", 218, Kind::U16, 1},
    {"gainType", 220, Kind::U32, 0},         {"extWord1", 224, Kind::U16, 0},
    {"gainPercent", 226, Kind::U16, 10},     {"extByte0", 228, Kind::U8, 0},
    {"extByte1", 229, Kind::U8, 0},          {"extFloat0", 232, Kind::F32, 0},
    {"extByte2", 236, Kind::U8, 0},          {"auxVector.x", 240, Kind::F64, 0},
    {"auxVector.y", 248, Kind::F64, 0},      {"auxVector.z", 256, Kind::F64, 0},
    {"sonarSubType", 264, Kind::U32, 0},     {"extFlag0", 268, Kind::U8, 0},
    {"extFlag1", 269, Kind::U8, 0},          {"lineExtraInfo", 272, Kind::Ptr, 0},
    {"numZoomLines", 280, Kind::U32, 0},     {"zoomStartBeam", 284, Kind::U32, 0},
    {"zoomEndBeam", 288, Kind::U32, 0},      {"zoomStartLine", 292, Kind::U32, 0},
    {"zoomEndLine", 296, Kind::U32, 0},      {"zoomLineWidth", 300, Kind::U32, 0},
    {"zoomData", 304, Kind::Ptr, 0},         {"extNotImager", 312, Kind::U32, 0},
    {"bytesPerSample", 316, Kind::U8, 1},    {"numLineExtraInfo", 320, Kind::U32, 0},
};

TEST(CTgtImg, DefaultImageAsTheHostReadsIt) {
    // Must hold before any read by offset, which could otherwise run past the object. The last
    // field ends at 324 and 8-byte alignment rounds the size up to 328.
    ASSERT_EQ(sizeof(CTgtImg), 328u);
    const CTgtImg img;
    for (const Field& f : kDefaultImage) {
        EXPECT_EQ(ReadAt(&img, f.offset, f.kind), f.value) << f.name << " at " << f.offset;
    }
    EXPECT_EQ(img.Size(), 0u);
    // A set field lands at its published offset.
    CTgtImg set;
    set.sonarId = 0x1234;
    set.gainPercent = 77;
    set.chirpEnabled = 1;
    set.pingTime = 12.5;
    // Written by name and read by offset: this tells apart neighbours with equal defaults, which
    // the table of defaults cannot.
    EXPECT_EQ(ReadAt(&set, 56, Kind::U16), 0x1234);
    EXPECT_EQ(ReadAt(&set, 226, Kind::U16), 77);
    EXPECT_EQ(ReadAt(&set, 68, Kind::U8), 1);
    EXPECT_EQ(ReadAt(&set, 136, Kind::F64), 12.5);
}

TEST(CPing, RangeOfALine) {
    CPing ping;
    EXPECT_DOUBLE_EQ(ping.GetRangeLineInMetres(1000), 18.75);
    EXPECT_EQ(ping.GetRangeLineInMetres(0), 0.0);
    ping.speedOfSound = 1450.0f;
    ping.rangeLineRate = 20000;
    // The line number is above the signed 32-bit range and the product is far beyond 32 bits; the
    // result is 145000000 metres.
    EXPECT_DOUBLE_EQ(ping.GetRangeLineInMetres(4000000000u), 1450.0 * 0.5 * 4e9 / 20000);
    ping.rangeLineRate = 0;
    // A rate of 0 gives 0.0 rather than the infinity a plain floating division would return.
    EXPECT_EQ(ping.GetRangeLineInMetres(1000), 0.0);
}

// ---- Resize rule ----

// The two sample-block allocators share the rule; run the same cases over both.
struct SampleBlock {
    const char* name;
    // Pointers to members let one loop body drive either block; img.*b.allocate binds the chosen
    // method to an image.
    void (CTgtImg::*allocate)(unsigned int, unsigned int);
    unsigned char* CTgtImg::*block;
    std::uint32_t CTgtImg::*lines;
    std::uint32_t CTgtImg::*width;
};

const SampleBlock kSampleBlocks[] = {
    {"data", &CTgtImg::AllocateData, &CTgtImg::data, &CTgtImg::numRangeLines, &CTgtImg::lineWidth},
    {"zoomData", &CTgtImg::AllocateAZData, &CTgtImg::zoomData, &CTgtImg::numZoomLines,
     &CTgtImg::zoomLineWidth},
};

TEST(CTgtImg, SampleBlocksFollowTheResizeRule) {
    for (const SampleBlock& b : kSampleBlocks) {
        SCOPED_TRACE(b.name);
        CTgtImg img;
        (img.*b.allocate)(100, 256);
        unsigned char* first = img.*b.block;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(img.*b.lines, 100u);
        EXPECT_EQ(img.*b.width, 256u);
        for (int i = 0; i < 100 * 256; ++i) {
            EXPECT_EQ(first[i], 0) << "new blocks are zero-filled";
            first[i] = static_cast<unsigned char>(i * 7);
        }

        // Same byte count: same block, contents kept.
        (img.*b.allocate)(256, 100);
        EXPECT_EQ(img.*b.block, first);
        // The shape is stored anew although the block stays: 100 x 256 and 256 x 100 both come to
        // 25600 bytes.
        EXPECT_EQ(img.*b.lines, 256u);
        EXPECT_EQ(img.*b.width, 100u);
        EXPECT_EQ(first[12345], static_cast<unsigned char>(12345 * 7));

        // Another size: a new zero-filled block.
        (img.*b.allocate)(10, 10);
        // The address is not compared with the old one, as the heap may hand the same address out
        // again.
        ASSERT_NE(img.*b.block, nullptr);
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ((img.*b.block)[i], 0);
        }

        // Size 0 releases the block.
        (img.*b.allocate)(0, 256);
        EXPECT_EQ(img.*b.block, nullptr);
        EXPECT_EQ(img.*b.lines, 0u);
        // Only the product decides, so the width asked for is still stored beside a null block.
        EXPECT_EQ(img.*b.width, 256u);

        // Sizes past 32 bits are refused and change nothing.
        (img.*b.allocate)(4, 4);
        unsigned char* kept = img.*b.block;
        // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would look like a request to
        // release. The pair below wraps to 1, a plausible small size.
        EXPECT_THROW((img.*b.allocate)(65536, 65536), std::length_error);
        EXPECT_THROW((img.*b.allocate)(0xFFFFFFFFu, 0xFFFFFFFFu), std::length_error);
        // The refusal has to come before any member changes, so that shape and block still agree
        // afterwards.
        EXPECT_EQ(img.*b.block, kept);
        EXPECT_EQ(img.*b.lines, 4u);
        EXPECT_EQ(img.*b.width, 4u);
    }
}

TEST(CTgtImg, SampleSizeScalesBothBlocks) {
    CTgtImg img;
    img.AllocateData(10, 20);
    img.AllocateAZData(3, 4);
    // Blocks that already exist are resized along with the sample size: 200 bytes become 400 and
    // 12 become 24.
    img.SetBytesPerSample(2);
    EXPECT_EQ(img.bytesPerSample, 2);
    ASSERT_NE(img.data, nullptr);
    ASSERT_NE(img.zoomData, nullptr);
    // Blocks really hold the doubled size (ASan checks the ends).
    img.data[10 * 20 * 2 - 1] = 1;
    img.zoomData[3 * 4 * 2 - 1] = 1;
    // The allocators now count two bytes per sample.
    unsigned char* before = img.data;
    img.AllocateData(200, 1);  // 400 bytes, as before
    EXPECT_EQ(img.data, before);
    img.data[399] = 2;
    img.AllocateData(100, 4);  // 800 bytes
    EXPECT_NE(img.data, before);
    img.data[799] = 3;
    // Zero bytes per sample leaves nothing to hold.
    img.SetBytesPerSample(0);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(img.zoomData, nullptr);
}

TEST(CTgtImg, LineInformationAndBearings) {
    CTgtImg img;
    // The count is the product of both arguments, so 500 x 1 here and 250 x 2 below ask for the
    // same array.
    img.AllocateExtraLineInfo(500, 1);
    ASSERT_NE(img.lineExtraInfo, nullptr);
    EXPECT_EQ(img.numLineExtraInfo, 500u);
    EXPECT_EQ(img.lineExtraInfo[499].lineInfo, 0);
    EXPECT_EQ(img.lineExtraInfo[499].lineFlags, 0);
    img.lineExtraInfo[7] = CPingLineExtraInfo();
    img.lineExtraInfo[7].lineInfo = 0xABCD;
    CPingLineExtraInfo* first = img.lineExtraInfo;
    img.AllocateExtraLineInfo(250, 2);  // same count: kept with contents
    EXPECT_EQ(img.lineExtraInfo, first);
    EXPECT_EQ(img.lineExtraInfo[7].lineInfo, 0xABCD);
    img.AllocateExtraLineInfo(0, 1);
    EXPECT_EQ(img.lineExtraInfo, nullptr);
    EXPECT_EQ(img.numLineExtraInfo, 0u);
    EXPECT_THROW(img.AllocateExtraLineInfo(70000, 70000), std::length_error);

    img.AllocateBearingTable(256);
    ASSERT_NE(img.beamInfo.bearingTable, nullptr);
    EXPECT_EQ(img.beamInfo.numBearings, 256);
    img.beamInfo.bearingTable[255] = -0.5;
    double* table = img.beamInfo.bearingTable;
    img.AllocateBearingTable(256);
    EXPECT_EQ(img.beamInfo.bearingTable, table);
    EXPECT_EQ(img.beamInfo.bearingTable[255], -0.5);
    img.AllocateBearingTable(32767);
    EXPECT_EQ(img.beamInfo.numBearings, 32767);
    // A count the 16-bit field cannot hold is refused rather than stored wrapped.
    EXPECT_THROW(img.AllocateBearingTable(32768), std::length_error);
    // Stored in the signed 16-bit field, 32768 would read as -32768. The refusal leaves the
    // earlier count in place.
    EXPECT_EQ(img.beamInfo.numBearings, 32767);
    img.AllocateBearingTable(0);
    EXPECT_EQ(img.beamInfo.bearingTable, nullptr);
    EXPECT_EQ(img.beamInfo.numBearings, 0);
}

// ---- Deep copies ----

// An image with every field away from its default and every block filled.
void Fill(CTgtImg& img, int seed) {
    // Different offsets from the seed keep neighbouring numbers distinct, so values swapped
    // between fields of one width show up. auxVector is left alone here, because copies do not
    // carry it and the tests set it themselves.
    img.pingByte0 = static_cast<std::uint8_t>(seed + 1);
    img.pingFlag1 = 1;
    img.pingByte2 = static_cast<std::uint8_t>(seed + 2);
    img.pingByte3 = static_cast<std::uint8_t>(seed + 3);
    img.speedOfSound = 1400.0f + seed;
    for (int i = 0; i < 6; ++i) {
        img.pingWords[i] = static_cast<std::uint16_t>(seed * 10 + i);
    }
    img.pingDword0 = seed + 4u;
    img.pingWord6 = static_cast<std::uint16_t>(seed + 5);
    img.aperture = 90.0f + seed;
    img.pingWord7 = static_cast<std::uint16_t>(seed + 6);
    img.pingWord8 = static_cast<std::uint16_t>(seed + 7);
    img.pingFloat0 = 0.25f + seed;
    img.pingFloat1 = 0.5f + seed;
    img.rangeLineRate = 20000 + seed;
    img.sonarId = static_cast<std::uint16_t>(seed + 8);
    img.pingWord9 = static_cast<std::uint16_t>(seed + 9);
    img.pingWord10 = static_cast<std::uint16_t>(seed + 10);
    img.sosFlag = 1;
    for (int i = 0; i < 4; ++i) {
        img.pingBytes[i] = static_cast<std::uint8_t>(seed + 11 + i);
    }
    img.chirpEnabled = 1;
    img.zoom.zoomIndex = static_cast<std::uint16_t>(seed + 15);
    img.zoom.zoomActive = 1;
    img.zoom.zoomValue0 = 1.25 + seed;
    img.zoom.zoomValue1 = 2.25 + seed;
    img.zoom.zoomRangeCompression = static_cast<std::uint16_t>(seed + 16);
    img.zoom.zoomWord = static_cast<std::uint16_t>(seed + 17);
    img.zoom.zoomValue2 = 3.25 + seed;
    img.AllocateBearingTable(4);
    for (int i = 0; i < 4; ++i) {
        img.beamInfo.bearingTable[i] = seed + i * 0.5;
    }
    img.recWord0 = static_cast<std::uint16_t>(seed + 18);
    img.recWord1 = static_cast<std::uint16_t>(seed + 19);
    img.pingTime = 1e9 + seed;
    img.recDouble0 = 4.5 + seed;
    img.recDouble1 = 5.5 + seed;
    img.recDouble2 = 6.5 + seed;
    img.SetSize(2);
    img[0].tgtDword0 = seed + 20u;
    img[1].tgtDouble0 = 7.5 + seed;
    img[1].tgtVector = CV3(1, 2, seed);
    img.contentFlags = seed + 21u;
    img.startBeam = seed + 22u;
    img.endBeam = seed + 23u;
    img.startRangeLine = seed + 24u;
    img.endRangeLine = seed + 25u;
    img.imgFlag0 = 1;
    img.extWord0 = static_cast<std::uint16_t>(seed + 26);
    img.rangeCompression = static_cast<std::uint16_t>(seed + 27);
    img.gainType = 2;
    img.extWord1 = static_cast<std::uint16_t>(seed + 28);
    img.gainPercent = static_cast<std::uint16_t>(seed + 29);
    img.extByte0 = static_cast<std::uint8_t>(seed + 30);
    img.extByte1 = static_cast<std::uint8_t>(seed + 31);
    img.extFloat0 = 8.5f + seed;
    img.extByte2 = static_cast<std::uint8_t>(seed + 32);
    img.sonarSubType = 3;
    img.extFlag0 = 1;
    img.extFlag1 = 1;
    img.zoomStartBeam = seed + 33u;
    img.zoomEndBeam = seed + 34u;
    img.zoomStartLine = seed + 35u;
    img.zoomEndLine = seed + 36u;
    img.extNotImager = seed + 37u;
    // Sizes assume the default of 1 byte per sample: 8 x 4 gives the 32 bytes filled below, and 2
    // x 3 the 6 zoom bytes.
    img.AllocateData(8, 4);
    img.AllocateExtraLineInfo(8, 1);
    img.AllocateAZData(2, 3);
    for (int i = 0; i < 32; ++i) {
        img.data[i] = static_cast<unsigned char>(seed + i);
    }
    for (int i = 0; i < 8; ++i) {
        img.lineExtraInfo[i].lineInfo = static_cast<std::uint16_t>(seed + i);
        img.lineExtraInfo[i].lineFlags = static_cast<std::uint16_t>(seed * 2 + i);
    }
    for (int i = 0; i < 6; ++i) {
        img.zoomData[i] = static_cast<unsigned char>(seed * 3 + i);
    }
}

// Every field but the pointers and auxVector, and the contents behind the pointers.
void ExpectSameImage(const CTgtImg& a, const CTgtImg& b) {
    for (const Field& f : kDefaultImage) {
        // Pointers must differ between deep copies and are judged by contents below. Nine
        // characters cover auxVector, so its .x, .y and .z rows are all left out.
        if (f.kind != Kind::Ptr && std::strncmp(f.name, "auxVector", 9) != 0) {
            EXPECT_EQ(ReadAt(&a, f.offset, f.kind), ReadAt(&b, f.offset, f.kind)) << f.name;
        }
    }
    // Fatal, because the memcmp calls below use the sizes of a for both sides and would read past
    // a smaller block in b.
    ASSERT_EQ(a.numRangeLines * a.lineWidth, b.numRangeLines * b.lineWidth);
    ASSERT_EQ(a.numZoomLines * a.zoomLineWidth, b.numZoomLines * b.zoomLineWidth);
    const std::size_t n = a.numRangeLines * a.lineWidth * a.bytesPerSample;
    const std::size_t z = a.numZoomLines * a.zoomLineWidth * a.bytesPerSample;
    // Keeps the rule that a block is null exactly when its byte size is 0.
    EXPECT_EQ(a.data == nullptr, n == 0);
    EXPECT_EQ(a.zoomData == nullptr, z == 0);
    if (n != 0) {
        EXPECT_EQ(std::memcmp(a.data, b.data, n), 0);
    }
    if (z != 0) {
        EXPECT_EQ(std::memcmp(a.zoomData, b.zoomData, z), 0);
    }
    for (std::uint32_t i = 0; i < a.numLineExtraInfo; ++i) {
        EXPECT_EQ(a.lineExtraInfo[i].lineInfo, b.lineExtraInfo[i].lineInfo);
        EXPECT_EQ(a.lineExtraInfo[i].lineFlags, b.lineExtraInfo[i].lineFlags);
    }
    for (int i = 0; i < a.beamInfo.numBearings; ++i) {
        EXPECT_EQ(a.beamInfo.bearingTable[i], b.beamInfo.bearingTable[i]);
    }
    // Fatal, because b[i] throws std::out_of_range once i passes its size.
    ASSERT_EQ(a.Size(), b.Size());
    for (unsigned i = 0; i < a.Size(); ++i) {
        EXPECT_TRUE(SameTarget(a[i], b[i])) << "target " << i;
    }
}

TEST(CTgtImg, CopyIsDeep) {
    CTgtImg src;
    Fill(src, 3);
    // A value other than the default, so that the check below can tell a skipped field from a
    // copied one.
    src.auxVector = CV3(9, 9, 9);
    const CTgtImg copy(src);
    ExpectSameImage(copy, src);
    EXPECT_NE(copy.data, src.data);
    EXPECT_NE(copy.zoomData, src.zoomData);
    EXPECT_NE(copy.lineExtraInfo, src.lineExtraInfo);
    EXPECT_NE(copy.beamInfo.bearingTable, src.beamInfo.bearingTable);
    EXPECT_NE(copy.targets, src.targets);
    EXPECT_TRUE(copy.auxVector == CV3());  // never copied

    // Changing the source leaves the copy alone.
    CTgtImg again(src);
    // again was taken before these writes and keeps the old contents, so copy is compared with it
    // rather than with the changed src.
    src.data[0] = 0xEE;
    src.zoomData[0] = 0xEE;
    src.lineExtraInfo[0].lineInfo = 0xEEEE;
    src.beamInfo.bearingTable[0] = 99.0;
    src[0].tgtDword0 = 99;
    ExpectSameImage(copy, again);
}

TEST(CTgtImg, AssignmentReusesBlocksOfTheSameSize) {
    CTgtImg src, dst;
    Fill(src, 5);
    // Fill gives both images the same block sizes but different contents, which is the case where
    // each block may be reused.
    Fill(dst, 40);
    dst.auxVector = CV3(1, 2, 3);
    unsigned char* data = dst.data;
    unsigned char* zoom = dst.zoomData;
    CPingLineExtraInfo* lines = dst.lineExtraInfo;
    double* bearings = dst.beamInfo.bearingTable;
    std::vector<CTgt>* targets = dst.targets;

    CTgtImg& r = (dst = src);
    EXPECT_EQ(&r, &dst);
    ExpectSameImage(dst, src);
    EXPECT_EQ(dst.data, data);
    EXPECT_EQ(dst.zoomData, zoom);
    EXPECT_EQ(dst.lineExtraInfo, lines);
    EXPECT_EQ(dst.beamInfo.bearingTable, bearings);
    EXPECT_EQ(dst.targets, targets);
    // Assignment neither copies auxVector nor resets it, unlike copy construction, which leaves it
    // at the default.
    EXPECT_TRUE(dst.auxVector == CV3(1, 2, 3));

    // Self-assignment changes nothing.
    dst = static_cast<const CTgtImg&>(dst);
    // src is still the reference: had the assignment released a block before reading from it, the
    // contents would be lost.
    ExpectSameImage(dst, src);
    EXPECT_EQ(dst.data, data);
}

TEST(CTgtImg, AssignmentReleasesBlocksTheSourceLacks) {
    CTgtImg src, dst;
    Fill(dst, 1);
    src.AllocateData(8, 4);  // no zoom, no line information, no bearings, no targets
    dst = src;
    ExpectSameImage(dst, src);
    EXPECT_NE(dst.data, nullptr);
    EXPECT_EQ(dst.zoomData, nullptr);
    EXPECT_EQ(dst.lineExtraInfo, nullptr);
    EXPECT_EQ(dst.beamInfo.bearingTable, nullptr);
    EXPECT_EQ(dst.beamInfo.numBearings, 0);
    EXPECT_EQ(dst.Size(), 0u);

    // And the other way: an empty destination gets blocks of its own.
    CTgtImg full, empty;
    Fill(full, 2);
    empty = full;
    ExpectSameImage(empty, full);
}

TEST(CTgtImg, CopyAcrossSampleSizesUsesEachSidesOwnSize) {
    // Destination: 1 byte per sample, 1000 bytes. Source: 2 bytes per sample.
    struct Case {
        unsigned lines, width;
        bool sameBlock;
    };
    // In bytes the source has 50 x 10 x 2 = 1000, equal to the destination's 1000, so the block
    // stays although the shape differs. 100 x 10 x 2 = 2000 needs a new block. With 0 lines the
    // pointer becomes null, which also counts as a different block. Comparing sample counts
    // instead of bytes would swap the first two answers.
    const Case cases[] = {{50, 10, true}, {100, 10, false}, {0, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        CTgtImg src, dst;
        src.SetBytesPerSample(2);
        src.AllocateData(c.lines, c.width);
        src.AllocateAZData(c.lines, 1);
        for (unsigned i = 0; i < c.lines * c.width * 2; ++i) {
            src.data[i] = static_cast<unsigned char>(i);
        }
        dst.AllocateData(100, 10);
        // Twice as many lines at one byte match the source's zoom bytes, so in each case this
        // block already has the right size, including 0.
        dst.AllocateAZData(2 * c.lines, 1);
        unsigned char* before = dst.data;
        dst = src;
        EXPECT_EQ(dst.bytesPerSample, 2);
        EXPECT_EQ(dst.data == before, c.sameBlock);
        ExpectSameImage(dst, src);
    }
}

// ---- Target records ----

TEST(CTgtRec, DefaultsAndTargetList) {
    CTgtRec rec;
    EXPECT_EQ(rec.Size(), 0u);
    EXPECT_EQ(rec.recWord0, 1);
    EXPECT_EQ(rec.recWord1, 1);
    EXPECT_EQ(rec.pingTime, 0.0);
    EXPECT_EQ(rec.recDouble0, 0.0);
    EXPECT_EQ(rec.recDouble1, 0.0);
    EXPECT_EQ(rec.recDouble2, 1500.0);
    ASSERT_NE(rec.targets, nullptr);

    rec.SetSize(3);
    ASSERT_EQ(rec.Size(), 3u);
    CTgt zero;
    EXPECT_TRUE(zero.tgtDword0 == 0 && zero.tgtDword1 == 0 && zero.tgtDouble0 == 0.0 &&
                zero.tgtWord0 == 0 && zero.tgtByte0 == 0 && zero.tgtByte1 == 0 &&
                zero.tgtVector == CV3());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SameTarget(rec[i], zero)) << "target " << i;
    }
    rec[0].tgtWord0 = 7;
    rec[0].tgtVector = CV3(1, 1, 1);
    rec[2].tgtWord0 = 9;
    rec.SetSize(1);
    ASSERT_EQ(rec.Size(), 1u);
    EXPECT_EQ(rec[0].tgtWord0, 7);
    EXPECT_TRUE(rec[0].tgtVector == CV3(1, 1, 1));
    rec.SetSize(2);
    EXPECT_EQ(rec[1].tgtWord0, 0) << "regrown targets start from zero";

    EXPECT_THROW(rec[2], std::out_of_range);
    // A negative index is refused whether it arrives as such or converted to a huge unsigned
    // number.
    EXPECT_THROW(rec[-1], std::out_of_range);
    const CTgtRec& crec = rec;
    EXPECT_THROW(crec[2], std::out_of_range);
}

TEST(CTgtRec, CopyKeepsSeparateTargets) {
    CTgtRec rec;
    rec.SetSize(2);
    rec[0].tgtDword1 = 11;
    rec[1].tgtByte1 = 22;
    rec[1].tgtVector = CV3(3, 4, 5);
    rec.pingTime = 42.0;
    rec.beamInfo.AllocateBearingTable(0);

    CTgtRec copy(rec);
    ASSERT_EQ(copy.Size(), 2u);
    EXPECT_NE(copy.targets, rec.targets);
    EXPECT_EQ(copy[0].tgtDword1, 11u);
    EXPECT_EQ(copy[1].tgtByte1, 22);
    EXPECT_TRUE(copy[1].tgtVector == CV3(3, 4, 5));
    EXPECT_EQ(copy.pingTime, 42.0);
    EXPECT_EQ(copy.beamInfo.bearingTable, nullptr);  // an empty table copies as null
    copy[0].tgtDword1 = 99;
    EXPECT_EQ(rec[0].tgtDword1, 11u);

    CTgtRec other;
    other = rec;
    EXPECT_EQ(other.Size(), 2u);
    // The cast still names the same object, so source and destination are one; both targets have
    // to survive.
    other = static_cast<const CTgtRec&>(other);
    EXPECT_EQ(other.Size(), 2u);
    EXPECT_EQ(other[1].tgtByte1, 22);
}

// ---- Concurrency ----

// The device rewrites the chirp flag and the gain while the sequencer thread copies the image
// (TSan reports any unsynchronised access).
TEST(CTgtImg, ChirpAndGainMayChangeDuringACopy) {
    CTgtImg img;
    // Seed 1 leaves chirpEnabled at 1 and gainPercent at 30, inside the limits checked below, so a
    // copy made before the thread first writes passes as well.
    Fill(img, 1);
    std::atomic<bool> done{false};
    std::thread device([&] {
        // Only these two fields may be written here: the copy reads the whole image while this
        // loop runs, and nothing in the test locks it.
        for (int i = 0; !done.load(); ++i) {
            img.chirpEnabled = static_cast<std::uint8_t>(i & 1);
            img.gainPercent = static_cast<std::uint16_t>(i % 100);
        }
    });
    CTgtImg copy;
    for (int i = 0; i < 2000; ++i) {
        copy = img;
        // The thread writes 0 or 1 and 0 to 99, so anything larger would be a value it never
        // stored. A fatal check here would return with the thread still joinable, and destroying
        // such a thread calls std::terminate.
        EXPECT_LE(copy.chirpEnabled, 1);
        EXPECT_LT(copy.gainPercent, 100);
    }
    // Must come before join, which would otherwise wait forever for the loop to end.
    done = true;
    device.join();
}

}  // namespace
