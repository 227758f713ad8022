// Speed of the target image record's sample coding on sets of distinct sonar frames, beside its
// peers measured in the same repetitions: memcpy of the frames, the byte-at-a-time coder, LZ4
// (default and fast) and zstd (level 1) on the same information (the frames with samples below
// 3 set to 0). The coder is the one the processor gets; its AVX2 form is timed beside it (the
// same coder where the processor has no AVX-512).
//
// Every repetition times each coder over the whole set, frame after frame, for a few
// milliseconds; the coders take turns within the repetition (the order rotates from one
// repetition to the next), so that a slow moment of the shared machine falls on all of them.
// Each ratio is taken per repetition; the rows show its median and range.
//
// Flags: --reps=N (default 15), --min_ms=N (time per coder per repetition, default 8),
// --quick or OVX4_BENCH_QUICK=1 in the environment (5 repetitions of 3 ms), --duz=FILE (a set of
// frames taken from a recording, timed beside the simulator's sets; may be given more than once;
// --duz-only leaves the simulator's sets out), --duz-kind=typical|empty|dense (the goals the
// recorded sets are held to: those of the typical, mostly empty or dense frames; default
// typical). Google Benchmark flags are accepted and ignored.
#include <lz4.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/DUZLogDataTypes/byte_codec.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "bench_report.h"
#include "recorded_frames.h"
#include "sim_frames.h"

namespace {

using Rec3 = CTargetImageRecordDUZType3;
using simframes::Bytes;
using simframes::FrameSet;

constexpr unsigned char kThreshold = 3;
constexpr int kLz4FastAcceleration = 8;

struct Settings {
    int reps = 15;
    double minSeconds = 0.008;
    std::vector<std::string> recordings;     // --duz
    bool recordingsOnly = false;             // --duz-only
    std::string recordingsKind = "typical";  // --duz-kind: the goals of which frame set
};

// One set with everything the coders read: the frames, the frames thresholded, and each frame
// coded by each coder (for the decoders).
struct Work {
    const FrameSet* set = nullptr;
    std::vector<Bytes> thresholded, coded, lz4, lz4fast, zstd;
    Bytes out;  // every coder's output, large enough for any of them
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ~Work() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
    }
};

int Lz4Compress(const Bytes& in, unsigned char* out, std::size_t capacity, int acceleration) {
    return LZ4_compress_fast(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out),
                             static_cast<int>(in.size()), static_cast<int>(capacity), acceleration);
}

void Prepare(Work& w, const FrameSet& set) {
    w.set = &set;
    const std::size_t n = set.Samples();
    w.out.assign(std::max<std::size_t>(ZSTD_compressBound(n),
                                       static_cast<std::size_t>(LZ4_compressBound(int(n)))) +
                     2,
                 0);
    for (const Bytes& f : set.frames) {
        Bytes t(f);
        for (auto& s : t) {
            s = s < kThreshold ? 0 : s;
        }
        Bytes c(n + 2);
        c.resize(bytecodec::Compress(f.data(), n, c.data(), kThreshold));
        Bytes l(w.out.size());
        l.resize(static_cast<std::size_t>(Lz4Compress(t, l.data(), l.size(), 1)));
        Bytes lf(w.out.size());
        lf.resize(
            static_cast<std::size_t>(Lz4Compress(t, lf.data(), lf.size(), kLz4FastAcceleration)));
        Bytes z(w.out.size());
        z.resize(ZSTD_compress(z.data(), z.size(), t.data(), n, 1));
        w.thresholded.push_back(std::move(t));
        w.coded.push_back(std::move(c));
        w.lz4.push_back(std::move(l));
        w.lz4fast.push_back(std::move(lf));
        w.zstd.push_back(std::move(z));
    }
}

// A coder applied to frame k of the work; returns a value the compiler must keep.
using Step = std::function<std::size_t(Work&, std::size_t)>;

struct Coder {
    std::string name;
    Step step;
};

std::vector<Coder> Encoders() {
    auto ours = [](Rec3::ESampleCoder which) {
        return [which](Work& w, std::size_t k) -> std::size_t {
            Rec3::SelectSampleCoder(which);
            const Bytes& f = w.set->frames[k];
            return Rec3::CompressBlock(f.data(), f.size(), w.out.data(), kThreshold);
        };
    };
    return {
        {"coder", ours(Rec3::ESampleCoder::eVector)},
        {"AVX2 coder", ours(Rec3::ESampleCoder::eVectorAvx2)},
        {"portable coder", ours(Rec3::ESampleCoder::ePortable)},
        {"byte coder",
         [](Work& w, std::size_t k) {
             const Bytes& f = w.set->frames[k];
             return bytecodec::Compress(f.data(), f.size(), w.out.data(), kThreshold);
         }},
        {"LZ4",
         [](Work& w, std::size_t k) {
             return std::size_t(Lz4Compress(w.thresholded[k], w.out.data(), w.out.size(), 1));
         }},
        {"LZ4 fast",
         [](Work& w, std::size_t k) {
             return std::size_t(
                 Lz4Compress(w.thresholded[k], w.out.data(), w.out.size(), kLz4FastAcceleration));
         }},
        {"zstd-1",
         [](Work& w, std::size_t k) {
             const Bytes& t = w.thresholded[k];
             return ZSTD_compressCCtx(w.cctx, w.out.data(), w.out.size(), t.data(), t.size(), 1);
         }},
        {"memcpy",
         [](Work& w, std::size_t k) {
             const Bytes& f = w.set->frames[k];
             std::memcpy(w.out.data(), f.data(), f.size());
             return std::size_t(w.out[k]);
         }},
    };
}

std::vector<Coder> Decoders() {
    auto ours = [](Rec3::ESampleCoder which) {
        return [which](Work& w, std::size_t k) -> std::size_t {
            Rec3::SelectSampleCoder(which);
            const Bytes& c = w.coded[k];
            Rec3::UncompressBlock(w.out.data(), w.set->Samples(), c.data(), c.size());
            return w.out[k];
        };
    };
    auto lz4 = [](std::vector<Bytes> Work::*streams) {
        return [streams](Work& w, std::size_t k) -> std::size_t {
            const Bytes& c = (w.*streams)[k];
            return std::size_t(LZ4_decompress_safe(
                reinterpret_cast<const char*>(c.data()), reinterpret_cast<char*>(w.out.data()),
                static_cast<int>(c.size()), static_cast<int>(w.set->Samples())));
        };
    };
    return {
        {"coder", ours(Rec3::ESampleCoder::eVector)},
        {"AVX2 coder", ours(Rec3::ESampleCoder::eVectorAvx2)},
        {"portable coder", ours(Rec3::ESampleCoder::ePortable)},
        {"byte coder",
         [](Work& w, std::size_t k) {
             const Bytes& c = w.coded[k];
             bytecodec::Uncompress(w.out.data(), w.set->Samples(), c.data(), c.size());
             return std::size_t(w.out[k]);
         }},
        {"LZ4", lz4(&Work::lz4)},
        {"LZ4 fast", lz4(&Work::lz4fast)},
        {"zstd-1",
         [](Work& w, std::size_t k) {
             const Bytes& c = w.zstd[k];
             return ZSTD_decompressDCtx(w.dctx, w.out.data(), w.set->Samples(), c.data(), c.size());
         }},
        {"memcpy",
         [](Work& w, std::size_t k) {
             const Bytes& f = w.set->frames[k];
             std::memcpy(w.out.data(), f.data(), f.size());
             return std::size_t(w.out[k]);
         }},
    };
}

// Frame samples per second of one coder over the set, round-robin, for at least minSeconds.
double TimeOne(Work& w, const Coder& coder, double minSeconds) {
    const std::size_t frames = w.set->frames.size();
    std::size_t done = 0;
    volatile std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    do {
        for (std::size_t k = 0; k < frames; ++k) {
            sink = sink + coder.step(w, k);
        }
        done += frames;
        elapsed = benchreport::SecondsSince(start);
    } while (elapsed < minSeconds);
    return static_cast<double>(done * w.set->Samples()) / elapsed;
}

// rates[coder][repetition], after one repetition of warm-up that is not kept.
using Rates = std::vector<std::vector<double>>;

Rates TimeAll(Work& w, const std::vector<Coder>& coders, const Settings& settings) {
    Rates rates(coders.size());
    for (int rep = -1; rep < settings.reps; ++rep) {
        for (std::size_t i = 0; i < coders.size(); ++i) {
            const std::size_t c = (i + static_cast<std::size_t>(rep + 1)) % coders.size();
            const double rate = TimeOne(w, coders[c], settings.minSeconds);
            if (rep >= 0) {
                rates[c].push_back(rate);
            }
        }
    }
    Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector);
    return rates;
}

std::size_t IndexOf(const std::vector<Coder>& coders, const std::string& name) {
    for (std::size_t i = 0; i < coders.size(); ++i) {
        if (coders[i].name == name) {
            return i;
        }
    }
    std::fprintf(stderr, "no coder %s\n", name.c_str());
    std::exit(1);
}

struct SetResult {
    const FrameSet* set;
    std::vector<Coder> encoders, decoders;
    Rates encode, decode;
    double codedFraction = 0.0;
};

void Row(const char* id, const SetResult& r, bool encode, const std::string& peer, double goal) {
    const std::vector<Coder>& coders = encode ? r.encoders : r.decoders;
    const Rates& rates = encode ? r.encode : r.decode;
    const std::vector<double>& ours = rates[IndexOf(coders, "coder")];
    const std::vector<double>& theirs = rates[IndexOf(coders, peer)];
    benchreport::TargetSpread(
        id, std::string(encode ? "Encode" : "Decode") + ", " + r.set->label + ", vs " + peer,
        benchreport::RateSpread(benchreport::SpreadOf(ours)),
        peer + " " + benchreport::RateSpread(benchreport::SpreadOf(theirs)),
        benchreport::Ratios(ours, theirs), goal);
}

void Info(const SetResult& r) {
    std::string line =
        "INFO | " + r.set->label + ": " + std::to_string(r.set->frames.size()) + " frames, ";
    char text[160];
    std::snprintf(text, sizeof text,
                  "%.1f %% small, coded to %.1f %%; MB/s median encode / decode:",
                  100 * simframes::SmallFraction(*r.set), 100 * r.codedFraction);
    line += text;
    for (std::size_t i = 0; i < r.encoders.size(); ++i) {
        std::snprintf(
            text, sizeof text, " %s %.0f / %.0f;", r.encoders[i].name.c_str(),
            benchreport::SpreadOf(r.encode[i]).median / 1e6,
            benchreport::SpreadOf(r.decode[IndexOf(r.decoders, r.encoders[i].name)]).median / 1e6);
        line += text;
    }
    std::printf("%s |\n", line.c_str());
}

Settings Parse(int argc, char** argv) {
    Settings s;
    if (benchreport::Quick()) {
        s.reps = 5;
        s.minSeconds = 0.003;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--reps=", 0) == 0) {
            s.reps = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.rfind("--min_ms=", 0) == 0) {
            s.minSeconds = std::max(0.5, std::atof(a.c_str() + 9)) / 1e3;
        } else if (a == "--quick") {
            s.reps = 5;
            s.minSeconds = 0.003;
        } else if (a.rfind("--duz=", 0) == 0 && a.size() > 6) {
            s.recordings.push_back(a.substr(6));
        } else if (a == "--duz-only") {
            s.recordingsOnly = true;
        } else if (a == "--duz-kind=typical" || a == "--duz-kind=empty" ||
                   a == "--duz-kind=dense") {
            s.recordingsKind = a.substr(11);
        } else if (a.rfind("--benchmark_", 0) != 0) {
            std::fprintf(stderr,
                         "usage: %s [--reps=N] [--min_ms=N] [--quick] [--duz=FILE]... "
                         "[--duz-only] [--duz-kind=typical|empty|dense]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = Parse(argc, argv);
    if (!Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector)) {
        std::fprintf(stderr,
                     "no vector coder on this processor: the coder row is the portable one\n");
    }
    std::vector<FrameSet> sets;
    if (!settings.recordingsOnly) {
        sets = simframes::AllSets();
    }
    for (const std::string& path : settings.recordings) {
        try {
            sets.push_back(recordedframes::FromRecording(path));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot take frames from %s: %s\n", path.c_str(), e.what());
            return 1;
        }
    }
    std::vector<SetResult> results;
    for (const FrameSet& set : sets) {
        std::fprintf(stderr, "timing %s\n", set.label.c_str());
        Work w;
        Prepare(w, set);
        SetResult r{&set, Encoders(), Decoders(), {}, {}, 0.0};
        r.encode = TimeAll(w, r.encoders, settings);
        r.decode = TimeAll(w, r.decoders, settings);
        std::size_t coded = 0;
        for (const Bytes& c : w.coded) {
            coded += c.size();
        }
        r.codedFraction = static_cast<double>(coded) / (set.Samples() * set.frames.size());
        results.push_back(std::move(r));
    }
    for (const SetResult& r : results) {
        // Frames from a recording are held to the goals of the kind of frames --duz-kind names
        // (its share of small samples is in its INFO row).
        const std::string kind =
            r.set->label.rfind("recorded", 0) == 0 ? settings.recordingsKind : r.set->label;
        if (kind.rfind("typical", 0) == 0) {
            Row("C1", r, true, "LZ4", 3.5);
            Row("C2", r, true, "byte coder", 5.0);
            Row("D1", r, false, "LZ4", 2.0);
        } else if (kind.rfind("empty", 0) == 0) {
            Row("C3", r, true, "memcpy", 0.5);
        } else if (kind.rfind("dense", 0) == 0) {
            Row("C4", r, true, "memcpy", 0.25);
            Row("D2", r, false, "LZ4", 1.2);
            Row("D3", r, false, "memcpy", 0.3);
        } else if (kind.rfind("nearly all stored", 0) == 0) {
            Row("D3s", r, false, "memcpy", 0.0);
        }
    }
    for (const SetResult& r : results) {
        Info(r);
    }
    std::printf(
        "INFO | codec figures: %d repetitions of %.0f ms per coder per set, %u frames per "
        "set timed round-robin, rates in frame samples per second |\n",
        settings.reps, settings.minSeconds * 1e3, simframes::kFramesPerSet);
    if (!settings.recordings.empty()) {
        std::printf(
            "INFO | recorded sets: up to %u images of the file's most common geometry, "
            "spread over the file |\n",
            recordedframes::kMaxRecordedFrames);
    }
    return 0;
}
