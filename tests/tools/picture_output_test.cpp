// Pictures on their way out: the label font's characters, the PNG bytes (read back with the
// PNG library) and files that are created, never replaced.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovx4/indexed_png.h"
#include "ovx4/label_font.h"
#include "ovx4/picture_file.h"

namespace fs = boost::filesystem;

namespace ovx4tool {
namespace {

// Checks three steps a picture passes through: label text to glyphs, an indexed picture to PNG
// bytes, and bytes to a file on disk. The tests are independent and share no fixture. The PNG test
// decodes the encoder's output with libpng, so the encoder is not judged by its own reading. The
// file test builds a folder of names already in use and checks both the result reported for each
// name and what is on disk afterwards.
TEST(LabelCharacters, DecodesUtf8AndKeepsBrokenBytes) {
    struct Case {
        const char* text;
        std::vector<uint32_t> characters;
    };
    // A valid sequence gives one code point: C2 B0 is (0x02 << 6) | 0x30 = 0xB0. A byte that fits
    // no sequence comes through as its own value. The literal "\xC2" "A" is split because A is a
    // hex digit and would otherwise be read into the escape.
    const Case cases[] = {
        {"-60\xC2\xB0", {'-', '6', '0', 0xB0}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"a\xC2", {'a', 0xC2}},  // cut off after the lead byte
        {"\xB0x", {0xB0, 'x'}},  // a continuation byte on its own
        {"\xC2"
         "A",
         {0xC2, 'A'}},  // lead byte without its continuation
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LabelCharacters(c.text), c.characters) << c.text;
    }
    // Width counts characters, not bytes: five bytes make four characters here. At scale 2, the 2
    // taken off is one unscaled pixel of spacing after the last glyph.
    EXPECT_EQ(LabelWidth("-60\xC2\xB0", 2), 4 * kGlyphAdvance * 2 - 2);
    EXPECT_NE(LabelGlyph(0xB0), nullptr);
    // Small g borrows the capital's glyph, while small m has one of its own.
    EXPECT_EQ(LabelGlyph('g'), LabelGlyph('G'));
    EXPECT_NE(LabelGlyph('m'), LabelGlyph('M'));
}

// Decodes PNG bytes to RGB with the PNG library; false when they are no PNG.
bool DecodePng(const std::string& bytes, int* width, int* height, std::vector<uint8_t>* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return false;
    }
    // The format must be set after the header is read, which fills it in, and before
    // PNG_IMAGE_SIZE, which computes the buffer from it: 37 x 23 pixels at 3 bytes make 2553.
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows, which the caller's pixel arithmetic relies on. Width
    // and height are stored on success alone.
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

TEST(EncodeIndexedPng, ReadsBackAsTheSameColours) {
    // Red equals the index, so no two entries share a colour and a wrong index cannot pass
    // unnoticed. Entry 100 is (100, 155, 188), as 700 wraps to 188.
    Palette palette{};
    for (int i = 0; i < 256; ++i) {
        palette[i] = Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(i * 7)};
    }
    for (int level : {1, 6, 12}) {
        IndexedPicture pic(37, 23, 3, palette);
        for (int y = 0; y < pic.Height(); ++y) {
            for (int x = 0; x < pic.Width(); ++x) {
                pic.Set(x, y, static_cast<uint8_t>((x * 13 + y * 101 + (x * y) % 7) & 0xFF));
            }
        }
        pic.Fill(5, 5, 20, 10, 200);  // a run that compresses
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(DecodePng(EncodeIndexedPng(pic, level), &w, &h, &rgb)) << level;
        ASSERT_EQ(w, pic.Width());
        ASSERT_EQ(h, pic.Height());
        // Mismatches are counted and checked once per level, so a broken encoder gives one failure
        // instead of up to 851.
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Rgb c = pic.ColourAt(x, y);
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                wrong += p[0] != c.r || p[1] != c.g || p[2] != c.b;
            }
        }
        EXPECT_EQ(wrong, 0) << level;
    }
}

// A file that cannot be opened reads as an empty string, so comparing it with expected content
// fails the test without throwing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(NewFilesFolder, CreatesFilesButNeverReplacesOrFollowsALink) {
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("ovx4-newfiles-%%%%%%%%");
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(dir / "out");
    fs::create_directories(elsewhere);
    std::ofstream(dir / "out" / "taken.png") << "old";
    std::ofstream(elsewhere / "target.png") << "precious";
    // One link leads to an existing file, the other to a name that does not exist. Following the
    // first would overwrite target.png; following the second would create nothing.png outside the
    // opened folder.
    fs::create_symlink(elsewhere / "target.png", dir / "out" / "link.png");
    fs::create_symlink(elsewhere / "nothing.png", dir / "out" / "dangling.png");
    fs::create_directories(dir / "out" / "folder.png");

    NewFilesFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Open((dir / "out").string(), &error)) << error;
    struct Case {
        const char* name;
        NewFilesFolder::Result result;
    };
    // The order matters: the second new.png is taken because the first was written. The folder sub
    // was never made, so that name is a failure, not a taken name.
    const Case cases[] = {
        {"new.png", NewFilesFolder::Result::kWritten},
        {"new.png", NewFilesFolder::Result::kTaken},  // now taken by the first
        {"taken.png", NewFilesFolder::Result::kTaken},
        {"link.png", NewFilesFolder::Result::kTaken},
        {"dangling.png", NewFilesFolder::Result::kTaken},
        {"folder.png", NewFilesFolder::Result::kTaken},
        {"sub/new.png", NewFilesFolder::Result::kFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folder.Create(c.name, "PICTURE", &error), c.result) << c.name;
    }
    EXPECT_EQ(ReadAll(dir / "out" / "new.png"), "PICTURE");
    EXPECT_EQ(ReadAll(dir / "out" / "taken.png"), "old");
    EXPECT_EQ(ReadAll(elsewhere / "target.png"), "precious");
    EXPECT_FALSE(fs::exists(elsewhere / "nothing.png"));

    // Open does not make a missing folder; it fails with a message that names it.
    NewFilesFolder missing;
    EXPECT_FALSE(missing.Open((dir / "missing").string(), &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
