// Inputs found by fuzzing the DUZ readers, each kept as the smallest case that showed the fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace {

// A type 3 record with no sample bytes (bytesPerSample 0) may carry any geometry, because no
// sample block backs it. Loading the next record, with a real sample size and a small geometry,
// must neither allocate for the previous geometry nor fail.
TEST(DuzFuzzRegression, ImageAfterAnImageWithoutSampleBytes) {
    CTgtImg image;
    CTargetImageRecordDUZType3 empty;
    empty.bytesPerSample = 0;
    empty.numRangeLines = 3000000000u;  // x 2 beams: past the 32-bit block size at 1 byte each
    empty.lineWidth = 2;
    empty.numBearings = 0;
    ASSERT_NO_THROW(image.LoadFromDUZRecord(empty));
    EXPECT_EQ(image.numRangeLines, 3000000000u);

    CTargetImageRecordDUZType3 next;
    next.bytesPerSample = 1;
    next.numRangeLines = 10;
    next.lineWidth = 8;
    next.numBearings = 0;
    next.ResizeSamples(80);
    for (unsigned int i = 0; i < 80; ++i) {
        next.samples[i] = static_cast<unsigned char>(i + 3);
    }
    ASSERT_NO_THROW(image.LoadFromDUZRecord(next));
    ASSERT_EQ(image.numRangeLines, 10u);
    ASSERT_EQ(image.lineWidth, 8u);
    ASSERT_EQ(image.bytesPerSample, 1u);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.data[79], 82u);
}

}  // namespace
