// Speed of the target image record's sample coding on sonar frames, beside its peers in the
// same run: memcpy of the frame, the byte-at-a-time coder, and LZ4 and zstd (level 1) on the
// same information (the frame with samples below 3 set to 0).
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../tests/DUZLogDataTypes/byte_codec.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "bench_report.h"
#include "sonar_frames.h"

namespace {

using Rec3 = CTargetImageRecordDUZType3;
using Bytes = std::vector<unsigned char>;

using benchframes::kSamples;

const Bytes& Typical() {
    static const Bytes f = benchframes::Typical();
    return f;
}

const Bytes& MostlyEmpty() {
    static const Bytes f = benchframes::Samples(0.998, 0.995, 4, 2025);
    return f;
}

const Bytes& FrameOf(const benchmark::State& state) {
    return state.range(0) == 0 ? Typical() : MostlyEmpty();
}

// The information the coding keeps: samples below 3 are 0.
Bytes Thresholded(const Bytes& f) {
    Bytes t(f);
    for (auto& s : t) {
        s = s < 3 ? 0 : s;
    }
    return t;
}

double SmallFraction(const Bytes& f) {
    std::size_t small = 0;
    for (unsigned char s : f) {
        small += s < 3;
    }
    return static_cast<double>(small) / static_cast<double>(f.size());
}

void Finish(benchmark::State& state, std::size_t stored) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
    state.counters["stored_fraction"] = static_cast<double>(stored) / kSamples;
    state.counters["small_fraction"] = SmallFraction(FrameOf(state));
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes& frame = FrameOf(state);
    Bytes out(kSamples);
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), kSamples);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, kSamples);
}

template <Rec3::ESampleCoder Coder>
void BM_Compress(benchmark::State& state) {
    if (!Rec3::SelectSampleCoder(Coder)) {
        state.SkipWithError("no vector coder on this processor");
        return;
    }
    const Bytes& frame = FrameOf(state);
    Bytes out(kSamples + 2);
    unsigned int length = 0;
    for (auto _ : state) {
        length = Rec3::CompressBlock(frame.data(), kSamples, out.data(), 3);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    Finish(state, length);
    Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector);
}

template <Rec3::ESampleCoder Coder>
void BM_Uncompress(benchmark::State& state) {
    if (!Rec3::SelectSampleCoder(Coder)) {
        state.SkipWithError("no vector coder on this processor");
        return;
    }
    const Bytes& frame = FrameOf(state);
    Bytes encoded(kSamples + 2);
    encoded.resize(bytecodec::Compress(frame.data(), kSamples, encoded.data(), 3));
    Bytes out(kSamples);
    for (auto _ : state) {
        Rec3::UncompressBlock(out.data(), kSamples, encoded.data(), encoded.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, encoded.size());
    Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector);
}

void BM_ByteCompress(benchmark::State& state) {
    const Bytes& frame = FrameOf(state);
    Bytes out(kSamples + 2);
    std::size_t length = 0;
    for (auto _ : state) {
        length = bytecodec::Compress(frame.data(), kSamples, out.data(), 3);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    Finish(state, length);
}

void BM_ByteUncompress(benchmark::State& state) {
    const Bytes& frame = FrameOf(state);
    Bytes encoded(kSamples + 2);
    encoded.resize(bytecodec::Compress(frame.data(), kSamples, encoded.data(), 3));
    Bytes out(kSamples);
    for (auto _ : state) {
        bytecodec::Uncompress(out.data(), kSamples, encoded.data(), encoded.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state, encoded.size());
}

void BM_Lz4Compress(benchmark::State& state) {
    const Bytes source = Thresholded(FrameOf(state));
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kSamples))));
    int length = 0;
    for (auto _ : state) {
        length = LZ4_compress_default(reinterpret_cast<const char*>(source.data()),
                                      reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(kSamples), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    Finish(state, static_cast<std::size_t>(length));
}

void BM_Lz4Decompress(benchmark::State& state) {
    const Bytes source = Thresholded(FrameOf(state));
    Bytes encoded(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kSamples))));
    encoded.resize(static_cast<std::size_t>(LZ4_compress_default(
        reinterpret_cast<const char*>(source.data()), reinterpret_cast<char*>(encoded.data()),
        static_cast<int>(kSamples), static_cast<int>(encoded.size()))));
    Bytes out(kSamples);
    for (auto _ : state) {
        const int n = LZ4_decompress_safe(
            reinterpret_cast<const char*>(encoded.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(encoded.size()), static_cast<int>(kSamples));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Finish(state, encoded.size());
}

void BM_ZstdCompress(benchmark::State& state) {
    const Bytes source = Thresholded(FrameOf(state));
    Bytes out(ZSTD_compressBound(kSamples));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::size_t length = 0;
    for (auto _ : state) {
        length = ZSTD_compressCCtx(context, out.data(), out.size(), source.data(), kSamples, 1);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    ZSTD_freeCCtx(context);
    Finish(state, length);
}

void BM_ZstdDecompress(benchmark::State& state) {
    const Bytes source = Thresholded(FrameOf(state));
    Bytes encoded(ZSTD_compressBound(kSamples));
    encoded.resize(ZSTD_compress(encoded.data(), encoded.size(), source.data(), kSamples, 1));
    Bytes out(kSamples);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (auto _ : state) {
        const std::size_t n =
            ZSTD_decompressDCtx(context, out.data(), out.size(), encoded.data(), encoded.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    ZSTD_freeDCtx(context);
    Finish(state, encoded.size());
}

// Argument 0: the typical frame; 1: the mostly empty one.
void Frames(benchmark::internal::Benchmark* b) {
    benchreport::Repeated(b->Arg(0)->Arg(1));
}
#define FRAME_BENCHMARK(fn) BENCHMARK(fn)->Apply(Frames)

FRAME_BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Compress<Rec3::ESampleCoder::eVector>)->Name("BM_Compress")->Apply(Frames);
BENCHMARK(BM_Compress<Rec3::ESampleCoder::ePortable>)->Name("BM_CompressPortable")->Apply(Frames);
FRAME_BENCHMARK(BM_ByteCompress);
FRAME_BENCHMARK(BM_Lz4Compress);
FRAME_BENCHMARK(BM_ZstdCompress);
BENCHMARK(BM_Uncompress<Rec3::ESampleCoder::eVector>)->Name("BM_Uncompress")->Apply(Frames);
BENCHMARK(BM_Uncompress<Rec3::ESampleCoder::ePortable>)
    ->Name("BM_UncompressPortable")
    ->Apply(Frames);
FRAME_BENCHMARK(BM_ByteUncompress);
FRAME_BENCHMARK(BM_Lz4Decompress);
FRAME_BENCHMARK(BM_ZstdDecompress);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchreport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto rate = [&](const std::string& name) {
        return reporter.Of(name).Counter("bytes_per_second");
    };
    using benchreport::Named;
    using benchreport::Rate;
    using benchreport::Target;
    const double compress = rate("BM_Compress/0");
    const double compressEmpty = rate("BM_Compress/1");
    const double uncompress = rate("BM_Uncompress/0");
    Target("1", "Compress, typical frame, vs byte-at-a-time encoder", Rate(compress), compress,
           Named("byte encoder", Rate(rate("BM_ByteCompress/0"))), rate("BM_ByteCompress/0"), 3.5);
    Target("1", "Compress, typical frame, vs LZ4 on the thresholded frame", Rate(compress),
           compress, Named("LZ4", Rate(rate("BM_Lz4Compress/0"))), rate("BM_Lz4Compress/0"), 3.0);
    Target("1", "Compress, mostly empty frame, vs memcpy", Rate(compressEmpty), compressEmpty,
           Named("memcpy", Rate(rate("BM_Memcpy/1"))), rate("BM_Memcpy/1"), 0.7);
    Target("2", "Uncompress, typical frame, vs LZ4 decompression", Rate(uncompress), uncompress,
           Named("LZ4", Rate(rate("BM_Lz4Decompress/0"))), rate("BM_Lz4Decompress/0"), 1.0);
    std::printf(
        "INFO | typical frame: %.1f %% small, coded to %.1f %%; mostly empty frame: %.1f "
        "%% small, coded to %.2f %% |\n",
        100 * reporter.Of("BM_Compress/0").Counter("small_fraction"),
        100 * reporter.Of("BM_Compress/0").Counter("stored_fraction"),
        100 * reporter.Of("BM_Compress/1").Counter("small_fraction"),
        100 * reporter.Of("BM_Compress/1").Counter("stored_fraction"));
    std::printf(
        "INFO | typical frame, MB/s: memcpy %.0f, portable coder %.0f / %.0f, byte coder "
        "decode %.0f, zstd-1 %.0f / %.0f (encode / decode) |\n",
        rate("BM_Memcpy/0") / 1e6, rate("BM_CompressPortable/0") / 1e6,
        rate("BM_UncompressPortable/0") / 1e6, rate("BM_ByteUncompress/0") / 1e6,
        rate("BM_ZstdCompress/0") / 1e6, rate("BM_ZstdDecompress/0") / 1e6);
    benchmark::Shutdown();
    return 0;
}
