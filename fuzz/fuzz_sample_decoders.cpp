// The sample decoders against each other on arbitrary bytes: the portable decoder, the vector
// one and, where the processor has AVX-512, the vector one held to AVX2 must give the same
// samples for any stream and any sample count, and none may read or write outside its buffers
// (all are sized exactly). Input form: fuzz_input.h.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "fuzz_input.h"

namespace {

using Rec3 = CTargetImageRecordDUZType3;

std::vector<std::uint8_t> Decode(Rec3::ESampleCoder coder, std::size_t n,
                                 const std::uint8_t* stream, std::size_t length) {
    std::vector<std::uint8_t> samples(n, 0xEE);
    Rec3::SelectSampleCoder(coder);
    Rec3::UncompressBlock(samples.data(), n, stream, length);
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < ovx4fuzz::kSampleStreamHeader) {
        return 0;
    }
    const std::size_t n = ovx4fuzz::SampleCount(data);
    // The stream in a buffer of its own, so that a read past its end is seen.
    const std::vector<std::uint8_t> stream(data + ovx4fuzz::kSampleStreamHeader, data + size);
    const auto portable = Decode(Rec3::ESampleCoder::ePortable, n, stream.data(), stream.size());
    if (!Rec3::SelectSampleCoder(Rec3::ESampleCoder::eVector)) {
        return 0;  // nothing to compare on this processor
    }
    const auto vector = Decode(Rec3::ESampleCoder::eVector, n, stream.data(), stream.size());
    if (portable != vector) {
        __builtin_trap();
    }
    const auto avx2 = Decode(Rec3::ESampleCoder::eVectorAvx2, n, stream.data(), stream.size());
    if (portable != avx2) {
        __builtin_trap();
    }
    return 0;
}
