// Where a record would end, worked out from its counts alone: a handful of small reads at fixed
// offsets, never the body itself. The resynchronising scan asks this of every candidate offset
// before it parses one, so that crossing a damaged stretch costs about as much as reading it,
// however long the bodies are that its bytes claim.
#ifndef OVX4_DUZLOGDATA_DUZRECORDEXTENT_H
#define OVX4_DUZLOGDATA_DUZRECORDEXTENT_H

#include <cstdint>

class CDuzReadBuffer;

namespace duz_extent {

// Whether the four bytes at `bytes` are a record header: type 1 to 5 with its own version word.
bool IsRecordHeader(const unsigned char* bytes);
// The record type four header bytes name: the type word when it is 1 to 5, else the type whose
// version word they hold, else 0.
unsigned int ClaimedType(const unsigned char* bytes);

// The offset one past the end marker of the record whose header is at `offset`, or -1 when the
// bytes there cannot be a record as the writer stores them: not a record header, a sensor type
// without a class, counts reaching past the end of the file, a second copy of a count that
// differs, a header form the writer never uses, or an end marker that is not DE DE.
// `bytesPerSample` is that of the image record before it (it sizes the zoom samples).
std::int64_t MeasureRecord(CDuzReadBuffer& file, std::int64_t offset, unsigned int bytesPerSample);

}  // namespace duz_extent

#endif  // OVX4_DUZLOGDATA_DUZRECORDEXTENT_H
