// File header, record header, end marker, texts and key/values of DUZ files.
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "DUZLogDataTypes/ecdlogmisc.h"
#include "duz_test_streams.h"

using namespace duztest;

namespace {

// Units run from 0x0100 to 0x70FF, so none is zero and none is a surrogate, and both bytes of a
// unit matter in the byte comparison.
CMFC_CString TextOf(std::size_t units) {
    std::vector<char16_t> text(units);
    for (std::size_t i = 0; i < units; ++i) {
        text[i] = static_cast<char16_t>(0x0100 + i % 0x7000);  // not a narrow text
    }
    CMFC_CString s;
    s.Assign(text.data(), text.size());
    return s;
}

// Takes the text by value because serialize needs a modifiable object, which lets callers pass
// const texts and temporaries.
Bytes StringBytes(CMFC_CString s) {
    return WriteBytes([&](auto& ar) { s.serialize(ar, 0); });
}

}  // namespace

TEST(DuzTextTest, LengthPrefixesAndRoundTrip) {
    struct Case {
        std::size_t units;
        Bytes prefix;  // marker and length
    };
    // The lengths sit on the edges of the three prefix forms. Up to 254 units the length is one
    // byte; from 255 it is FF and a little-endian 16-bit word; from 65534 it is FF FF FF and a
    // 32-bit word. So 255 is written FF FF 00, and 65534 as FF FF FF FE FF 00 00.
    const Case cases[] = {
        {0, {0xFF, 0xFE, 0xFF, 0x00}},
        {1, {0xFF, 0xFE, 0xFF, 0x01}},
        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {65533, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const CMFC_CString text = TextOf(c.units);
        const Bytes bytes = StringBytes(text);
        ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.units);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix);
        EXPECT_EQ(0, std::memcmp(bytes.data() + c.prefix.size(), text.c_str(), 2 * c.units));

        // Reading starts from a non-empty text, so leftovers of the old content would show up in
        // the comparison.
        CMFC_CString back("previous text");
        EXPECT_EQ(ReadBytes(bytes, [&](auto& ar) { back.serialize(ar, 0); }), bytes.size());
        EXPECT_TRUE(back == text);
        // The unit after the last one must be a terminating zero, since c_str() is used as a
        // terminated text.
        EXPECT_EQ(back.c_str()[c.units], 0);
    }
}

TEST(DuzTextTest, NarrowTextsAndComparison) {
    const CMFC_CString main("Main Data");
    EXPECT_EQ(StringBytes(main), (Bytes{0xFF, 0xFE, 0xFF, 0x09, 'M', 0,   'a', 0,   'i', 0,   'n',
                                        0,    ' ',  0,    'D',  0,   'a', 0,   't', 0,   'a', 0}));
    EXPECT_TRUE(main == "Main Data");
    EXPECT_FALSE(main == "Main Dat");
    EXPECT_FALSE(main == CMFC_CString("Main Datb"));
    EXPECT_EQ(CMFC_CString("\x80\xFF").c_str()[0], 0xFF80);  // sign-extended
    EXPECT_EQ(CMFC_CString("\x80\xFF").c_str()[1], 0xFFFF);

    CMFC_CString copy(main);
    CMFC_CString assigned;
    assigned = copy;
    copy = "other";
    assigned = assigned;  // self-assignment keeps the text
    EXPECT_TRUE(assigned == main);
    // Distinct addresses show that assignment copies the units, which is why changing copy above
    // left assigned alone.
    EXPECT_NE(assigned.c_str(), main.c_str());
}

TEST(DuzTextTest, ReaderAcceptsTheUnwrittenLengthFFFE) {
    // 65534 fits the 16-bit form as FFFE, but the writer switches to 32 bits at that length. The
    // reader still has to take the short form as an ordinary length. Each unit is two bytes, hence
    // 2 * 65534 bytes of text.
    Bytes bytes = Cat({{0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF}, Repeat('x', 2 * 65534)});
    CMFC_CString back;
    EXPECT_EQ(ReadBytes(bytes, [&](auto& ar) { back.serialize(ar, 0); }), bytes.size());
    EXPECT_EQ(back.GetLength(), 65534u);
}

// Damaged texts: the error, where the reader stopped, and an unchanged text.
TEST(DuzTextTest, DamagedTextsRaiseAndLeaveTheTextUnchanged) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;  // "" for the archive's input stream error
        std::size_t consumed;
    };
    // The consumed column is the position just after the last byte the reader needed to detect the
    // damage: the wrong marker byte, or the end of the length field. For 2^32 - 1 units the byte
    // size is nearly 2^33, so a size computed in 32 bits would wrap.
    const Case cases[] = {
        {"first marker", {0xFE, 0xFE, 0xFF, 0x00}, "Not unicode", 1},
        {"second marker", {0xFF, 0xFF, 0xFF, 0x00}, "Not unicode", 2},
        {"third marker", {0xFF, 0xFE, 0xFE, 0x00}, "Not unicode", 3},
        {"length past the end", {0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0}, "Damaged record", 4},
        {"u16 length past the end",
         {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 0, 0},
         "Damaged record",
         6},
        {"u32 length 2^32 - 1",
         {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0},
         "Damaged record",
         10},
        {"cut in the length", {0xFF, 0xFE, 0xFF, 0xFF, 0x00}, "", 5},
        {"empty stream", {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMFC_CString text("kept");
        std::string what;
        const std::size_t consumed = ReadBytesUntilThrow(
            c.bytes, [&](auto& ar) { text.serialize(ar, 0); }, &what);
        // When the stream ends within the prefix, the error comes from the archive itself, so its
        // wording is left to the helper instead of being compared here.
        if (c.error.empty()) {
            EXPECT_TRUE(IsInputStreamError(what)) << what;
        } else {
            // rfind with position 0 tests for a prefix, which leaves room for details after the
            // fixed part of the message.
            EXPECT_EQ(what.rfind(c.error, 0), 0u) << what;
        }
        // The reported offset is where the text units would begin, after the whole prefix: 4, 6 or
        // 10 for the three length forms.
        if (c.error == "Damaged record") {
            EXPECT_NE(what.find("stream offset " + std::to_string(c.consumed)), std::string::npos)
                << what;
        }
        // An upper bound for all cases; the exact stopping point is demanded just for marker
        // errors, which are raised byte by byte.
        EXPECT_LE(consumed, c.consumed);
        if (c.error == "Not unicode") {
            EXPECT_EQ(consumed, c.consumed);
        }
        // A failed read must not leave a half-filled or emptied text behind.
        EXPECT_TRUE(text == "kept");
    }
}

TEST(DuzFramingTest, ErrorsCarryTheSourceFileAndFunction) {
    CMFC_CString text;
    try {
        // A single 00 fails at the first marker byte, the shortest way to an error raised by the
        // text reader.
        ReadBytes({0x00}, [&](auto& ar) { text.serialize(ar, 0); });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The stored value is itself a const char*, so the lookup returns a pointer to that
        // pointer. It is null if the exception was raised without Boost's throw information, hence
        // the assertion before the dereference.
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        ASSERT_NE(file, nullptr);
        EXPECT_NE(std::string(*file).find("trunk/src/DUZLogDataTypes/ecdlogmisc"),
                  std::string::npos);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    }
}

TEST(DuzFramingTest, FileHeaderAndEmptyFile) {
    // Four 0F bytes, then the text "Main Data" in its usual form: a 4-byte prefix with length 9
    // and 18 bytes of units, 26 bytes in total.
    const Bytes header{0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0xFE, 0xFF, 0x09, 0x4D,
                       0x00, 0x61, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x20, 0x00,
                       0x44, 0x00, 0x61, 0x00, 0x74, 0x00, 0x61, 0x00};
    CLogFileHeader fh;
    EXPECT_EQ(WriteBytes([&](auto& ar) { fh.serialize(ar, 0); }), header);
    // The end marker adds two bytes directly after the header, so a file without records is 26 + 2
    // = 28 bytes.
    const Bytes closedEmpty = WriteBytes([&](auto& ar) {
        fh.serialize(ar, 0);
        DuzWriteEndMarker(ar);
    });
    EXPECT_EQ(closedEmpty, Cat({header, {0xDE, 0xDE}}));
    EXPECT_EQ(closedEmpty.size(), 28u);

    EXPECT_EQ(ReadBytes(header, [&](auto& ar) { fh.serialize(ar, 0); }), 26u);
    // Any file kind text is accepted.
    const Bytes otherKind = Cat({{0x0F, 0x0F, 0x0F, 0x0F}, StringBytes("Other")});
    EXPECT_EQ(ReadBytes(otherKind, [&](auto& ar) { fh.serialize(ar, 0); }), otherKind.size());

    // The four bytes are checked as two 16-bit words. Damage in byte 0 or 1 stops the reader after
    // 2 bytes, damage in byte 2 or 3 after 4.
    for (std::size_t wrong : {0, 1, 2, 3}) {
        Bytes bad = header;
        bad[wrong] = 0x0E;
        std::string what;
        const std::size_t consumed = ReadBytesUntilThrow(
            bad, [&](auto& ar) { fh.serialize(ar, 0); }, &what);
        EXPECT_EQ(what, "File header version is incorrect");
        EXPECT_EQ(consumed, wrong < 2 ? 2u : 4u);
    }
}

TEST(DuzFramingTest, RecordHeaders) {
    struct Case {
        CRecordHeader::ERecordType type;
        Bytes bytes;
    };
    // Each header is two little-endian words, the type and a version word tied to it. The version
    // falls by 0x1010 per type, from 0xEFEF for 1 to 0xAFAF for 5, so a new type needs its own
    // pair here.
    const Case good[] = {
        {CRecordHeader::eSensorRecord, {0x01, 0x00, 0xEF, 0xEF}},
        {CRecordHeader::eTargetRecord, {0x02, 0x00, 0xDF, 0xDF}},
        {CRecordHeader::eTargetImageRecord, {0x03, 0x00, 0xCF, 0xCF}},
        {CRecordHeader::ePingExtRecord, {0x04, 0x00, 0xBF, 0xBF}},
        {CRecordHeader::eAcousticZoomRecord, {0x05, 0x00, 0xAF, 0xAF}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.type);
        CRecordHeader h(c.type);
        EXPECT_EQ(WriteBytes([&](auto& ar) { h.serialize(ar, 0); }), c.bytes);
        CRecordHeader back;
        EXPECT_EQ(ReadBytes(c.bytes, [&](auto& ar) { back.serialize(ar, 0); }), 4u);
        EXPECT_EQ(back.GetRecordType(), c.type);
        EXPECT_EQ(back.version, h.version);
    }

    CRecordHeader none;
    EXPECT_EQ(none.GetRecordType(), 0u);
    EXPECT_EQ(none.version, 0u);

    const Bytes bad[] = {
        {0x03, 0x00, 0xDF, 0xDF},  // a version word of another type
        {0x00, 0x00, 0x00, 0x00},
        {0x06, 0x00, 0x00, 0x00},
        {0x03, 0x01, 0xCF, 0xCF},  // type 0x0103
    };
    for (const Bytes& b : bad) {
        CRecordHeader h;
        std::string what;
        // Both words are consumed before the pair is judged, so a mismatch is reported after 4
        // bytes even when the type alone is unknown.
        EXPECT_EQ(ReadBytesUntilThrow(
                      b, [&](auto& ar) { h.serialize(ar, 0); }, &what),
                  4u);
        EXPECT_EQ(what, "Record header type and version don't match");
    }

    // Writing an unknown type puts the four bytes into the stream, then raises.
    for (std::uint32_t type : {0u, 6u}) {
        // The cast produces type values without a version word of their own; the constructor
        // accepts them and sets version 0, and the error appears on serializing.
        CRecordHeader h(static_cast<CRecordHeader::ERecordType>(type));
        EXPECT_EQ(h.version, 0u);
        std::stringstream ss;
        // The archive is built by hand so that the stream can still be inspected after the
        // exception. With no_header it adds no preamble, and the size is that of the record header
        // alone.
        boost::archive::binary_oarchive ar(ss, boost::archive::no_header);
        EXPECT_THROW(h.serialize(ar, 0), std::runtime_error);
        EXPECT_EQ(ss.str().size(), 4u);
    }
}

TEST(DuzFramingTest, KeyValueIsTextThenEightBytes) {
    CKeyValue kv;
    // A default object has an empty key and the value 0.0, giving 4 prefix bytes and 8 zero bytes.
    EXPECT_EQ(WriteBytes([&](auto& ar) { kv.serialize(ar, 0); }),
              (Bytes{0xFF, 0xFE, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    kv.key = "k";
    kv.value = -2.5;
    const Bytes bytes = WriteBytes([&](auto& ar) { kv.serialize(ar, 0); });
    EXPECT_EQ(bytes, Cat({{0xFF, 0xFE, 0xFF, 0x01, 'k', 0}, Le(-2.5)}));
    CKeyValue back;
    ReadBytes(bytes, [&](auto& ar) { back.serialize(ar, 0); });
    EXPECT_TRUE(back.key == "k");
    EXPECT_EQ(back.value, -2.5);
}

TEST(DuzFramingTest, BoundsSeeTheRestOfTheStream) {
    const Bytes bytes = Repeat(0, 10);
    ReadBytes(bytes, [&](auto& ar) {
        std::uint16_t w;
        DuzRead(ar, w);
        // Created after a 2-byte read, the bounds count from the start of the stream: offset 2 and
        // 8 of the 10 bytes left.
        CDuzInputBounds bounds(ar);
        EXPECT_EQ(bounds.Offset(), 2);
        EXPECT_EQ(bounds.BytesLeft(), 8u);
        // The count is multiplied by the element size: 4 * 2 = 8 uses up exactly what is left and
        // passes, while 9 single bytes are one too many.
        EXPECT_NO_THROW(bounds.Require("eight", 4, 2));
        EXPECT_THROW(bounds.Require("nine", 9), std::runtime_error);
        // 2^62 * 8 is 2^65, which wraps to 0 in 64 bits and would seem to fit if the product were
        // simply compared with the bytes left.
        EXPECT_THROW(bounds.Require("wrapping", 1ull << 62, 8), std::runtime_error);
        DuzRead(ar, w);  // the read position is unchanged by the bounds
        // The same object follows the stream: after another 2-byte read it reports 6, so the
        // remainder is not frozen at construction.
        EXPECT_EQ(bounds.BytesLeft(), 6u);
    });
}
