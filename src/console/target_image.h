// Image formation: turns one completed ping buffer into the device's target image, with the
// acoustic zoom image when the comms library reports zoom as active.
#ifndef OVX4_CONSOLE_TARGET_IMAGE_H_
#define OVX4_CONSOLE_TARGET_IMAGE_H_

#include <cstdint>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "console/ping_buffer.h"

namespace console {

// Image filters over successive images of one sonar.
enum FILTER_TYPE {
    eNoFilter = 0,
    eAverageFilter = 1,      // exponential average with the previous result
    ePersistenceFilter = 2,  // decaying peak hold
};

// Weight of the previous result for each filter level (0 to 6).
extern const double AverageFilter[7];
extern const double PersistenceFilter[7];

// How many range lines of the main image one build found: the image's rows, the rows filled by
// a line of that very ping (every other row is zero), and the lines the head itself reported
// lost for the ping, in rows (its count divided by the range compression).
struct ImageLineCounts {
    uint32_t expected = 0;
    uint32_t arrived = 0;
    uint32_t reportedMissing = 0;
};

// The image builder of one device. Keeps nothing between pings that the image does not hold,
// except the previous result of ApplyFilter and the line counts of the last build.
//
// Thread-safety: none; the device calls it on the sequencer thread only, on a buffer handed
// over through its queue.
class TargetImage {
  public:
    TargetImage();
    virtual ~TargetImage();
    TargetImage(const TargetImage&) = delete;
    TargetImage& operator=(const TargetImage&) = delete;

    // Builds `image` from `buffer` and then releases the buffer to the reassembly buffer
    // (PingBuffer::Release), also when it throws: afterwards the buffer may be refilled at any
    // moment, so only its atomic packet counters may still be touched. Returns false, leaving
    // the image unchanged, only when buffer is null.
    //
    // Every row of the image (and of the zoom image) holds samples of this ping or zeros: a
    // row whose line did not arrive for this ping, or arrived in a mode that carries no image
    // samples, is cleared, with its line information. LastLineCounts() then tells how many
    // lines arrived.
    //
    // A head whose window is not valid (its end before its start, or more lines than a ping
    // buffer holds) gives an image without a data block; a zoom window that is not valid (end
    // before start, more lines or beams than a buffer holds) gives no zoom image. Every other
    // field is built as usual. Allocates only when the image's geometry changes.
    bool ProcessPingBuffer(CTgtImg& image, PingBuffer* buffer);

    // The steps of ProcessPingBuffer.
    // Ping parameters, window, bearing table and (unless the head's flags forbid it) the data
    // block and line information.
    void ProcessPingHead(CTgtImg& image, PingBuffer* buffer);
    // Aperture and bearing table (sign inverted); a beam count of 0 keeps the table.
    void GetBearingTable(CTgtImg& image, const PingBuffer* buffer);
    // Copies one stored range line into its row (modes 0 and 3) and its line information.
    // Lines of another sonar and rows outside the image are left alone.
    void ProcessPingLineInt(CTgtImg* image, CKavPingLineInt* line);
    // Zoom parameters, window and zoom block.
    void ProcessAZPingHead(CTgtImg& image, PingBuffer* zoomBuffer);
    // Copies one stored zoom line (mode 0 only) into its zoom row.
    void ProcessAZPingLineInt(CTgtImg* image, CKavPingLineInt* line);

    // The line counts of the last ProcessPingBuffer (all zero before the first).
    const ImageLineCounts& LastLineCounts() const { return lineCounts_; }

    // Whether the comms library's zoom configuration of the sonar is enabled.
    bool IsAcousticZoomActive(unsigned short sonarId);

    // Gain type and sonar sub type from the head's type code.
    void SetGainType(CTgtImg& image, int sonarType);
    void SetSonarSubType(CTgtImg& image, int sonarType);

    // Filters the image's samples against the previous result of the same filter (kept here):
    // eAverageFilter blends s * (1 - k) + previous * k, ePersistenceFilter keeps
    // max(s, previous * k), with k from the tables for `level`. Other types and levels of 7 or
    // more do nothing. The first image, or one whose size changed, starts the history.
    void ApplyFilter(CTgtImg& image, FILTER_TYPE type, unsigned short level);
    void AccImg(CTgtImg& image, double k);
    void PersistenceImage(CTgtImg& image, double k);

  private:
    // Rows of the main and the zoom image from the buffer's lines of this ping; clears the
    // others. BuildRows also sets lineCounts_.
    void BuildRows(CTgtImg& image, PingBuffer& buffer);
    void BuildZoomRows(CTgtImg& image, PingBuffer& zoom);
    // Row r to zeros: samples and line information; samples only; a zoom row.
    void ClearRow(CTgtImg& image, unsigned int r);
    void ClearSamples(CTgtImg& image, unsigned int r);
    void ClearZoomRow(CTgtImg& image, unsigned int r);

    // Whether previous_ can serve as the history of `image` under `type`; if not, it becomes
    // a copy of the image and false is returned.
    bool TakeHistory(const CTgtImg& image, FILTER_TYPE type);

    std::vector<uint8_t> previous_;  // last filter result
    FILTER_TYPE previousType_ = eNoFilter;
    ImageLineCounts lineCounts_;  // of the last build
};

}  // namespace console

#endif  // OVX4_CONSOLE_TARGET_IMAGE_H_
