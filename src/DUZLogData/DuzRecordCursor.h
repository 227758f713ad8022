// The one reader of DUZ framing: walks the records of a file in order, yielding each whole record
// with its type and byte offsets, and crosses damaged stretches instead of stopping at them.
//
// A record is whole when its header, its body and its end marker DE DE were all read. When the
// record at some offset is not, the cursor reports the damage (where, why, and where reading
// resumed) to its reporter and resynchronises: it resumes at the first later offset where a whole
// record starts that is followed by another record header, by the closing end marker or by the
// end of the file. Each candidate offset is first measured from its counts alone (a few small
// reads, see DuzRecordExtent.h) and parsed only when that measure holds, so that crossing a
// damaged stretch costs about as much as reading it, whatever lengths its bytes claim.
//
// Ownership and lifetime: the cursor owns its file (opened in the constructor, closed by the
// destructor) and the record bodies it reads into; what Next yields refers into them and stays
// valid until the next call of Next. The reporter is not owned and must outlive the cursor.
// Thread-safety: none; one thread uses one cursor. The length of the file is taken when it is
// opened: a file still being written is read up to that length and ends as kGrowing.
#ifndef OVX4_DUZLOGDATA_DUZRECORDCURSOR_H
#define OVX4_DUZLOGDATA_DUZRECORDCURSOR_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

class CDuzReadBuffer;

class DuzRecordCursor {
  public:
    // One whole record: its header is at `offset`, its end marker ends before `end`.
    struct Record {
        CRecordHeader::ERecordType type = CRecordHeader::ERecordType(0);
        std::int64_t offset = 0;
        std::int64_t end = 0;
    };

    // A stretch that holds no whole record.
    struct Damage {
        std::int64_t offset = 0;      // where reading failed: the start of the bad record
        std::int64_t resumedAt = -1;  // where whole records continue; -1 when they never do
        std::string reason;           // what was wrong, naming the byte offset
        bool ranOutOfData = false;    // the record was cut short by the end of the file
        // The record type its header bytes name, by the type word or, when that is damaged, by
        // the version word; 0 when neither names one.
        std::uint32_t claimedType = 0;
    };

    // Told of every damaged stretch, in file order, on the thread that calls Next.
    class Reporter {
      public:
        virtual ~Reporter() = default;
        virtual void OnDamage(const Damage& damage) = 0;
    };

    // How the walk ended (kReading until Next has returned false).
    enum class End {
        kReading,
        kClean,            // the closing end marker follows the last record
        kNoClosingMarker,  // the last record is whole, but the file was not closed
        kCutOff,           // a record is cut short by the end of the file
        kTrailingGarbage,  // bytes after the last record are no record and no end marker
        kGrowing,          // the file grew while it was read: read up to its length at opening
    };

    // Whether image samples are decoded or stepped over (the same checks apply either way).
    enum class Samples { kDecode, kSkip };

    // The work a walk has done, for checking that resynchronising stays linear and that a walk
    // reads the file once, in large reads.
    struct Work {
        std::uint64_t candidates = 0;  // offsets whose four bytes looked like a record header
        std::uint64_t measured = 0;    // candidates whose counts described a whole record
        std::uint64_t parsed = 0;      // candidates parsed in full
        std::uint64_t bytesRead = 0;   // bytes delivered by the disk
        std::uint64_t reads = 0;       // read calls that delivered them
    };

    // The file cannot be opened (or is no regular file): not a question of its contents.
    class OpenError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    // Opens `path` and reads its file header. Raises OpenError "cannot open <path>: <reason>"
    // (the system's text, or "Not a regular file (a FIFO)" and the like) without ever blocking,
    // and the framing errors for a header that is not a DUZ file header ("File header
    // version is incorrect", "Not unicode", or a file shorter than its header).
    DuzRecordCursor(const std::string& path, Reporter* reporter, Samples samples);
    ~DuzRecordCursor();
    DuzRecordCursor(const DuzRecordCursor&) = delete;
    DuzRecordCursor& operator=(const DuzRecordCursor&) = delete;

    // Replaces the reporter (not owned; may be null).
    void SetReporter(Reporter* next) { reporter = next; }

    // The next whole record; false once the walk has ended (see GetEnd). Never throws for what
    // the file holds; raises only when reading the disk itself fails.
    bool Next(Record& record);

    End GetEnd() const { return end; }
    // Length of the file when it was opened.
    std::int64_t FileSize() const;
    // Offset of the first record (just after the file header).
    std::int64_t FirstRecordOffset() const { return firstRecord; }
    // End of the last whole record (FirstRecordOffset() before any).
    std::int64_t LastRecordEnd() const { return lastRecordEnd; }
    const Work& GetWork() const;

    // The body of the record Next yielded last, valid until the next call of Next.
    // Copies a sonar record (types 2 to 5) into `image`; nothing for a sensor record.
    void LoadInto(CTgtImg& image) const;
    // The same, but an image record's samples are left out (CTgtImg::LoadFieldsFromDUZRecord):
    // for a walk that steps over the samples and wants the fields only, the image's sample block
    // is not filled with the zeros that a record without samples would otherwise give it.
    void LoadFieldsInto(CTgtImg& image) const;
    const CTargetImageRecordDUZType3& ImageRecord() const { return imageRecord; }
    // The sensor of a sensor record, owned by the cursor; null after a sonar record.
    const CSensorInfo* Sensor() const { return sensor.get(); }

    // Raw bytes of the file, for checks of stored bytes; false when the file holds fewer.
    bool ReadBytes(std::int64_t offset, void* out, std::size_t count) const;

  private:
    // Reads the record at `at` into the bodies. False with `damage` filled in when it is not whole.
    bool readRecord(std::int64_t at, Record& record, Damage& damage);
    void readBody(CRecordHeader::ERecordType type, std::int64_t at, Damage& damage, bool& whole);
    // The first offset from `from` at which a whole record starts that something well-formed
    // follows, with that record read into `record`; -1 when there is none.
    std::int64_t resynchronise(std::int64_t from, Record& record);
    bool followedByFraming(std::int64_t end) const;
    bool closingMarkerAt(std::int64_t at) const;
    // Ends the walk as `how`, or as kGrowing when the file has grown since it was opened.
    void finish(End how);
    std::int64_t streamPosition() const;

    std::unique_ptr<CDuzReadBuffer> file;
    std::unique_ptr<boost::archive::binary_iarchive> archive;  // over *file
    Reporter* reporter;                                        // not owned; may be null
    Samples samples;
    End end = End::kReading;
    std::int64_t position = 0;  // where the next record is read
    std::int64_t firstRecord = 0;
    std::int64_t lastRecordEnd = 0;
    unsigned int imageBytesPerSample = 1;  // of the last image record: sizes the zoom samples
    mutable Work work;
    // Record bodies, reused from record to record so that their blocks are kept.
    CTargetRecordDUZType2 targetRecord;
    CTargetImageRecordDUZType3 imageRecord;
    CPingExtRecordDUZType4 extensionRecord;
    CAcousticZoomRecordDUZType5 zoomRecord;
    std::unique_ptr<CSensorInfo> sensor;
    CRecordHeader::ERecordType lastType = CRecordHeader::ERecordType(0);
};

#endif  // OVX4_DUZLOGDATA_DUZRECORDCURSOR_H
