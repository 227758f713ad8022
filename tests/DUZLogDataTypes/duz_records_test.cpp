// The image records of DUZ files (targets, target image, ping extension, acoustic zoom): sample
// compression, byte layouts, round trips through an image and damaged bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <type_traits>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "duz_test_streams.h"

using namespace duztest;

#if defined(__SANITIZE_ADDRESS__)
// A damaged count must never turn into a large allocation: under AddressSanitizer any
// allocation above 512 MiB aborts the test program.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=512";
}
#endif

namespace {

using Rec3 = CTargetImageRecordDUZType3;

// The buffer is two bytes longer than the input because inputs of zero or one sample are stored
// with a two-byte end marker, so one sample can take three bytes. CompressBlock returns the length
// it used and the buffer is cut to that. The last argument, 3, is the limit below which a sample
// counts as small.
Bytes Encode(const Bytes& samples) {
    Bytes out(samples.size() + 2);
    out.resize(Rec3::CompressBlock(samples.data(), samples.size(), out.data(), 3));
    return out;
}

// Each output byte starts as `fill`, so a position the decoder fails to write shows up as 0xEE
// instead of passing by chance as a zero.
Bytes Decode(const Bytes& encoded, std::size_t n, std::uint8_t fill = 0xEE) {
    Bytes out(n, fill);  // a reused block: stale contents must not survive
    Rec3::UncompressBlock(out.data(), n, encoded.data(), encoded.size());
    return out;
}

// Gives what a lossy round trip should return: 0, 1 and 2 become 0 and 3 is the first value kept.
// The limit must stay equal to the one passed in Encode.
Bytes Cleared(Bytes samples) {
    for (auto& s : samples) {
        s = s < 3 ? 0 : s;
    }
    return samples;
}

// Calls the record's own member directly instead of using the archive operator, so the result
// holds just what the record itself writes. The ping extension record has separate save and load
// members while the others use one serialize for both directions, hence the compile-time branch.
template <class Record>
Bytes SaveBody(Record& rec) {
    return WriteBytes([&](boost::archive::binary_oarchive& ar) {
        if constexpr (std::is_same_v<Record, CPingExtRecordDUZType4>) {
            rec.save(ar, 0);
        } else {
            rec.serialize(ar, 0);
        }
    });
}

// Returns the number of bytes the record consumed, which callers compare with the body size to
// catch a reader that stops early. For the records with a single serialize member, the input
// archive type is what turns the same call into a read.
template <class Record>
std::size_t LoadBody(Record& rec, const Bytes& body) {
    return ReadBytes(body, [&](boost::archive::binary_iarchive& ar) {
        if constexpr (std::is_same_v<Record, CPingExtRecordDUZType4>) {
            rec.load(ar, 0);
        } else {
            rec.serialize(ar, 0);
        }
    });
}

template <class Record>
Bytes BodyOf(const CTgtImg& img) {
    Record rec;
    img.SaveToDUZRecord(rec);
    return SaveBody(rec);
}

// The record is filled first and applied to the image second, so errors of the byte stream and
// errors of the image check arise in different steps. The record starts with its default sample
// size, which is why RoundTrip handles the zoom record by itself when samples can be wider.
template <class Record>
void LoadInto(CTgtImg& img, const Bytes& body) {
    Record rec;
    EXPECT_EQ(LoadBody(rec, body), body.size());
    img.LoadFromDUZRecord(rec);
}

// An image with every part filled and every carried field away from its default.
void FillImage(CTgtImg& img, unsigned lines = 4, unsigned width = 6) {
    img.pingByte0 = 7;
    img.pingFlag1 = 1;
    img.pingByte2 = 9;
    img.pingByte3 = 10;
    img.speedOfSound = 1490.5f;
    for (int i = 0; i < 6; ++i) {
        img.pingWords[i] = static_cast<std::uint16_t>(100 + i);
    }
    // Four different bytes, so a swapped byte order or a shifted offset cannot go unnoticed.
    img.pingDword0 = 0xA0B0C0D0;
    img.pingWord6 = 11;
    img.aperture = 130.0f;
    img.pingWord7 = 12;
    img.pingWord8 = 13;
    img.pingFloat0 = 1.25f;
    img.pingFloat1 = -2.5f;
    img.rangeLineRate = 37500;
    img.sonarId = 0x1234;
    img.pingWord9 = 14;
    img.pingWord10 = 15;
    img.sosFlag = 1;
    for (int i = 0; i < 4; ++i) {
        img.pingBytes[i] = static_cast<std::uint8_t>(20 + i);
    }
    img.chirpEnabled = 1;
    img.zoom.zoomIndex = 3;
    // The zoom body carries its values and samples only when this is set; with 0 it ends after 11
    // bytes.
    img.zoom.zoomActive = 1;
    img.zoom.zoomValue0 = -4.5;
    img.zoom.zoomValue1 = 6.5;
    img.zoom.zoomRangeCompression = 2;
    img.zoom.zoomWord = 0x4455;
    img.zoom.zoomValue2 = 9.5;
    img.recWord0 = 30;
    img.recWord1 = 31;
    img.pingTime = 1.4e9 + 0.123456;
    img.recDouble0 = 1.5;
    img.recDouble1 = 2.5;
    img.recDouble2 = 1480.0;
    img.contentFlags = 4;
    img.startBeam = 1;
    img.endBeam = width;
    img.startRangeLine = 10;
    img.endRangeLine = 10 + lines;
    img.imgFlag0 = 1;
    img.extWord0 = 40;
    img.rangeCompression = 4;
    img.gainType = 2;
    img.extWord1 = 41;
    img.gainPercent = 55;
    img.extByte0 = 42;
    img.extByte1 = 43;
    img.extFloat0 = 4.75f;
    img.extByte2 = 44;
    img.sonarSubType = 3;
    img.extFlag0 = 1;
    img.extFlag1 = 1;

    img.AllocateBearingTable(width);
    for (unsigned i = 0; i < width; ++i) {
        // Steps of 0.125 are exact in binary, so the tests can compare bearings bit for bit.
        img.beamInfo.bearingTable[i] = -0.5 + 0.125 * i;
    }
    img.AllocateData(lines, width);
    for (unsigned i = 0; i < lines * width; ++i) {
        // 37 and 7 share no factor, so the first branch is taken when i is a multiple of 7. The
        // block begins 200, 1, 2, 3, 0, 1, 2, 193: large samples, lone and grouped small ones, and
        // 3, the smallest value that survives compression. In large frames 200 - i wraps and the
        // cast keeps its low byte.
        img.data[i] = static_cast<unsigned char>((i * 37) % 7 == 0 ? 200 - i : i % 4);
    }
    img.AllocateExtraLineInfo(lines, 1);
    for (unsigned i = 0; i < lines; ++i) {
        // Both words use their high byte and differ from line to line, so swapped words, swapped
        // bytes and shifted entries all give a mismatch.
        img.lineExtraInfo[i].lineInfo = static_cast<std::uint16_t>(0x100 + i);
        img.lineExtraInfo[i].lineFlags = static_cast<std::uint16_t>(0x8000 | i);
    }
    // Two lines of three samples. The limits set below agree with this: 4 - 1 = 3 beams and 7 - 5
    // = 2 lines.
    img.AllocateAZData(2, 3);
    img.zoomStartBeam = 1;
    img.zoomEndBeam = 4;
    img.zoomStartLine = 5;
    img.zoomEndLine = 7;
    for (unsigned i = 0; i < 6; ++i) {
        img.zoomData[i] = static_cast<unsigned char>(i);  // stored uncompressed: 0 to 2 stay
    }
    img.SetSize(2);
    for (int i = 0; i < 2; ++i) {
        CTgt& t = img[i];
        t.tgtDword0 = 0x11111111u * (i + 1);
        t.tgtDword1 = 0x01020304u + i;
        t.tgtDouble0 = 3.25 * (i + 1);
        t.tgtWord0 = static_cast<std::uint16_t>(0xBEEF + i);
        t.tgtByte0 = static_cast<std::uint8_t>(5 + i);
        t.tgtByte1 = static_cast<std::uint8_t>(250 + i);
        // The target record does not carry this vector. It is set so that the tests can tell a
        // vector that was left out from one that was stored.
        t.tgtVector = CV3(1, 2, 3);
    }
}

// Writes an image as the file writer does (targets, image, extension, zoom bodies) and reads
// the bodies back into `into`.
void RoundTrip(const CTgtImg& img, CTgtImg& into) {
    const Bytes t2 = BodyOf<CTargetRecordDUZType2>(img);
    const Bytes t3 = BodyOf<CTargetImageRecordDUZType3>(img);
    const Bytes t4 = BodyOf<CPingExtRecordDUZType4>(img);
    const Bytes t5 = BodyOf<CAcousticZoomRecordDUZType5>(img);
    // The image record has to be applied before the extension record, because the extension's line
    // count is checked against the range lines the image already has. It also has to come before
    // the zoom record, which needs the sample size.
    LoadInto<CTargetRecordDUZType2>(into, t2);
    LoadInto<CTargetImageRecordDUZType3>(into, t3);
    LoadInto<CPingExtRecordDUZType4>(into, t4);
    // As the file reader does: the zoom samples take the sample size of the image record.
    CAcousticZoomRecordDUZType5 zoom;
    // The zoom body does not tell the reader how wide its samples are, so this must be set before
    // LoadBody. With two bytes per sample the default would give the wrong sample length.
    zoom.bytesPerSample = into.bytesPerSample;
    EXPECT_EQ(LoadBody(zoom, t5), t5.size());
    into.LoadFromDUZRecord(zoom);
}

// Returns a copy of the message, since the exception is gone once the handler ends. An empty
// result means nothing was thrown, so callers that expect an error must compare the text.
// Exceptions not derived from std::exception pass through.
std::string ThrowText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// ---- Sample compression ----

TEST(DuzCompressionTest, EncodingsAndTheirDecodings) {
    struct Case {
        const char* name;
        Bytes samples;
        Bytes stored;
        Bytes decoded;  // empty: the samples with 0, 1 and 2 cleared
    };
    // A lone small sample is stored as 01 and a run of two or more as 00 and its length, at most
    // 255 per pair. 300 zeros become 00 FF 00 2D (255 + 45), 256 become 00 FF 01 and 257 become 00
    // FF 00 02. The marker 02 02 follows if it still fits in N bytes, or if N is below 2. Thus 05
    // 00 00 07 gives four code bytes and no marker, while ten zeros give two code bytes plus the
    // marker.
    const Case cases[] = {
        {"no samples", {}, {0x02, 0x02}, {}},
        {"single sample", {0x28}, {0x28, 0x02, 0x02}, {}},
        {"single small sample", {0x02}, {0x01, 0x02, 0x02}, {0x00}},
        {"ten zeros", Repeat(0, 10), {0x00, 0x0A, 0x02, 0x02}, {}},
        {"300 zeros then 10",
         Cat({Repeat(0, 300), {0x10}}),
         {0x00, 0xFF, 0x00, 0x2D, 0x10, 0x02, 0x02},
         {}},
        // Encoded samples longer than N - 2: stored without the end marker, nothing lost.
        {"05 00 00 07", {0x05, 0x00, 0x00, 0x07}, {0x05, 0x00, 0x02, 0x07}, {}},
        {"near-incompressible",
         {0x09, 0x01, 0x02, 0x08, 0xAA, 0xBB, 0xCC, 0xDD},
         {0x09, 0x00, 0x02, 0x08, 0xAA, 0xBB, 0xCC, 0xDD},
         {0x09, 0x00, 0x00, 0x08, 0xAA, 0xBB, 0xCC, 0xDD}},
        {"01 02 00", {0x01, 0x02, 0x00}, {0x00, 0x03}, {0x00, 0x00, 0x00}},
        {"two samples", {0x05, 0x06}, {0x05, 0x06}, {}},
        {"runs of 256 and 257",
         Cat({Repeat(1, 256), {0x30}, Repeat(2, 257), {0x31}, Repeat(0, 20)}),
         {0x00, 0xFF, 0x01, 0x30, 0x00, 0xFF, 0x00, 0x02, 0x31, 0x00, 0x14, 0x02, 0x02},
         {}},
        // 255 zeros then FF: the pair 00 FF is read as a pair, FF as the next sample.
        {"255 zeros then FF",
         Cat({Repeat(0, 255), {0xFF}, Repeat(0, 510), {0xFF, 0x07}}),
         {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x07, 0x02, 0x02},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stored = Encode(c.samples);
        EXPECT_EQ(stored, c.stored);
        const Bytes want = c.decoded.empty() ? Cleared(c.samples) : c.decoded;
        EXPECT_EQ(Decode(stored, c.samples.size()), want);
    }
}

TEST(DuzCompressionTest, RandomImagesComeBackWithSmallSamplesCleared) {
    // A fixed seed makes a failure repeatable with the same standard library. The generator's
    // sequence is set by the standard, but the way bernoulli_distribution uses it is not.
    std::mt19937 rng(12345);
    // Probability of a small sample, from all-small to none.
    for (double small : {1.0, 0.99, 0.79, 0.5, 0.1, 0.0}) {
        // Sizes start at 2 because the size limit checked below does not hold for zero or one
        // sample, where the end marker makes the stored form longer than the input.
        for (std::size_t n : {std::size_t{2}, std::size_t{3}, std::size_t{17}, std::size_t{1000},
                              std::size_t{70000}}) {
            Bytes samples(n);
            std::bernoulli_distribution isSmall(small);
            for (auto& s : samples) {
                // Small samples fall in 0 to 2 and the others in 3 to 255, since the remainder of
                // 253 is at most 252. The two groups meet exactly at the clearing limit.
                s = isSmall(rng) ? static_cast<std::uint8_t>(rng() % 3)
                                 : static_cast<std::uint8_t>(3 + rng() % 253);
            }
            const Bytes stored = Encode(samples);
            // Compression may not make a block of two or more samples longer. This holds because
            // each code is no longer than the samples it replaces and the marker is dropped when
            // it does not fit.
            EXPECT_LE(stored.size(), n) << small << " " << n;
            ASSERT_EQ(Decode(stored, n), Cleared(samples)) << small << " " << n;
        }
    }
}

TEST(DuzCompressionTest, DecoderEdgeCases) {
    // A last lone 00 is one zero; 00 00 is an empty run; a short stream leaves zeros; a long
    // one is decoded only up to N.
    EXPECT_EQ(Decode({0x05, 0x00}, 3), (Bytes{0x05, 0x00, 0x00}));
    // The pair 00 00 writes nothing, so 09 lands at index 0 and the second sample, for which no
    // code is left, becomes 0.
    EXPECT_EQ(Decode({0x00, 0x00, 0x09}, 2), (Bytes{0x09, 0x00}));
    EXPECT_EQ(Decode({0x09}, 4), (Bytes{0x09, 0x00, 0x00, 0x00}));
    // The run asks for 255 zeros but is cut at the three samples available. The 07 behind it is
    // then never placed, and nothing is written past the block.
    EXPECT_EQ(Decode({0x00, 0xFF, 0x07}, 3), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(Decode({0x07, 0x08, 0x09, 0x0A}, 2), (Bytes{0x07, 0x08}));
    EXPECT_EQ(Decode({}, 2), (Bytes{0x00, 0x00}));

    // The record members work on the record's own sample count.
    Rec3 rec;
    rec.numRangeLines = 2;
    rec.lineWidth = 2;
    // Four samples, and an output of 4 + 2 bytes to leave room for the end marker as in Encode.
    Bytes samples{0x00, 0x09, 0x01, 0x02}, out(6);
    const unsigned int length = rec.Compress(samples.data(), out.data(), 3);
    // The leading 00 is alone and becomes 01, 09 stays, and 01 02 form a run stored as 00 02.
    // These four bytes leave no room for the marker within N = 4.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), (Bytes{0x01, 0x09, 0x00, 0x02}));
    Bytes back(4, 0xEE);
    rec.Uncompress(back.data(), out.data(), length);
    EXPECT_EQ(back, (Bytes{0x00, 0x09, 0x00, 0x00}));
}

// ---- Layouts ----

TEST(DuzRecordLayoutTest, TargetImageBodySizesAndOffsets) {
    struct Case {
        unsigned lines, width;
        std::size_t bodyWithoutSamples;
    };
    // Without samples the body is 146 bytes plus eight for each column: five columns give 146 +
    // 40. Having no lines and having no columns both mean no samples, so 3x0 has the same size as
    // 0x0.
    for (const Case& c : {Case{0, 5, 146 + 40}, Case{0, 0, 146}, Case{3, 0, 146}}) {
        CTgtImg img;
        img.AllocateBearingTable(c.width);
        img.AllocateData(c.lines, c.width);
        EXPECT_EQ(BodyOf<Rec3>(img).size(), c.bodyWithoutSamples) << c.lines << "x" << c.width;
    }

    CTgtImg img;
    FillImage(img);
    const Bytes body = BodyOf<Rec3>(img);
    // Compares as many bytes as `want` holds, so the type given to Le at each call also fixes the
    // width of the stored field. The offset is printed because all failures come from this one
    // line.
    auto at = [&](std::size_t offset, const Bytes& want) {
        EXPECT_EQ(Bytes(body.begin() + offset, body.begin() + offset + want.size()), want)
            << "offset " << offset;
    };
    at(0, Le<std::uint16_t>(1));
    at(2, {7});
    at(3, Le<std::uint32_t>(1));
    at(9, Le(1490.5f));
    at(47, Le<std::int32_t>(37500));
    at(51, Le<std::uint16_t>(6));
    at(53, Le(1490.5f));  // the second copy
    at(57, Le<std::uint16_t>(0x1234));
    at(73, Le(img.pingTime));
    at(105, Le<std::uint32_t>(4));
    at(109, {1});
    at(110, Le<std::uint32_t>(4));
    at(130, Le<std::uint32_t>(1));
    at(134, Le<std::uint32_t>(6));
    // The line width tells how many eight-byte bearings follow at 138. Whatever comes after them
    // moves with the width, which is why the later offsets are written as a base plus 48, that is
    // 6 * 8.
    at(138, Le(-0.5));
    at(138 + 8 * 5, Le(-0.5 + 0.125 * 5));
    at(138 + 48, Le<std::uint32_t>(6));
    // The expected sample block comes from the same encoder, so this test pins where the block
    // lies and not how it is coded. 24 is 4 lines of 6 samples.
    const Bytes stored = Encode(Bytes(img.data, img.data + 24));
    at(142 + 48, Le<std::uint32_t>(static_cast<std::uint32_t>(stored.size())));
    at(146 + 48, stored);
    // The samples begin at 146 + 48 and are followed by a four-byte zero, which gives 150 in the
    // sum. An image without samples has a body four bytes shorter than this formula.
    EXPECT_EQ(body.size(), 150 + 48 + stored.size());
    at(body.size() - 4, Le<std::uint32_t>(0));
}

TEST(DuzRecordLayoutTest, PingExtensionBodies) {
    CTgtImg img;
    FillImage(img, 3, 2);
    const Bytes imager = BodyOf<CPingExtRecordDUZType4>(img);
    // The parts are 12 bytes up to and including the header byte count, 38 header bytes and 3
    // entries of 4 bytes. The line count and entry size belong to the header bytes, so the entries
    // start at 12 + 38 = 50.
    ASSERT_EQ(imager.size(), 12u + 38 + 12);
    EXPECT_EQ(Bytes(imager.begin(), imager.begin() + 20),
              Cat({Le<std::uint32_t>(0), Le<std::int32_t>(52), Le<std::uint32_t>(38),
                   Le<std::uint32_t>(3), Le<std::uint32_t>(4)}));
    EXPECT_EQ(Bytes(imager.begin() + 28, imager.begin() + 30), Le<std::uint16_t>(55));
    EXPECT_EQ(Bytes(imager.begin() + 46, imager.begin() + 50), Cat({Le<std::uint16_t>(3), {1, 1}}));
    EXPECT_EQ(Bytes(imager.begin() + 50, imager.begin() + 54),
              Cat({Le<std::uint16_t>(0x100), Le<std::uint16_t>(0x8000)}));

    // Any nonzero value selects the other header type, 33. The value itself is not stored, so 7
    // comes back as 1 below.
    img.extNotImager = 7;
    const Bytes other = BodyOf<CPingExtRecordDUZType4>(img);
    ASSERT_EQ(other.size(), 12u + 25 + 12);
    EXPECT_EQ(Bytes(other.begin() + 4, other.begin() + 12),
              Cat({Le<std::int32_t>(33), Le<std::uint32_t>(25)}));
    // This form has two bytes, a float and one more byte after the gain, where the imager form has
    // its vector, subtype and flags. Its entries therefore start at 12 + 25 = 37.
    EXPECT_EQ(Bytes(other.begin() + 30, other.begin() + 37), Cat({{42, 43}, Le(4.75f), {44}}));
    CTgtImg back;
    // The image must already have three range lines, or applying a record with three line entries
    // would throw.
    back.AllocateData(3, 2);
    LoadInto<CPingExtRecordDUZType4>(back, other);
    EXPECT_EQ(back.extNotImager, 1u);
    EXPECT_EQ(back.extFloat0, 4.75f);
    EXPECT_EQ(back.lineExtraInfo[2].lineFlags, 0x8002);
}

TEST(DuzRecordLayoutTest, PingExtensionReaderForms) {
    const Bytes entries = Cat(
        {Le<std::uint16_t>(1), Le<std::uint16_t>(2), Le<std::uint16_t>(3), Le<std::uint16_t>(4)});
    const Bytes words = Cat({Le<std::uint16_t>(9), Le<std::uint16_t>(2), Le<std::uint16_t>(1),
                             Le<std::uint16_t>(8)});  // extWord0 .. extWord1
    // Two doubles, 16 bytes, that are present in only some of the header types below.
    const Bytes vector = Cat({Le(1.5), Le(-2.5)});
    struct Case {
        const char* name;
        Bytes body;
        std::int32_t headerType;
        std::uint16_t gainPercent;  // 10: not in the body
        double vectorX;
        Bytes lineWords;  // lineInfo, lineFlags of both entries
    };
    // A nonzero first word is the line count of the older form, followed by the entry size, and
    // the header type then keeps its default of 52. A first word of 0 announces the newer form:
    // type, header byte count, line count, entry size, then the fields that the type selects.
    // Header bytes beyond the known fields are skipped: type 52 knows 38, so a count of 40 skips
    // two. Entries longer than 4 bytes also have their tail skipped, and size 6 swaps the two
    // words.
    const Case cases[] = {
        {"older form",
         Cat({Le<std::uint32_t>(2), Le<std::uint32_t>(4), entries}),
         52,
         10,
         0.0,
         {1, 2, 3, 4}},
        {"type 52 with 2 unknown bytes",
         Cat({Le<std::uint32_t>(0),
              Le<std::int32_t>(52),
              Le<std::int32_t>(40),
              Le<std::uint32_t>(2),
              Le<std::uint32_t>(4),
              words,
              Le<std::uint16_t>(77),
              vector,
              Le<std::uint16_t>(4),
              {1, 0},
              {0xAB, 0xCD},
              entries}),
         52,
         77,
         1.5,
         {1, 2, 3, 4}},
        {"type 20",
         Cat({Le<std::uint32_t>(0), Le<std::int32_t>(20), Le<std::int32_t>(32),
              Le<std::uint32_t>(2), Le<std::uint32_t>(4), words, vector, entries}),
         20,
         10,
         1.5,
         {1, 2, 3, 4}},
        {"entry size 6 swaps the words",
         Cat({Le<std::uint32_t>(2),
              Le<std::uint32_t>(6),
              Le<std::uint16_t>(1),
              Le<std::uint16_t>(2),
              {0xEE, 0xEE},
              Le<std::uint16_t>(3),
              Le<std::uint16_t>(4),
              {0xEE, 0xEE}}),
         52,
         10,
         0.0,
         {2, 1, 4, 3}},
        {"unknown type 40 with gain only",
         Cat({Le<std::uint32_t>(0), Le<std::int32_t>(40), Le<std::int32_t>(18),
              Le<std::uint32_t>(2), Le<std::uint32_t>(4), words, Le<std::uint16_t>(66), entries}),
         40,
         66,
         0.0,
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPingExtRecordDUZType4 rec;
        EXPECT_EQ(LoadBody(rec, c.body), c.body.size());
        EXPECT_EQ(rec.headerType, c.headerType);
        EXPECT_TRUE(rec.IsImagerType());
        EXPECT_EQ(rec.gainPercent, c.gainPercent);
        EXPECT_EQ(rec.extVector[0], c.vectorX);
        // Has to stop the test on failure, because both entries are indexed right after it.
        ASSERT_EQ(rec.lineCount, 2u);
        EXPECT_EQ((Bytes{static_cast<std::uint8_t>(rec.lines[0].lineInfo),
                         static_cast<std::uint8_t>(rec.lines[0].lineFlags),
                         static_cast<std::uint8_t>(rec.lines[1].lineInfo),
                         static_cast<std::uint8_t>(rec.lines[1].lineFlags)}),
                  c.lineWords);
        // What the header type selects is written back with the matching byte count.
        const Bytes again = SaveBody(rec);
        CPingExtRecordDUZType4 back;
        EXPECT_EQ(LoadBody(back, again), again.size());
        // The record is written in the newer form with four-byte entries whatever form it was read
        // from: 12 bytes, the header bytes of its type and 2 * 4. Skipped bytes and entry padding
        // are not written back.
        EXPECT_EQ(again.size(), 12 + rec.getHeaderBytesToWrite() + 8);
    }
    // Each count includes 8 bytes for line count and entry size and 8 for the four words. Type 5
    // has nothing more (16), type 40 adds the gain (18), type 20 adds the vector (32), and type 52
    // adds the gain, the vector, and four bytes of subtype and flags (38).
    const std::pair<std::int32_t, unsigned> headerBytes[] = {{1, 23},  {33, 25}, {20, 32},
                                                             {52, 38}, {5, 16},  {40, 18}};
    for (auto [type, bytes] : headerBytes) {
        CPingExtRecordDUZType4 rec;
        rec.headerType = type;
        EXPECT_EQ(rec.getHeaderBytesToWrite(), bytes) << type;
        EXPECT_EQ(rec.IsImagerType(), type != 1 && type != 33) << type;
    }
}

TEST(DuzRecordLayoutTest, AcousticZoomBodies) {
    CTgtImg img;
    img.chirpEnabled = 1;
    img.zoom.zoomIndex = 0x0102;
    // With zoom off the body ends after 2 + 2 + 4 + 2 + 1 = 11 bytes: the layout version 2, a zero
    // word, the chirp flag widened to four bytes, the zoom index and the active flag. The index
    // 0x0102 shows the low byte going first.
    EXPECT_EQ(BodyOf<CAcousticZoomRecordDUZType5>(img),
              (Bytes{0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00}));

    FillImage(img);
    const Bytes zoomed = BodyOf<CAcousticZoomRecordDUZType5>(img);
    // After the first 11 bytes come three doubles and two words (28 bytes) and six four-byte
    // numbers (24), which makes 63. The six samples follow as they are, so 1 and 2 are not cleared
    // here.
    EXPECT_EQ(zoomed.size(), 63u + 6);
    EXPECT_EQ(Bytes(zoomed.end() - 6, zoomed.end()), (Bytes{0, 1, 2, 3, 4, 5}));

    // Layout version 1: two bytes instead of the first two values, 24 skipped bytes.
    const Bytes v1 = Cat({Le<std::uint16_t>(1),
                          Le<std::uint16_t>(0),
                          Le<std::uint32_t>(1),
                          Le<std::uint16_t>(3),
                          {1},
                          {0xAA, 0xBB},
                          Le<std::uint16_t>(2),
                          Le<std::uint16_t>(9),
                          Le(2.5),
                          Repeat(0xCC, 24),
                          Le<std::uint32_t>(2),
                          Le<std::uint32_t>(0),
                          Le<std::uint32_t>(3),
                          Le<std::uint32_t>(0),
                          Le<std::uint32_t>(2),
                          Le<std::uint32_t>(3),
                          {10, 11, 12, 13, 14, 15}});
    // Checks the hand-built body against the sum of its fields, so that a mistake in the test data
    // is not taken for a reader error.
    ASSERT_EQ(v1.size(), 2u + 2 + 4 + 2 + 1 + 2 + 2 + 2 + 8 + 24 + 24 + 6);
    CTgtImg back;
    LoadInto<CAcousticZoomRecordDUZType5>(back, v1);
    // The bytes AA BB must not leak into this value, which version 1 does not supply.
    EXPECT_EQ(back.zoom.zoomValue0, 0.0);
    EXPECT_EQ(back.zoom.zoomRangeCompression, 2);
    EXPECT_EQ(back.zoom.zoomValue2, 2.5);
    // The product must be 6 before six samples are read through the raw pointer.
    ASSERT_EQ(back.numZoomLines * back.zoomLineWidth, 6u);
    EXPECT_EQ(Bytes(back.zoomData, back.zoomData + 6), (Bytes{10, 11, 12, 13, 14, 15}));

    // A record without zoom gives the image the default zoom and no zoom image.
    LoadInto<CAcousticZoomRecordDUZType5>(back, Cat({Le<std::uint16_t>(2), Repeat(0, 9)}));
    // The image held 2 and 2.5 from the body loaded before, so these checks also show that old
    // zoom values are replaced and not kept.
    EXPECT_EQ(back.zoom.zoomRangeCompression, 1);
    EXPECT_EQ(back.zoom.zoomValue2, 1.5);
    EXPECT_EQ(back.numZoomLines, 0u);
    EXPECT_EQ(back.zoomData, nullptr);
}

TEST(DuzRecordLayoutTest, TargetBodies) {
    CTgtImg img;
    FillImage(img);
    const Bytes body = BodyOf<CTargetRecordDUZType2>(img);
    // A four-byte count and two targets of 20 bytes each: 4 + 4 + 8 + 2 + 1 + 1.
    ASSERT_EQ(body.size(), 44u);
    // sizeOnDisk is an estimate and not the body length: it counts 24 bytes per target plus 16, so
    // two targets give 64 where the body takes 44.
    EXPECT_EQ(CTargetRecordDUZType2::sizeOnDisk(2), 64u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 24), Cat({Le<std::uint32_t>(2),
                                                           Le<std::uint32_t>(0x11111111),
                                                           Le<std::uint32_t>(0x01020304),
                                                           Le(3.25),
                                                           Le<std::uint16_t>(0xBEEF),
                                                           {5, 250}}));

    // One target into an image with three: the first keeps its vector, the rest go.
    CTgtImg three;
    three.SetSize(3);
    three[0].tgtVector = CV3(7, 8, 9);
    CTargetRecordDUZType2 one;
    img.SetSize(1);
    img.SaveToDUZRecord(one);
    three.LoadFromDUZRecord(one);
    ASSERT_EQ(three.Size(), 1u);
    EXPECT_EQ(three[0].tgtWord0, 0xBEEF);
    EXPECT_EQ(three[0].tgtVector, CV3(7, 8, 9));

    LoadInto<CTargetRecordDUZType2>(three, Le<std::uint32_t>(0));
    EXPECT_EQ(three.Size(), 0u);
}

// ---- Round trips and estimates ----

TEST(DuzRecordRoundTripTest, EveryPartOfAnImageComesBack) {
    CTgtImg img;
    FillImage(img);
    CTgtImg back;
    // None of the four records carries this vector, so the value set here has to survive the load.
    // The expected image gets the same value below.
    back.auxVector = CV3(5, 5, 5);
    RoundTrip(img, back);

    // Samples below 3 come back as 0; compare with a cleared copy of the original.
    CTgtImg want(img);
    for (unsigned i = 0; i < 24; ++i) {
        want.data[i] = want.data[i] < 3 ? 0 : want.data[i];
    }
    want.auxVector = CV3(5, 5, 5);
    // The imager form of the extension record does not store these four.
    want.extByte0 = want.extByte1 = want.extByte2 = 0;
    want.extFloat0 = 0.0f;
    // The host sees the image as its bytes: compare every field outside the owned blocks.
    auto scalars = [](const CTgtImg& i) {
        CTgtImg copy(i);
        Bytes raw(reinterpret_cast<const std::uint8_t*>(&copy),
                  reinterpret_cast<const std::uint8_t*>(&copy) + sizeof copy);
        // Owned blocks lie at different addresses in the two images, so the pointers are blanked
        // here and their contents are compared one by one further down. These offsets, like the
        // vtable and padding ones, depend on eight-byte pointers and must be changed together with
        // the class layout.
        for (std::size_t off : {120u, 168u, 208u, 272u, 304u}) {  // pointers
            std::fill(raw.begin() + off, raw.begin() + off + 8, 0);
        }
        for (std::size_t off : {0u}) {  // vtable
            std::fill(raw.begin() + off, raw.begin() + off + 8, 0);
        }
        // Padding holds no value.
        for (auto [off, n] :
             std::initializer_list<std::pair<std::size_t, std::size_t>>{{8 + 26, 2},
                                                                        {8 + 61, 3},
                                                                        {8 + 64 + 3, 5},
                                                                        {8 + 64 + 28, 4},
                                                                        {8 + 106, 6},
                                                                        {8 + 124, 4},
                                                                        {201, 3},
                                                                        {230, 2},
                                                                        {237, 3},
                                                                        {270, 2},
                                                                        {317, 3},
                                                                        {324, 4}}) {
            std::fill(raw.begin() + off, raw.begin() + off + n, 0);
        }
        return raw;
    };
    auto firstDifference = [&](const Bytes& a, const Bytes& b) {
        // Returns the index of the first differing byte, or the full length when the images agree.
        // The second range is not bounds-checked, which is fine here because both vectors have the
        // size of the same class.
        return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
    };
    // 328 is the length of the byte copy, so this means that no difference was found. A smaller
    // number is the offset of the first field that did not come back.
    EXPECT_EQ(firstDifference(scalars(back), scalars(want)), 328);
    EXPECT_EQ(Bytes(back.data, back.data + 24), Bytes(want.data, want.data + 24));
    EXPECT_EQ(Bytes(back.zoomData, back.zoomData + 6), Bytes(img.zoomData, img.zoomData + 6));
    ASSERT_EQ(back.beamInfo.numBearings, 6);
    // 48 bytes are six doubles; comparing raw bytes demands bit-exact bearings.
    EXPECT_EQ(0, std::memcmp(back.beamInfo.bearingTable, img.beamInfo.bearingTable, 48));
    ASSERT_EQ(back.numLineExtraInfo, 4u);
    EXPECT_EQ(back.lineExtraInfo[3].lineInfo, 0x103);
    EXPECT_EQ(back.lineExtraInfo[3].lineFlags, 0x8003);
    ASSERT_EQ(back.Size(), 2u);
    EXPECT_EQ(back[1].tgtDouble0, 6.5);
    EXPECT_EQ(back[1].tgtVector, CV3());  // not stored

    // Reading the same records again into the same image (and through reused records) gives
    // the same image.
    RoundTrip(img, back);
    EXPECT_EQ(firstDifference(scalars(back), scalars(want)), 328);

    // A large, mostly dark frame.
    CTgtImg big;
    // 768000 samples, of which six in seven are between 0 and 3, so the body holds many short
    // runs.
    FillImage(big, 1500, 512);
    CTgtImg bigBack;
    RoundTrip(big, bigBack);
    for (unsigned i = 0; i < 1500 * 512; ++i) {
        ASSERT_EQ(bigBack.data[i], big.data[i] < 3 ? 0 : big.data[i]) << i;
    }
}

TEST(DuzRecordRoundTripTest, BearingCountAndLineWidthDiffer) {
    // More columns than bearings: the missing bearings are written as 0.0, never read past the
    // table.
    CTgtImg wide;
    wide.AllocateBearingTable(2);
    wide.beamInfo.bearingTable[0] = 1.0;
    wide.beamInfo.bearingTable[1] = 2.0;
    // No lines means no samples, so the body is only the fixed part and the bearings. One bearing
    // is written per column, not per table entry: 146 + 4 * 8.
    wide.AllocateData(0, 4);
    const Bytes body = BodyOf<Rec3>(wide);
    ASSERT_EQ(body.size(), 146u + 32);
    EXPECT_EQ(Bytes(body.begin() + 138, body.begin() + 170),
              Cat({Le(1.0), Le(2.0), Le(0.0), Le(0.0)}));

    // More bearings than columns: the reader copies the stored ones and fills the rest with 0.
    CTgtImg narrow;
    narrow.AllocateBearingTable(5);
    for (int i = 0; i < 5; ++i) {
        narrow.beamInfo.bearingTable[i] = 1.0 + i;
    }
    narrow.AllocateData(0, 2);
    CTgtImg back;
    back.AllocateBearingTable(5);
    // A value that is in neither the source nor the padding, so an entry the reader leaves
    // untouched is noticed.
    std::fill(back.beamInfo.bearingTable, back.beamInfo.bearingTable + 5, 99.0);
    LoadInto<Rec3>(back, BodyOf<Rec3>(narrow));
    ASSERT_EQ(back.beamInfo.numBearings, 5);
    EXPECT_EQ((std::vector<double>(back.beamInfo.bearingTable, back.beamInfo.bearingTable + 5)),
              (std::vector<double>{1.0, 2.0, 0.0, 0.0, 0.0}));
}

TEST(DuzRecordRoundTripTest, SizeEstimates) {
    CTgtImg img;
    // The terms are no targets (16), the image (176), the extension (80), zoom switched off (11)
    // and 40 more. In the filled image below the same 40 appears as 20 + 10 + 10.
    EXPECT_EQ(img.sizeOnDisk(), 16u + 176 + 80 + 11 + 40);
    FillImage(img);
    // The samples count with their full 24 bytes because the estimate does not know how well they
    // compress. The sum is 64 + 248 + 20 + 96 + 10 + 90 + 10 = 538.
    EXPECT_EQ(img.sizeOnDisk(),
              (24u * 2 + 16) + (176 + 8 * 6 + 24) + 20 + (80 + 4 * 4) + 10 + (84 + 6) + 10);
    // Eight bytes for each of 0x20000000 bearings make exactly 2^32, which is 0 in 32 bits, so 176
    // + 0 + 1 remains.
    EXPECT_EQ(CTargetImageRecordDUZType3::sizeOnDisk(0x20000000u, 1), 177u);  // wraps
    EXPECT_EQ(CPingExtRecordDUZType4::sizeOnDisk(3), 92u);
    // Without zoom the sample count is ignored; with it the result is 84 + 100.
    EXPECT_EQ(CAcousticZoomRecordDUZType5::sizeOnDisk(false, 100), 11u);
    EXPECT_EQ(CAcousticZoomRecordDUZType5::sizeOnDisk(true, 100), 184u);
}

TEST(DuzRecordRoundTripTest, LineCountMustMatchTheRangeLines) {
    CTgtImg img;
    FillImage(img);  // 4 lines
    const Bytes body = BodyOf<CPingExtRecordDUZType4>(img);
    CTgtImg other;
    other.AllocateData(3, 6);
    other.AllocateExtraLineInfo(4, 1);
    other.lineExtraInfo[0].lineInfo = 0x5555;
    CPingExtRecordDUZType4 rec;
    // Reading succeeds, since the body is valid by itself. The mismatch of 4 entries and 3 range
    // lines can only be found when the record is applied to an image.
    LoadBody(rec, body);
    const std::string what = ThrowText([&] { other.LoadFromDUZRecord(rec); });
    EXPECT_EQ(what, "Number of extra elements doesn't match number of ranges.");
    // The image is already changed when the exception leaves: it has the record's number of
    // entries, but with default contents. A caller that catches the error cannot count on the old
    // entries.
    ASSERT_EQ(other.numLineExtraInfo, 4u);
    EXPECT_EQ(other.lineExtraInfo[0].lineInfo, 0);  // default entries, not the old ones

    // No line entries at all is fine for any image.
    CTgtImg none;
    none.AllocateData(3, 6);
    img.AllocateExtraLineInfo(0, 1);
    LoadInto<CPingExtRecordDUZType4>(none, BodyOf<CPingExtRecordDUZType4>(img));
    EXPECT_EQ(none.numLineExtraInfo, 0u);
}

// ---- The bytes as written ----

// FNV-1a over each body's length and bytes: a fixed image must keep writing the same bytes.
std::uint64_t Digest(std::initializer_list<Bytes> bodies) {
    // The standard 64-bit FNV start value; the multiplier below is the matching prime. In the 1a
    // variant each byte is mixed in before the multiplication, and swapping the two steps would
    // change every stored digest.
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    for (const Bytes& body : bodies) {
        // Mixing in the length first makes the borders between bodies count, so a byte that moves
        // from the end of one body to the start of the next changes the digest.
        for (std::uint8_t b : Le<std::uint64_t>(body.size())) {
            mix(b);
        }
        for (std::uint8_t b : body) {
            mix(b);
        }
    }
    return h;
}

TEST(DuzRecordBytesTest, FixedImagesKeepTheirBytes) {
    struct Case {
        const char* name;
        std::function<void(CTgtImg&)> build;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"empty image", [](CTgtImg&) {}, 0xe3787a3331ec60c7},
        {"every part", [](CTgtImg& img) { FillImage(img); }, 0x8d6b810b3a3c5b44},
        {"large frame", [](CTgtImg& img) { FillImage(img, 1500, 512); }, 0x3b14f6f3ba1878a5},
        {"non-imager, no zoom",
         [](CTgtImg& img) {
             FillImage(img);
             img.extNotImager = 1;
             img.zoom.zoomActive = 0;
         },
         0xa0cb40ba36460af9},
        {"two bytes per sample",
         [](CTgtImg& img) {
             // Has to come before FillImage, which allocates the sample block: the loop below
             // writes 2 * 5 * 7 = 70 bytes, twice the number of samples.
             img.SetBytesPerSample(2);
             FillImage(img, 5, 7);
             for (unsigned i = 0; i < 2 * 5 * 7; ++i) {
                 img.data[i] = static_cast<unsigned char>(i * 11);
             }
         },
         0xd5e4bed082f54745},
    };
    for (const Case& c : cases) {
        CTgtImg img;
        c.build(img);
        const Bytes t2 = BodyOf<CTargetRecordDUZType2>(img);
        const Bytes t3 = BodyOf<Rec3>(img);
        const Bytes t4 = BodyOf<CPingExtRecordDUZType4>(img);
        const Bytes t5 = BodyOf<CAcousticZoomRecordDUZType5>(img);
        // The file writer's path: the fields through the record, the samples from the image.
        Rec3 fields;
        img.SaveFieldsToDUZRecord(fields);
        const Bytes direct = WriteBytes([&](boost::archive::binary_oarchive& ar) {
            // Writes the samples straight from the image's block, without copying them into the
            // record first. Both paths must give identical bytes.
            fields.SaveWithSamples(ar, img.data, fields.SampleCount());
        });
        EXPECT_EQ(direct, t3) << c.name;
        for (auto coder : {Rec3::ESampleCoder::ePortable, Rec3::ESampleCoder::eVector,
                           Rec3::ESampleCoder::eVectorAvx2}) {
            // A false result means this coder cannot be used here, so it is skipped. The choice is
            // made through the class, not through one record, and so applies to all encoding that
            // follows.
            if (!Rec3::SelectSampleCoder(coder)) {
                continue;
            }
            EXPECT_EQ(BodyOf<Rec3>(img), t3) << c.name;
        }
        // The condition itself makes the selection: the vector coder if it is accepted, otherwise
        // the portable one. Without this, later encoding would run with whichever coder the loop
        // selected last.
        if (!Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector)) {
            Rec3::SelectSampleCoder(Rec3::ESampleCoder::ePortable);
        }
        // On failure the message shows the digest actually computed, in hexadecimal, ready to
        // compare with the table.
        EXPECT_EQ(Digest({t2, t3, t4, t5}), c.digest)
            << c.name << ": 0x" << std::hex << Digest({t2, t3, t4, t5});
        // Read back into an image, the bodies are written again as they were.
        CTgtImg back;
        RoundTrip(img, back);
        EXPECT_EQ(BodyOf<CTargetRecordDUZType2>(back), t2) << c.name;
        // Equal even though samples of 1 and 2 have come back as 0, because the encoder stores all
        // values below 3 alike.
        EXPECT_EQ(BodyOf<Rec3>(back), t3) << c.name;
        EXPECT_EQ(BodyOf<CPingExtRecordDUZType4>(back), t4) << c.name;
        EXPECT_EQ(BodyOf<CAcousticZoomRecordDUZType5>(back), t5) << c.name;
    }
}

// ---- Damaged bodies ----

TEST(DuzDamagedRecordTest, EveryCutOffBodyRaises) {
    CTgtImg img;
    FillImage(img);
    const std::pair<const char*, Bytes> bodies[] = {
        {"type 2", BodyOf<CTargetRecordDUZType2>(img)},
        {"type 3", BodyOf<CTargetImageRecordDUZType3>(img)},
        {"type 4", BodyOf<CPingExtRecordDUZType4>(img)},
        {"type 5", BodyOf<CAcousticZoomRecordDUZType5>(img)},
    };
    for (const auto& [name, body] : bodies) {
        // Covers each shorter length from an empty stream to one byte missing; the complete body
        // is left out because it must load.
        for (std::size_t cut = 0; cut < body.size(); ++cut) {
            const Bytes part(body.begin(), body.begin() + cut);
            // The copy into a std::string makes the comparisons below compare text and not pointer
            // addresses. It is also needed because a C++17 lambda cannot capture a structured
            // binding directly.
            const std::string what = ThrowText([&, name = std::string(name)] {
                if (name == "type 2") {
                    CTargetRecordDUZType2 r;
                    LoadBody(r, part);
                } else if (name == "type 3") {
                    Rec3 r;
                    LoadBody(r, part);
                } else if (name == "type 4") {
                    CPingExtRecordDUZType4 r;
                    LoadBody(r, part);
                } else {
                    CAcousticZoomRecordDUZType5 r;
                    LoadBody(r, part);
                }
            });
            // Either the stream runs out while a field is read, or a count is found too large for
            // the bytes that remain. An empty text matches neither, so a cut body that loads
            // without an error fails the test.
            EXPECT_TRUE(IsInputStreamError(what) || what.rfind("Damaged record", 0) == 0)
                << name << " cut at " << cut << ": '" << what << "'";
        }
    }
}

TEST(DuzDamagedRecordTest, CountsLargerThanTheStreamRaiseBeforeAllocating) {
    CTgtImg img;
    FillImage(img);
    const Bytes t2 = BodyOf<CTargetRecordDUZType2>(img);
    const Bytes t3 = BodyOf<CTargetImageRecordDUZType3>(img);
    const Bytes t4 = BodyOf<CPingExtRecordDUZType4>(img);
    const Bytes t5 = BodyOf<CAcousticZoomRecordDUZType5>(img);
    // Takes the body by value, so each case starts from an undamaged copy. Only existing bytes are
    // overwritten and the length stays the same.
    auto patched = [](Bytes body, std::size_t offset, const Bytes& value) {
        std::copy(value.begin(), value.end(), body.begin() + offset);
        return body;
    };
    const std::uint32_t big = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        int type;
        Bytes body;
        const char* error;
    };
    // Three targets need 60 bytes where only 40 follow the count. The sample totals show a product
    // that does not wrap at 32 bits: 4294967295 lines * 6 columns = 25769803770, and 255 bytes *
    // 24 samples = 6120. An entry size of 3 leaves a padding of 3 - 4 = -1, and FFFFFFFF is read
    // as a negative size. Overwriting the first word of a type 4 body with a nonzero value turns
    // it into the older form, so that word becomes the line count.
    const Case cases[] = {
        {"target count", 2, patched(t2, 0, Le(big)), "Damaged record: target count"},
        {"target count one too many", 2, patched(t2, 0, Le<std::uint32_t>(3)),
         "Damaged record: target count"},
        {"line width", 3, patched(t3, 134, Le(big)), "Damaged record: line width"},
        {"range lines: N from a short stream", 3, patched(t3, 110, Le(big)),
         "Damaged record: 25769803770 samples"},
        {"bytes per sample", 3, patched(t3, 109, {0xFF}), "Damaged record: 6120 samples"},
        {"compressed length", 3, patched(t3, 142 + 48, Le(big)),
         "Damaged record: compressed sample length"},
        {"type 4 line count", 4, patched(t4, 12, Le(big)), "Damaged record: line count"},
        {"type 4 entry size", 4, patched(t4, 16, Le<std::uint32_t>(0x7FFFFFFF)),
         "Damaged record: line count"},
        {"type 4 entry size below 4", 4, patched(t4, 16, Le<std::uint32_t>(3)),
         "PIngEx serialization, padding less than zero"},
        {"type 4 negative entry size", 4, patched(t4, 16, Le(big)),
         "PIngEx serialization, padding less than zero"},
        {"type 4 header bytes", 4, patched(t4, 8, Le<std::uint32_t>(0x7FFFFFFF)),
         "Damaged record: header bytes"},
        {"older form line count", 4, patched(t4, 0, Le(big)), "Damaged record: line count"},
        {"zoom lines", 5, patched(t5, 39, Le(big)), "Damaged record: zoom sample bytes"},
        {"zoom width", 5, patched(t5, 59, Le(big)), "Damaged record: zoom sample bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string what = ThrowText([&] {
            switch (c.type) {
                case 2: {
                    CTargetRecordDUZType2 r;
                    LoadBody(r, c.body);
                    break;
                }
                case 3: {
                    Rec3 r;
                    LoadBody(r, c.body);
                    break;
                }
                case 4: {
                    CPingExtRecordDUZType4 r;
                    LoadBody(r, c.body);
                    break;
                }
                default: {
                    CAcousticZoomRecordDUZType5 r;
                    LoadBody(r, c.body);
                }
            }
        });
        // A search limited to position 0 is a prefix test, because the full message goes on after
        // the expected text.
        EXPECT_EQ(what.rfind(c.error, 0), 0u) << what;
        if (what.rfind("Damaged record", 0) == 0) {
            // Errors from the count checks also name the place in the stream; the padding error
            // does not have to.
            EXPECT_NE(what.find("stream offset"), std::string::npos) << what;
        }
    }

    // A padding error is raised even when there are no line entries.
    const Bytes noEntries = Cat({Le<std::uint32_t>(0), Le<std::int32_t>(52), Le<std::int32_t>(12),
                                 Le<std::uint32_t>(0), Le<std::uint32_t>(3), Repeat(0, 4)});
    // The 12 header bytes are the line count 0, the entry size 3 and four zero bytes, so the entry
    // size is the only thing to object to.
    CPingExtRecordDUZType4 r;
    EXPECT_EQ(ThrowText([&] { LoadBody(r, noEntries); }),
              "PIngEx serialization, padding less than zero");
}
