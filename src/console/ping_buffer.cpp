/*
 * Keeps the reception state of one ping and its optional zoom image, and decides when both are
 * done. UpdateState records progress, getAcousticZoom makes the zoom buffer on first demand, and
 * hasPingCompleted combines the states. A zoom buffer is itself a PingBuffer, owned by the main
 * one.
 */
#include "console/ping_buffer.h"

#include <cstring>

namespace console {

namespace {

// Marks an empty slot or head so that a stored packet is told from an untouched one.
void MarkEmpty(CKavPacketHeader& common, uint8_t tag) {
    common.tag = tag;
    common.byte1 = 1;
    common.kind = 1;
}

}  // namespace

PingBuffer::PingBuffer() {
    std::memset(&head, 0, sizeof(head));
    MarkEmpty(head.common, 0x41);
    head.pingNumber = 255;
    std::memset(lines, 0, sizeof(lines));
    for (CKavPingLineInt& line : lines) {
        MarkEmpty(line.common, 0x42);
        line.pingId = 255;
    }
    std::memset(&zoomHead, 0, sizeof(zoomHead));
    MarkEmpty(zoomHead.common, 0xD5);
}

PingBuffer::~PingBuffer() {
    for (PingBuffer* zoom : zoomBuffers) {
        delete zoom;
    }
    zoomBuffers.clear();
}

void PingBuffer::UpdateState(PingImage image, MsgStates newState, unsigned char index) {
    state = newState;
    if (image == eMainImage) {
        for (PingBuffer* zoom : zoomBuffers) {
            // Clears what an earlier zoom image left, so that it cannot hold back
            // hasPingCompleted; a zoom request must therefore be set after the main state.
            zoom->state = ePingIdle;
        }
    } else if (image == eZoomImage || image == eMainAndZoomImage) {
        if (index < zoomBuffers.size()) {
            zoomBuffers[index]->state = newState;
        }
    }
}

PingBuffer* PingBuffer::getAcousticZoom(unsigned int index, bool create) {
    if (index != 0) {
        return nullptr;
    }
    if (!zoomBuffers.empty()) {
        return zoomBuffers.front();
    }
    if (!create) {
        return nullptr;
    }
    // Reserving first means push_back cannot throw once the buffer exists, which would leak it.
    zoomBuffers.reserve(1);
    PingBuffer* zoom = new PingBuffer();
    zoomBuffers.push_back(zoom);
    return zoom;
}

bool PingBuffer::hasPingCompleted() {
    if (state != ePingTailReceived) {
        return false;
    }
    for (PingBuffer* zoom : zoomBuffers) {
        switch (zoom->state) {
            case ePingRequested:
            case ePingHeadReceived:
                return false;
            case ePingTailReceived:
                zoom->state = ePingIdle;
                break;
            // Idle zoom buffers, and those already receiving lines, do not delay the ping.
            default:
                break;
        }
    }
    return true;
}

void PingBuffer::ResetPacketCounters() {
    headsReceived = 0;
    linesReceived = 0;
    tailsReceived = 0;
}

}  // namespace console
