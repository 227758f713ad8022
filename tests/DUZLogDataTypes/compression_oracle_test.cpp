// The vectorised sample coder against the byte-at-a-time coder: identical bytes on sonar-like
// frames and on buffers built from run lengths around every block and count boundary, and a
// decoder that never writes outside its N samples whatever it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "byte_codec.h"
#include "duz_test_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rec3 = CTargetImageRecordDUZType3;

Bytes Encode(const Bytes& s, std::uint8_t threshold) {
    Bytes out(s.size() + 2);
    out.resize(Rec3::CompressBlock(s.data(), s.size(), out.data(), threshold));
    return out;
}

Bytes ReferenceEncode(const Bytes& s, std::uint8_t threshold) {
    Bytes out(s.size() + 2);
    out.resize(bytecodec::Compress(s.data(), s.size(), out.data(), threshold));
    return out;
}

// A frame of `lines` rows of `beams` samples: faint water column, bright seabed band at 60 %
// of the range and textured seabed beyond; `empty` is the share of small samples above it.
Bytes SonarFrame(std::size_t beams, std::size_t lines, double empty, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Bytes f(beams * lines);
    const std::size_t bottom = lines * 6 / 10;
    for (std::size_t line = 0; line < lines; ++line) {
        for (std::size_t beam = 0; beam < beams; ++beam) {
            const bool band = line + lines / 40 >= bottom && line <= bottom + lines / 40;
            const bool small = !band && u(rng) < (line < bottom ? empty : 0.65);
            f[line * beams + beam] = static_cast<std::uint8_t>(small ? rng() % 3 : 3 + rng() % 253);
        }
    }
    return f;
}

// Alternating runs of small and stored samples with lengths drawn from `lengths`; stored
// samples are mostly 3 (the smallest stored value) and 255 (which follows a 00 FF pair).
Bytes Runs(const std::vector<std::size_t>& lengths, std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes f;
    bool small = rng() % 2 == 0;
    while (f.size() < n) {
        const std::size_t len = lengths[rng() % lengths.size()];
        for (std::size_t k = 0; k < len && f.size() < n; ++k) {
            const std::uint32_t r = rng();
            f.push_back(small ? static_cast<std::uint8_t>(r % 3)
                              : static_cast<std::uint8_t>(r % 4 == 0   ? 3
                                                          : r % 4 == 1 ? 255
                                                                       : 3 + r % 253));
        }
        small = !small;
    }
    return f;
}

const std::vector<std::size_t> kTrickyLengths = {
    1,   2,   3,   7,   8,   15,  16,  17,  31,  32,  33,  63,  64,  65,  127, 128, 222, 223,
    224, 225, 238, 239, 240, 241, 253, 254, 255, 256, 257, 270, 509, 510, 511, 765, 766, 1021};

// Every test runs on every coder: the portable one and, where the processor has them, the
// vector one and its AVX2 form (the same coder where there is no AVX-512).
class CompressionOracleTest : public ::testing::TestWithParam<Rec3::ESampleCoder> {
  protected:
    void SetUp() override {
        if (!Rec3::SelectSampleCoder(GetParam())) {
            GTEST_SKIP() << "no vector coder on this processor";
        }
    }
    void TearDown() override {
        if (!Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector)) {
            Rec3::SelectSampleCoder(Rec3::ESampleCoder::ePortable);
        }
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Coders, CompressionOracleTest,
                         ::testing::Values(Rec3::ESampleCoder::ePortable,
                                           Rec3::ESampleCoder::eVector,
                                           Rec3::ESampleCoder::eVectorAvx2),
                         [](const auto& info) {
                             return info.param == Rec3::ESampleCoder::eVector       ? "Vector"
                                    : info.param == Rec3::ESampleCoder::eVectorAvx2 ? "VectorAvx2"
                                                                                    : "Portable";
                         });

TEST_P(CompressionOracleTest, EncodingIsByteIdenticalToTheByteCoder) {
    struct Case {
        std::string name;
        Bytes samples;
    };
    std::vector<Case> cases = {
        {"typical 512 x 1500 frame", SonarFrame(512, 1500, 0.95, 1)},
        {"mostly empty frame", SonarFrame(256, 400, 0.999, 2)},
        {"narrow frame", SonarFrame(13, 301, 0.8, 3)},
        {"all small", Bytes(5000, 1)},
        {"all stored", Bytes(5000, 77)},
        {"tricky run lengths", Runs(kTrickyLengths, 200000, 4)},
        {"short runs", Runs({1, 2, 3, 4}, 50000, 5)},
        {"long small runs, single stored samples", Runs({1, 254, 255, 256, 510, 511}, 80000, 6)},
        // Empty stretches whose full pairs take one, or more than one, 16-pair store.
        {"very long small runs", Runs({1, 63, 64, 65, 4079, 4080, 4081, 4335, 8160}, 150000, 8)},
    };
    std::mt19937 rng(7);
    Bytes noise(100000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    cases.push_back({"uniform noise", noise});

    for (const Case& c : cases) {
        for (std::uint8_t threshold : {3, 1, 0, 200, 255}) {
            SCOPED_TRACE(c.name + ", threshold " + std::to_string(threshold));
            const Bytes want = ReferenceEncode(c.samples, threshold);
            ASSERT_EQ(Encode(c.samples, threshold), want);
            // Shifting the frame against the vector blocks and cutting it short exercises
            // every start alignment and every tail length.
            for (std::size_t cut : {std::size_t{1}, std::size_t{5}, std::size_t{31},
                                    std::size_t{64}, std::size_t{100}}) {
                if (cut < c.samples.size()) {
                    const Bytes tail(c.samples.begin() + cut, c.samples.end());
                    ASSERT_EQ(Encode(tail, threshold), ReferenceEncode(tail, threshold)) << cut;
                    const Bytes head(c.samples.begin(), c.samples.end() - cut);
                    ASSERT_EQ(Encode(head, threshold), ReferenceEncode(head, threshold)) << cut;
                }
            }
        }
    }
}

TEST_P(CompressionOracleTest, EverySmallSizeAndEveryRunPlacement) {
    // All sizes up to 300 over buffers made of tricky runs, at the lowest, the usual and the
    // highest threshold, and one run of every length up to 600 (and of every length next to a
    // multiple of 255, where the run's codes change) at every offset within a 64-sample window,
    // followed by a stored sample or by the end of the frame.
    for (std::size_t n = 0; n <= 300; ++n) {
        const Bytes s = Runs(kTrickyLengths, n, static_cast<std::uint32_t>(n));
        for (std::uint8_t threshold : {1, 3, 255}) {
            ASSERT_EQ(Encode(s, threshold), ReferenceEncode(s, threshold))
                << n << ", threshold " << int{threshold};
        }
    }
    std::vector<std::size_t> runs;
    for (std::size_t run = 1; run <= 600; run += run < 40 ? 1 : 7) {
        runs.push_back(run);
    }
    for (std::size_t run : {190, 191, 192, 193, 253, 254, 256, 446, 447, 448, 508, 509, 510, 512,
                            764, 765, 766, 767}) {
        runs.push_back(run);
    }
    for (std::size_t run : runs) {
        for (std::size_t at = 0; at < 64; ++at) {
            Bytes s(at + run + 270, 9);
            std::fill(s.begin() + at, s.begin() + at + run, 0);
            s[at + run] = 255;
            ASSERT_EQ(Encode(s, 3), ReferenceEncode(s, 3)) << run << " at " << at;
            const Bytes cut(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at + run));
            ASSERT_EQ(Encode(cut, 3), ReferenceEncode(cut, 3)) << run << " at " << at << ", cut";
        }
    }
}

TEST_P(CompressionOracleTest, DecodingMatchesTheByteDecoderAndStaysInsideN) {
    // Valid streams, streams cut short or left long, and garbage rich in run codes (long runs
    // of 00 FF, 00 00, lone 01), each decoded into exactly N bytes between guard bytes.
    std::mt19937 rng(11);
    auto garbage = [&](std::size_t length, std::function<std::uint8_t()> next) {
        Bytes g(length);
        for (auto& b : g) {
            b = next();
        }
        return g;
    };
    struct Case {
        std::string name;
        Bytes stream;
        std::size_t n;
    };
    const Bytes frame = SonarFrame(512, 300, 0.9, 12);
    const Bytes tricky = Runs(kTrickyLengths, 100000, 13);
    const Bytes frameCode = Encode(frame, 3);
    const Bytes trickyCode = Encode(tricky, 3);
    // Half the samples small: short runs between samples, as strong echoes give.
    const Bytes dense = SonarFrame(512, 300, 0.5, 14);
    std::vector<Case> cases = {
        {"typical frame", frameCode, frame.size()},
        {"dense frame", Encode(dense, 3), dense.size()},
        {"tricky runs", trickyCode, tricky.size()},
        {"stream cut short", Bytes(frameCode.begin(), frameCode.begin() + frameCode.size() / 2),
         frame.size()},
        {"N smaller than the stream", frameCode, frame.size() / 3 + 7},
        {"N larger than the stream", trickyCode, tricky.size() + 4099},
        {"run codes only", garbage(20000, [&] { return std::uint8_t(rng() % 2 ? 0 : 255); }),
         600000},
        {"zeros and ones", garbage(20000, [&] { return std::uint8_t(rng() % 2); }), 30000},
        {"run codes into a small N",
         garbage(5000, [&] { return std::uint8_t(rng() % 3 ? 0 : rng()); }), 4000},
        {"noise", garbage(50000, [&] { return std::uint8_t(rng()); }), 60000},
        {"empty stream", {}, 100},
        {"lone 00 at the end", {9, 9, 0}, 10},
        {"no samples", {0, 255, 7}, 0},
    };
    constexpr std::size_t kGuard = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
            if (cut > c.stream.size()) {
                continue;
            }
            const std::size_t length = c.stream.size() - cut;
            Bytes want(c.n);
            bytecodec::Uncompress(want.data(), c.n, c.stream.data(), length);
            Bytes got(c.n + 2 * kGuard, 0xA5);
            Rec3::UncompressBlock(got.data() + kGuard, c.n, c.stream.data(), length);
            ASSERT_EQ(Bytes(got.begin() + kGuard, got.end() - kGuard), want) << cut;
            for (std::size_t k = 0; k < kGuard; ++k) {
                ASSERT_EQ(got[k], 0xA5) << "before the block, cut " << cut;
                ASSERT_EQ(got[kGuard + c.n + k], 0xA5) << "after the block, cut " << cut;
            }
            // Exactly sized, so that an address checker sees any stray write or read.
            std::vector<std::uint8_t> exact(c.n, 0xEE);
            std::vector<std::uint8_t> input(c.stream.begin(), c.stream.begin() + length);
            Rec3::UncompressBlock(exact.data(), c.n, input.data(), input.size());
            ASSERT_EQ(exact, want) << cut;
        }
    }
}

TEST_P(CompressionOracleTest, DecodingMatchesTheByteDecoderOnStreamsOfEveryMix) {
    // Streams drawn code by code from mixes of stored samples, 01, short and long 00 c pairs
    // and 00 00, decoded into every N modulo 64 (short of the stream, about its length and well
    // past it) and cut at every length modulo 32, so that streams end inside a pair, on a lone
    // 00 and at every place within a step; N also ends on a code. Exactly sized buffers let an
    // address checker see any read or write outside them.
    struct Mix {
        const char* name;
        int stored, single, shortPair, longPair, emptyPair;  // weights
    };
    const Mix mixes[] = {
        {"dense", 60, 10, 30, 0, 0},     {"typical", 65, 6, 22, 7, 0},
        {"long runs", 20, 5, 10, 65, 0}, {"empty pairs", 40, 10, 20, 10, 20},
        {"stored only", 1, 0, 0, 0, 0},  {"pairs only", 0, 0, 50, 50, 0},
        {"stored, lone pairs", 96, 1, 2, 1, 0},
        {"garbage", 0, 0, 0, 0, 0},
    };
    std::mt19937 rng(31);
    for (const Mix& mix : mixes) {
        SCOPED_TRACE(mix.name);
        const int weights = mix.stored + mix.single + mix.shortPair + mix.longPair + mix.emptyPair;
        Bytes stream;
        while (stream.size() < 3000) {
            const int pick = weights == 0 ? -1 : static_cast<int>(rng() % weights);
            const int pair = pick - mix.stored - mix.single;
            if (pick < 0) {
                stream.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 2 : rng()));
            } else if (pick < mix.stored) {
                stream.push_back(static_cast<std::uint8_t>(2 + rng() % 254));
            } else if (pick < mix.stored + mix.single) {
                stream.push_back(1);
            } else {
                const std::uint32_t count = pair < mix.shortPair                  ? 1 + rng() % 32
                                            : pair < mix.shortPair + mix.longPair ? 33 + rng() % 223
                                                                                  : 0;
                stream.push_back(0);
                stream.push_back(static_cast<std::uint8_t>(count));
            }
        }
        // Where each code's output ends: an N there ends the output exactly on a code.
        std::vector<std::size_t> codeEnds;
        for (std::size_t i = 0, o = 0; i < stream.size(); codeEnds.push_back(o)) {
            o += stream[i] != 0 ? 1 : i + 1 < stream.size() ? stream[i + 1] : 1;
            i += stream[i] != 0 || i + 1 == stream.size() ? 1 : 2;
        }
        Bytes want;
        for (std::size_t n = 0; n < 64 * 80; n += 64 + 1 + rng() % 8) {
            const std::size_t onCode = codeEnds[rng() % codeEnds.size()];
            for (const std::size_t wanted : {n % 64, n, 3 * n, onCode}) {
                const std::size_t length = stream.size() - rng() % 32 - 32 * (rng() % 60);
                want.assign(wanted, 0xEE);
                bytecodec::Uncompress(want.data(), wanted, stream.data(), length);
                const Bytes input(stream.begin(), stream.begin() + static_cast<long>(length));
                Bytes got(wanted, 0xEE);
                Rec3::UncompressBlock(got.data(), wanted, input.data(), input.size());
                ASSERT_EQ(got, want) << "N " << wanted << ", length " << length;
            }
        }
    }
}

TEST(TargetImageFieldsOnlyTest, ReadsWhatTheFullReadReadsAndFailsWhereItFails) {
    // An image body, then the same cut short inside the samples, with an impossible sample
    // count, with a compressed length past the end, and without samples at all.
    using duztest::Le;
    Rec3 rec;
    rec.numRangeLines = 300;
    rec.lineWidth = 64;
    rec.numBearings = 64;
    rec.bytesPerSample = 1;
    rec.pingTime = 1234.5;
    rec.ResizeBearings(64);
    rec.ResizeSamples(300 * 64);
    const Bytes frame = SonarFrame(64, 300, 0.9, 21);
    std::copy(frame.begin(), frame.end(), rec.samples);
    const Bytes body = duztest::WriteBytes([&](auto& ar) { rec.serialize(ar, 0); });
    const std::size_t lengthAt = 142 + 8 * 64;
    auto patched = [&](std::size_t at, const Bytes& bytes) {
        Bytes b = body;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    Rec3 empty;
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"whole body", body},
        {"cut inside the samples", Bytes(body.begin(), body.begin() + 2000)},
        {"impossible sample count", patched(110, Le(std::uint32_t{4000000}))},
        {"compressed length past the end", patched(lengthAt, Le(std::uint32_t{9000000}))},
        {"no samples", duztest::WriteBytes([&](auto& ar) { empty.serialize(ar, 0); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rec3 full;
        Rec3 fields;
        std::string fullError;
        std::string fieldsError;
        const std::size_t fullEnd = duztest::ReadBytesUntilThrow(
            c.body, [&](auto& ar) { full.serialize(ar, 0); }, &fullError);
        const std::size_t fieldsEnd = duztest::ReadBytesUntilThrow(
            c.body, [&](auto& ar) { fields.LoadWithoutSamples(ar); }, &fieldsError);
        EXPECT_EQ(fieldsError, fullError);
        if (fullError.empty()) {
            EXPECT_EQ(fieldsEnd, fullEnd);
            EXPECT_EQ(fields.pingTime, full.pingTime);
            EXPECT_EQ(fields.numRangeLines, full.numRangeLines);
            EXPECT_EQ(fields.lineWidth, full.lineWidth);
            EXPECT_EQ(fields.samples, nullptr);
            CTgtImg image;
            image.LoadFromDUZRecord(fields);
            EXPECT_EQ(image.pingTime, full.pingTime);
            EXPECT_EQ(std::uint64_t{image.numRangeLines} * image.lineWidth, full.SampleCount());
        }
    }
}
