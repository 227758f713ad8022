/*
 * Encodes a Raster through libpng into a temporary file and renames it to the wanted path once it
 * is complete. WritePng owns the file and the failure text, and WritePixels owns the libpng
 * structures. A libpng error runs OnPngError, which stores the message and jumps back into
 * WritePixels, where the structures are freed and false is returned.
 */
#include "ovx4/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ovx4tool {

namespace {

// A plain array needs no allocation and no destructor, so it can be filled just before the jump.
// Longer messages are cut to 199 characters.
struct PngFailure {
    char text[200];
};

// libpng reports errors through this hook; longjmp back into WritePixels keeps C++ objects out of
// the jump's way (WritePixels holds none).
void OnPngError(png_structp png, png_const_charp message) {
    PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof(failure->text), "%s", message);
    // libpng requires that an error handler does not return to it, so control must leave by this
    // jump.
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to standard error.
void OnPngWarning(png_structp, png_const_charp) {}

// Plain C-style body so that setjmp/longjmp never skips a destructor.
bool WritePixels(FILE* file, const Raster& picture, PngFailure* failure) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(failure->text, sizeof(failure->text), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure->text, sizeof(failure->text), "out of memory");
        return false;
    }
    // Returns 0 when first passed and nonzero after a jump from OnPngError. It must come before
    // the calls below, which can all fail that way; png and info are set earlier, so their values
    // still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width()),
                 static_cast<png_uint_32>(picture.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.Height(); ++y) {
        png_write_row(png, const_cast<png_bytep>(picture.Row(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, const Raster& picture, std::string* error) {
    const std::string temp = path + ".part";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    PngFailure failure{};
    const bool ok = WritePixels(file, picture, &failure);
    // Closed whether or not the encoding worked. The result counts too, since buffered bytes may
    // reach the disk only now and a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) {
        *error = "cannot write " + path + ": " + (ok ? std::strerror(errno) : failure.text);
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace ovx4tool
