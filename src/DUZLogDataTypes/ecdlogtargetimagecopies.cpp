// Copies between an image and its DUZ records, and the size an image takes in a file.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/current_function.hpp>
#include <boost/throw_exception.hpp>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace {

// Errors name the image's source file, the way the recording software always has.
[[noreturn]] void ThrowRecordError(const std::string& text, int line, const char* function) {
    // Callers catch a std::runtime_error whose what() is the text; the location travels with the
    // exception as Boost error information, with the line and function handed in by the throwing
    // statement.
    boost::throw_exception(
        std::runtime_error(text),
        boost::source_location("trunk/src/DUZLogDataTypes/ecdlogtargetimage.cpp", line, function));
}

// Copies `have` elements and fills the rest of `want` with zero.
template <typename T>
void CopyPadded(T* dst, std::uint64_t want, const T* src, std::uint64_t have) {
    // A null source counts as holding nothing, so the whole destination becomes zero. The
    // destination must have room for `want` elements: with want 5 and have 3, three are copied and
    // two zeroed; with want 3 and have 5, three are copied and the rest of the source is left out.
    const std::uint64_t n = src != nullptr ? std::min(want, have) : 0;
    if (n != 0) {
        std::copy(src, src + n, dst);
    }
    if (want > n) {
        std::fill(dst + n, dst + want, T());
    }
}

}  // namespace

// ---- Type 2: targets ----

void CTgtRec::SaveToDUZRecord(CTargetRecordDUZType2& rec) const {
    // The record is resized before the loop because the loop writes straight into its array. Each
    // element is copied through its CLogTgt base, so whatever an image target holds beyond that
    // base stays out of the record.
    const unsigned int n = Size();
    rec.Resize(n);
    for (unsigned int i = 0; i < n; ++i) {
        rec.targets[i] = static_cast<const CLogTgt&>((*targets)[i]);
    }
}

// A record without a target array loads as zero targets whatever its count says. The assignment
// goes through the CLogTgt base and leaves the rest of each element as SetSize made it.
void CTgtRec::LoadFromDUZRecord(const CTargetRecordDUZType2& rec) {
    const std::uint32_t n = rec.targets != nullptr ? rec.targetCount : 0;
    SetSize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        static_cast<CLogTgt&>((*targets)[i]) = rec.targets[i];
    }
}

// The overloads that CTgtImg declares for the other record types hide the inherited ones of the
// same name, so this forwarder keeps the target version callable on an image.
void CTgtImg::SaveToDUZRecord(CTargetRecordDUZType2& rec) const {
    CTgtRec::SaveToDUZRecord(rec);
}

void CTgtImg::LoadFromDUZRecord(const CTargetRecordDUZType2& rec) {
    CTgtRec::LoadFromDUZRecord(rec);
}

// ---- Type 3: target image ----

void CBeamInfo::SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const {
    // A negative count gets an empty table, but its bits still go into the 16-bit field: -1 is
    // stored as 65535, and the cast to int16_t on loading turns it back into -1.
    const std::uint32_t n = numBearings > 0 ? static_cast<std::uint32_t>(numBearings) : 0;
    rec.numBearings = static_cast<std::uint16_t>(numBearings);
    rec.ResizeBearings(n);
    CopyPadded(rec.bearingTable, n, bearingTable, n);
}

void CBeamInfo::LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec) {
    const std::int16_t count = static_cast<std::int16_t>(rec.numBearings);
    const unsigned int n = count > 0 ? static_cast<unsigned int>(count) : 0;
    AllocateBearingTable(n);
    // Set after the allocation, so the signed count from the record stands even where the table
    // size was clamped to 0.
    numBearings = count;
    // The table on disk holds lineWidth entries, which may be fewer than the bearing count.
    CopyPadded(bearingTable, n, rec.bearingTable, rec.bearingTableSize);
}

void CPing::SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const {
    rec.pingByte0 = pingByte0;
    rec.pingFlag1 = pingFlag1;
    rec.pingByte2 = pingByte2;
    rec.pingByte3 = pingByte3;
    rec.speedOfSound = speedOfSound;
    // This copy and its counterpart on loading both run to the length of their source, so the
    // arrays in CPing and in the record must keep equal lengths. The same holds for pingBytes.
    std::copy(std::begin(pingWords), std::end(pingWords), rec.pingWords);
    rec.pingDword0 = pingDword0;
    rec.pingWord6 = pingWord6;
    rec.aperture = aperture;
    rec.pingWord7 = pingWord7;
    rec.pingWord8 = pingWord8;
    rec.pingFloat0 = pingFloat0;
    rec.pingFloat1 = pingFloat1;
    rec.rangeLineRate = rangeLineRate;
    rec.sonarId = sonarId;
    rec.pingWord9 = pingWord9;
    rec.pingWord10 = pingWord10;
    rec.sosFlag = sosFlag;
    std::copy(std::begin(pingBytes), std::end(pingBytes), rec.pingBytes);
    beamInfo.SaveToDUZRecord(rec);
}

void CPing::LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec) {
    pingByte0 = rec.pingByte0;
    // Any nonzero stored value becomes 1, so a 7 in the record is written back as 1 on the next
    // save.
    pingFlag1 = rec.pingFlag1 != 0 ? 1 : 0;
    pingByte2 = rec.pingByte2;
    pingByte3 = rec.pingByte3;
    speedOfSound = rec.speedOfSound;
    std::copy(std::begin(rec.pingWords), std::end(rec.pingWords), pingWords);
    pingDword0 = rec.pingDword0;
    pingWord6 = rec.pingWord6;
    aperture = rec.aperture;
    pingWord7 = rec.pingWord7;
    pingWord8 = rec.pingWord8;
    pingFloat0 = rec.pingFloat0;
    pingFloat1 = rec.pingFloat1;
    rangeLineRate = rec.rangeLineRate;
    sonarId = rec.sonarId;
    pingWord9 = rec.pingWord9;
    pingWord10 = rec.pingWord10;
    sosFlag = rec.sosFlag;
    std::copy(std::begin(rec.pingBytes), std::end(rec.pingBytes), pingBytes);
    beamInfo.LoadFromDUZRecord(rec);
}

void CTgtRec::SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const {
    CPing::SaveToDUZRecord(rec);
    rec.recWord0 = recWord0;
    rec.recWord1 = recWord1;
    rec.pingTime = pingTime;
    rec.recDouble0 = recDouble0;
    rec.recDouble1 = recDouble1;
    rec.recDouble2 = recDouble2;
}

void CTgtRec::LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec) {
    CPing::LoadFromDUZRecord(rec);
    recWord0 = rec.recWord0;
    recWord1 = rec.recWord1;
    pingTime = rec.pingTime;
    recDouble0 = rec.recDouble0;
    recDouble1 = rec.recDouble1;
    recDouble2 = rec.recDouble2;
}

// Fills everything but the samples and leaves the record's sample block alone. That suits a record
// written with SaveWithSamples, which takes the samples from a pointer of the caller's.
void CTgtImg::SaveFieldsToDUZRecord(CTargetImageRecordDUZType3& rec) const {
    CTgtRec::SaveToDUZRecord(rec);
    rec.bytesPerSample = bytesPerSample;
    rec.contentFlags = contentFlags;
    rec.numRangeLines = numRangeLines;
    rec.startBeam = startBeam;
    rec.endBeam = endBeam;
    rec.startRangeLine = startRangeLine;
    rec.endRangeLine = endRangeLine;
    rec.imgFlag0 = imgFlag0;
    rec.lineWidth = lineWidth;
}

void CTgtImg::SaveToDUZRecord(CTargetImageRecordDUZType3& rec) const {
    SaveFieldsToDUZRecord(rec);
    // The count comes from the geometry just stored in the record, so the fields must be saved
    // first. 500 lines of 256 columns at 2 bytes give 256000 bytes; `data` must hold that many or
    // be null, and null yields zeros.
    const std::uint64_t n = rec.SampleCount();
    rec.ResizeSamples(n);
    CopyPadded(rec.samples, n, data, n);
}

void CTgtImg::LoadFromDUZRecord(const CTargetImageRecordDUZType3& rec) {
    // Must come first: it allocates `data` and sets the geometry that the copy below is sized
    // from. A record read without its samples has a block size of 0, so the image is filled with
    // zeros.
    LoadFieldsFromDUZRecord(rec);
    CopyPadded(data, std::uint64_t{numRangeLines} * lineWidth * bytesPerSample, rec.samples,
               rec.sampleBlockSize);
}

// Loads like LoadFromDUZRecord but avoids copying the samples where it can, at the price of
// changing the record.
void CTgtImg::TakeFromDUZRecord(CTargetImageRecordDUZType3& rec) {
    LoadFieldsFromDUZRecord(rec);
    const std::uint64_t n = std::uint64_t{numRangeLines} * lineWidth * bytesPerSample;
    // Blocks trade places only when their sizes agree. The record's sampleBlockSize then stays
    // true for the block it receives, and each side frees the block it ends up with. After the
    // swap the record no longer holds this image's samples. Any other size is copied and padded.
    if (n != 0 && data != nullptr && rec.samples != nullptr && rec.sampleBlockSize == n) {
        std::swap(data, rec.samples);  // both array-new blocks of n samples
        return;
    }
    CopyPadded(data, n, rec.samples, rec.sampleBlockSize);
}

void CTgtImg::LoadFieldsFromDUZRecord(const CTargetImageRecordDUZType3& rec) {
    CTgtRec::LoadFromDUZRecord(rec);
    if (rec.bytesPerSample != bytesPerSample) {
        // The geometry held so far was backed only at the old sample size (a record without
        // sample bytes may carry any geometry at all): drop both blocks first, so that changing
        // the size allocates nothing for a geometry this record does not carry. The zoom block
        // comes back with the zoom record that follows.
        AllocateData(0, 0);
        AllocateAZData(0, 0);
    }
    SetBytesPerSample(rec.bytesPerSample);
    // Takes no sample size, so bytesPerSample has to be set before it. numRangeLines and lineWidth
    // are not assigned here; the callers rely on this call for them when they size their copies.
    AllocateData(rec.numRangeLines, rec.lineWidth);
    contentFlags = rec.contentFlags;
    startBeam = rec.startBeam;
    endBeam = rec.endBeam;
    startRangeLine = rec.startRangeLine;
    endRangeLine = rec.endRangeLine;
    imgFlag0 = rec.imgFlag0 != 0 ? 1 : 0;
}

// ---- Type 4: ping extension ----

void CTgtImg::SaveToDUZRecord(CPingExtRecordDUZType4& rec) const {
    // The header type decides which fields reach the disk. An imager record stores sonarSubType,
    // extFlag0 and extFlag1; a non-imager one stores extByte0, extByte1, extFloat0 and extByte2
    // instead. All are copied here, and extVector keeps what the record already held.
    rec.SetHeaderType(extNotImager == 0);
    rec.extWord0 = extWord0;
    rec.rangeCompression = rangeCompression;
    rec.gainType = static_cast<std::uint16_t>(gainType);
    rec.extWord1 = extWord1;
    rec.gainPercent = gainPercent;
    rec.extByte0 = extByte0;
    rec.extByte1 = extByte1;
    rec.extFloat0 = extFloat0;
    rec.extByte2 = extByte2;
    rec.sonarSubType = static_cast<std::uint16_t>(sonarSubType);
    rec.extFlag0 = extFlag0;
    rec.extFlag1 = extFlag1;
    rec.ResizeLines(numLineExtraInfo);
    CopyPadded(rec.lines, numLineExtraInfo, lineExtraInfo, numLineExtraInfo);
}

void CTgtImg::LoadFromDUZRecord(const CPingExtRecordDUZType4& rec) {
    // Every header type except the non-imager kind, with or without gain, counts as an imager,
    // unknown types included.
    extNotImager = rec.IsImagerType() ? 0 : 1;
    extWord0 = rec.extWord0;
    rangeCompression = rec.rangeCompression;
    gainType = rec.gainType;
    extWord1 = rec.extWord1;
    gainPercent = rec.gainPercent;
    extByte0 = rec.extByte0;
    extByte1 = rec.extByte1;
    extFloat0 = rec.extFloat0;
    extByte2 = rec.extByte2;
    sonarSubType = rec.sonarSubType;
    extFlag0 = rec.extFlag0;
    extFlag1 = rec.extFlag1;
    const std::uint32_t n = rec.lines != nullptr ? rec.lineCount : 0;
    AllocateExtraLineInfo(n, 1);
    // A record without line entries is accepted for any number of range lines.
    if (n == 0) {
        return;
    }
    // numRangeLines comes from the type 3 record, so that one must be loaded first. With 500 range
    // lines and 480 entries the load fails; the entries are reset to defaults before the throw,
    // while the header fields above have already been replaced.
    if (n != numRangeLines) {
        std::fill(lineExtraInfo, lineExtraInfo + n, CPingLineExtraInfo());
        ThrowRecordError("Number of extra elements doesn't match number of ranges.", __LINE__,
                         BOOST_CURRENT_FUNCTION);
    }
    std::copy(rec.lines, rec.lines + n, lineExtraInfo);
}

// ---- Type 5: acoustic zoom ----

void CAcousticZoom::SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const {
    rec.zoomIndex = zoomIndex;
    rec.zoomActive = zoomActive;
    rec.zoomValue0 = zoomValue0;
    rec.zoomValue1 = zoomValue1;
    rec.zoomRangeCompression = zoomRangeCompression;
    rec.zoomWord = zoomWord;
    rec.zoomValue2 = zoomValue2;
}

void CAcousticZoom::LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec) {
    zoomIndex = rec.zoomIndex;
    zoomActive = rec.zoomActive;
    zoomValue0 = rec.zoomValue0;
    zoomValue1 = rec.zoomValue1;
    zoomRangeCompression = rec.zoomRangeCompression;
    zoomWord = rec.zoomWord;
    zoomValue2 = rec.zoomValue2;
}

void CPing::SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const {
    rec.chirpEnabled = chirpEnabled;
    zoom.SaveToDUZRecord(rec);
}

void CPing::LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec) {
    chirpEnabled = rec.chirpEnabled != 0 ? 1 : 0;
    zoom.LoadFromDUZRecord(rec);
}

// CTgtRec adds nothing to this record type; the forwarder is needed because its overloads for
// types 2 and 3 hide the one in CPing.
void CTgtRec::SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const {
    CPing::SaveToDUZRecord(rec);
}

void CTgtRec::LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec) {
    CPing::LoadFromDUZRecord(rec);
}

void CTgtImg::SaveToDUZRecord(CAcousticZoomRecordDUZType5& rec) const {
    // The stored body does not contain the sample size, though ZoomSampleCount() multiplies by it,
    // so whoever reads the body must set it in the record beforehand.
    rec.bytesPerSample = bytesPerSample;
    rec.numZoomLines = numZoomLines;
    rec.zoomStartBeam = zoomStartBeam;
    rec.zoomEndBeam = zoomEndBeam;
    rec.zoomStartLine = zoomStartLine;
    rec.zoomEndLine = zoomEndLine;
    rec.zoomLineWidth = zoomLineWidth;
    // Needs the sample size and both zoom dimensions set above. With zoomActive at 0 the body ends
    // after the flags, and neither window nor samples are written.
    const std::uint64_t z = rec.ZoomSampleCount();
    rec.ResizeZoomSamples(z);
    CopyPadded(rec.zoomSamples, z, zoomData, z);
    CTgtRec::SaveToDUZRecord(rec);
}

void CTgtImg::LoadFromDUZRecord(const CAcousticZoomRecordDUZType5& rec) {
    // Sizes the block from lines and width at the image's own sample size, so the type 3 record
    // must be loaded before this one. A record read without zoom has 0 for both.
    AllocateAZData(rec.numZoomLines, rec.zoomLineWidth);
    zoomStartBeam = rec.zoomStartBeam;
    zoomEndBeam = rec.zoomEndBeam;
    zoomStartLine = rec.zoomStartLine;
    zoomEndLine = rec.zoomEndLine;
    // Never copy more than the record holds: it was read at the sample size its reader gave it.
    CopyPadded(zoomData, std::uint64_t{numZoomLines} * zoomLineWidth * bytesPerSample,
               rec.zoomSamples, rec.zoomSampleBlockSize);
    CTgtRec::LoadFromDUZRecord(rec);
}

// ---- Size estimate ----

unsigned int CTgtImg::sizeOnDisk() const {
    // Samples count at their uncompressed size, so no coding is run for the estimate.
    const unsigned int sampleBytes = numRangeLines * lineWidth * bytesPerSample;
    const unsigned int zoomBytes = numZoomLines * zoomLineWidth * bytesPerSample;
    // For 2 targets, 1000 lines of 512 one-byte columns and no active zoom: 64 + (176 + 4096 +
    // 512000) + 20 + (80 + 4000) + 10 + 11 + 10 = 520467. Line entries are counted from
    // numRangeLines, not from the entries held, and zoomBytes matters only while zoom is active.
    return CTargetRecordDUZType2::sizeOnDisk(Size()) +
           CTargetImageRecordDUZType3::sizeOnDisk(lineWidth, sampleBytes) + 20u +
           CPingExtRecordDUZType4::sizeOnDisk(numRangeLines) + 10u +
           CAcousticZoomRecordDUZType5::sizeOnDisk(zoom.zoomActive != 0, zoomBytes) + 10u;
}
