/*
 * Builds a PNG file in memory from a palette picture. The rows are first copied into one buffer
 * with their filter bytes, that buffer is compressed in a single call, and the signature and the
 * chunks are then appended in the order header, palette, data, end. The only state kept between
 * calls is the compressors, which belong to the calling thread.
 */
#include "ovx4/indexed_png.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace ovx4tool {

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor holds about a megabyte of tables: one per thread and level, kept for reuse.
libdeflate_compressor* CompressorFor(int level) {
    // Indexed directly by level, so the 13 slots cover 0 to 12; the caller clamps the level before
    // it gets here. Each thread frees its own compressors when it ends.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressors[13];
    std::unique_ptr<libdeflate_compressor, CompressorDeleter>& slot = compressors[level];
    if (!slot) {
        slot.reset(libdeflate_alloc_compressor(level));
        if (!slot) {
            throw std::bad_alloc();
        }
    }
    return slot.get();
}

// PNG stores its integers most significant byte first: 640 is written as 0, 0, 2, 128.
void PutBigEndian32(std::string& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}

// Length, type, data, and the checksum over type and data.
void PutChunk(std::string& out, const char type[4], const void* data, size_t size) {
    PutBigEndian32(out, static_cast<uint32_t>(size));
    // An offset rather than a pointer, because the appends below may move the string's storage.
    const size_t typeAt = out.size();
    out.append(type, 4);
    if (size != 0) {
        out.append(static_cast<const char*>(data), size);
    }
    // The 4 added to the size is the type name; the length field is left out of the checksum.
    const uint32_t crc = libdeflate_crc32(0, out.data() + typeAt, size + 4);
    PutBigEndian32(out, crc);
}

}  // namespace

std::string EncodeIndexedPng(const IndexedPicture& picture, int level) {
    level = std::clamp(level, 1, 12);
    const size_t w = static_cast<size_t>(picture.Width());
    const size_t h = static_cast<size_t>(picture.Height());

    // Rows as the format stores them: a filter byte (0, none) before each row.
    std::vector<uint8_t> raw((w + 1) * h);
    // Each stored row is one byte longer than the picture's: at width 3, row 1 has its filter byte
    // at 4 and its pixels at 5 to 7.
    for (size_t y = 0; y < h; ++y) {
        raw[y * (w + 1)] = 0;
        std::memcpy(&raw[y * (w + 1) + 1], picture.Row(static_cast<int>(y)), w);
    }
    libdeflate_compressor* compressor = CompressorFor(level);
    // The bound is the largest size the compressed data can take, so the call below has room even
    // for rows that do not shrink.
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(compressor, raw.size()));
    const size_t packedSize =
        libdeflate_zlib_compress(compressor, raw.data(), raw.size(), packed.data(), packed.size());

    std::string out;
    out.reserve(packedSize + 1024);
    out.append("\x89PNG\r\n\x1a\n", 8);
    uint8_t header[13];
    const uint32_t dims[2] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 4; ++k) {
            header[i * 4 + k] = static_cast<uint8_t>(dims[i] >> (24 - 8 * k));
        }
    }
    header[8] = 8;   // bits per index
    header[9] = 3;   // palette colour
    header[10] = 0;  // deflate
    header[11] = 0;  // the standard filters
    header[12] = 0;  // not interlaced
    PutChunk(out, "IHDR", header, sizeof(header));
    // All 256 entries are written, used or not, so any index a pixel can hold has a colour.
    uint8_t colours[256 * 3];
    for (int i = 0; i < 256; ++i) {
        colours[i * 3] = picture.Colours()[i].r;
        colours[i * 3 + 1] = picture.Colours()[i].g;
        colours[i * 3 + 2] = picture.Colours()[i].b;
    }
    PutChunk(out, "PLTE", colours, sizeof(colours));
    PutChunk(out, "IDAT", packed.data(), packedSize);
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace ovx4tool
