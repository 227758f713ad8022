// Sensor records: the factory, the byte layout of every class, round trips and damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "DUZLogDataTypes/ecdlogsensor.h"
#include "duz_test_streams.h"

using namespace duztest;

namespace {

std::unique_ptr<CSensorInfo> Make(std::uint32_t code) {
    return std::unique_ptr<CSensorInfo>(
        CSensorInfo::Create(static_cast<CSensorInfo::ESensorType>(code)));
}

// The body as the file writer produces it: the type byte, then the object's own Serialize.
Bytes Body(CSensorInfo& s) {
    // ASSERT_TRUE needs a function returning void, which this lambda is. A failed Serialize
    // therefore ends only the lambda, and Body still returns the bytes written up to then.
    return WriteBytes([&](boost::archive::binary_oarchive& ar) {
        DuzWrite(ar, static_cast<std::uint8_t>(s.sensorType));
        ASSERT_TRUE(s.Serialize(ar));
    });
}

// Reads a body the way the file reader does. Null when the code has no class.
std::unique_ptr<CSensorInfo> ReadBody(const Bytes& body, bool* ok) {
    std::unique_ptr<CSensorInfo> s;
    *ok = false;
    // The leading byte only picks the class; Serialize then reads on from the base's own type
    // byte. With an unknown code the rest of the body stays unread and ok stays false.
    ReadBytes(body, [&](boost::archive::binary_iarchive& ar) {
        std::uint8_t code = 0;
        DuzRead(ar, code);
        s = Make(code);
        if (s) {
            *ok = s->Serialize(ar);
        }
    });
    return s;
}

// Gives every field of every class a value of its own, so that a round trip shows each one.
void Fill(CSensorInfo& s) {
    s.sensorByte = 0xA1;
    s.sensorText = "gps";
    s.sensorWord = 0xB2C3;
    s.sensorValue = -7.25;
    // A plain CSensorInfo matches none of these casts and keeps just the base values set above.
    if (auto* p = dynamic_cast<CSensorPos*>(&s)) {
        p->vector1 = CV3(1.5, -2.5, 3.5);
        p->vector2 = CV3(4.0, 5.0, -6.0);
        p->value1 = 0x01020304;
        p->value2 = 0xFFFFFFFF;
        p->value3 = 7;
        p->word = 0x0809;
    } else if (auto* g = dynamic_cast<CSensorGyro*>(&s)) {
        g->value1 = 359.5f;
        g->value2 = -0.25f;
    } else if (auto* m = dynamic_cast<CSensorMRU*>(&s)) {
        for (int i = 0; i < 5; ++i) {
            m->values[i] = 0.5f + i;
        }
    } else if (auto* z = dynamic_cast<CSensorZ*>(&s)) {
        z->value1 = 0xCAFEBABE;
        z->value2 = 12.5f;
        z->word = 3;
    } else if (auto* a = dynamic_cast<CSensorArt*>(&s)) {
        a->value1 = -42;
        a->value2 = 1.0f;
        a->value3 = 2.0f;
        a->value4 = 3.0f;
    } else if (auto* sos = dynamic_cast<CSensorSOS*>(&s)) {
        sos->speedOfSound = 1487.5f;
    } else if (auto* t = dynamic_cast<CSensorTime*>(&s)) {
        t->time.SetValue(1234567890123.0);
        t->byte1 = 0x11;
        t->byte2 = 0x22;
    } else if (auto* alt = dynamic_cast<CSensorAlt*>(&s)) {
        alt->value = 0x00C0FFEE;
    } else if (auto* c = dynamic_cast<CSensorClient*>(&s)) {
        c->keyValues.resize(2);
        c->keyValues[0].key = "depth";
        c->keyValues[0].value = 12.75;
        c->keyValues[1].key = "";
        c->keyValues[1].value = -1.0;
    } else if (auto* sc = dynamic_cast<CSensorSpeedCourse*>(&s)) {
        for (int i = 0; i < 4; ++i) {
            // Gives -0.0, -1.5, -3.0 and -4.5. The negative zero equals 0.0 as a number, so only a
            // comparison of bytes shows whether its sign survived.
            sc->values[i] = -1.5f * i;
        }
    } else if (auto* b = dynamic_cast<CSensorClientBinaryData*>(&s)) {
        const std::uint8_t bytes[] = {9, 8, 7, 6, 5};
        b->SetData(bytes, sizeof bytes);
    }
}

struct ClassCase {
    std::uint32_t code;
    const char* name;
    std::uint32_t storedType;     // what the constructor stores
    std::size_t ownDefaultBytes;  // own fields of a default object
};

// Codes and classes are not one to one: 11 stores 0, and both 18 and 19 store 19. The own sizes
// add up field by field, as in CSensorPos: two vectors of 24 bytes, three 4-byte values and a
// 2-byte word make 62. The 8 for CSensorClient is the entry count of an empty list, the 4 for
// CSensorClientBinaryData the length of empty data.
const ClassCase kClasses[] = {
    {0, typeid(CSensorInfo).name(), 0, 0},
    {1, typeid(CSensorPos).name(), 1, 62},
    {2, typeid(CSensorGyro).name(), 2, 8},
    {3, typeid(CSensorMRU).name(), 3, 20},
    {4, typeid(CSensorZ).name(), 4, 10},
    {5, typeid(CSensorArt).name(), 5, 16},
    {6, typeid(CSensorSOS).name(), 6, 4},
    {7, typeid(CSensorTime).name(), 7, 10},
    {8, typeid(CSensorAlt).name(), 8, 4},
    {9, typeid(CSensorClient).name(), 9, 8},
    {10, typeid(CSensorSpeedCourse).name(), 10, 16},
    {11, typeid(CSensorSettings).name(), 0, 0},
    {18, typeid(CSensorClientBinaryData).name(), 19, 4},
    {19, typeid(CSensorClientBinaryData).name(), 19, 4},
};

// Type byte, base type byte, sensorByte, empty text, sensorWord, sensorValue.
constexpr std::size_t kDefaultBaseBodyBytes = 1 + 1 + 1 + 4 + 2 + 8;

}  // namespace

TEST(DuzSensorTest, CreateMakesTheClassOfEachCode) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.code);
        auto s = Make(c.code);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(typeid(*s).name(), c.name);
        EXPECT_EQ(s->sensorType, c.storedType);
    }
    // 12, 13 and 17 lie in the gap of the table and 20 just past it. 0x10000 has zeros in its low
    // 16 bits, so a code narrowed before the lookup would pass for 0 and make a CSensorInfo.
    for (std::uint32_t code : {12u, 13u, 17u, 20u, 255u, 0x10000u}) {
        EXPECT_EQ(Make(code), nullptr) << code;
    }
}

TEST(DuzSensorTest, DefaultLayoutsAndByteExactRoundTrips) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.code);
        auto s = Make(c.code);
        EXPECT_EQ(Body(*s).size(), kDefaultBaseBodyBytes + c.ownDefaultBytes);

        Fill(*s);
        const Bytes body = Body(*s);
        EXPECT_EQ(body[0], body[1]);  // both type bytes
        bool ok = false;
        auto back = ReadBody(body, &ok);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(ok);
        // A settings record stores the base's code 0 and so reads back as a CSensorInfo.
        EXPECT_STREQ(typeid(*back).name(), c.code == 11 ? typeid(CSensorInfo).name() : c.name);
        EXPECT_EQ(Body(*back), body);  // every field came back
    }
}

TEST(DuzSensorTest, SpeedOfSoundBodyIsExact) {
    CSensorSOS sos;
    // Split by field: two type bytes, sensorByte, four bytes of empty text, two of sensorWord,
    // eight of sensorValue, then the float 1500.0 (0x44BB8000) with its low byte first. That is 17
    // + 4 = 21 bytes.
    EXPECT_EQ(Body(sos), (Bytes{0x06, 0x06, 0x00, 0xFF, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0,   0,
                                0,    0,    0,    0,    0,    0,    0x00, 0x80, 0xBB, 0x44}));
}

TEST(DuzSensorTest, ClientAndBinaryDataCounts) {
    CSensorClient client;
    Fill(client);
    const Bytes body = Body(client);
    // Text takes two bytes per character, so the three letters add 6 to the size with empty text.
    const std::size_t base = kDefaultBaseBodyBytes + 6;  // text "gps"
    EXPECT_EQ(Bytes(body.begin() + base, body.begin() + base + 8), Le<std::uint64_t>(2));
    // Entries: "depth" (4 + 10 + 8) and "" (4 + 8).
    EXPECT_EQ(body.size(), base + 8 + 22 + 12);

    CSensorClientBinaryData empty;
    const Bytes emptyBody = Body(empty);
    EXPECT_EQ(Bytes(emptyBody.end() - 4, emptyBody.end()), Le<std::uint32_t>(0));

    // Code 18 in both type bytes still reads as 19.
    CSensorClientBinaryData blob;
    Fill(blob);
    Bytes old = Body(blob);
    // The first byte picks the class in ReadBody and the second is read by Serialize, so both must
    // change to look like a stored 18.
    old[0] = old[1] = 18;
    bool ok = false;
    auto back = ReadBody(old, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back->sensorType, 19u);
    auto* b = dynamic_cast<CSensorClientBinaryData*>(back.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dataLength, 5u);
    EXPECT_EQ(b->data[4], 5);
}

TEST(DuzSensorTest, CutBodiesAndDamagedCountsGiveFalse) {
    // Every cut-off body fails without throwing.
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.code);
        auto s = Make(c.code);
        Fill(*s);
        const Bytes body = Body(*s);
        // The shortest cut keeps both type bytes, so ReadBody still finds a class and the false
        // comes from Serialize. The longest lacks just the final byte.
        for (std::size_t cut : {std::size_t{2}, body.size() / 2, body.size() - 1}) {
            bool ok = true;
            auto back = ReadBody(Bytes(body.begin(), body.begin() + cut), &ok);
            EXPECT_FALSE(ok) << cut;
        }
    }

    // Counts larger than the rest of the stream: false, nothing allocated, contents kept.
    const std::size_t base = kDefaultBaseBodyBytes + 6;
    CSensorClient client;
    Fill(client);
    // Two entries fill 34 bytes. Three would need at least 36, as even an entry with an empty key
    // takes 12. All ones would wrap if multiplied by an entry size.
    for (std::uint64_t count : {std::uint64_t{3}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        Bytes body = Body(client);
        const Bytes c = Le(count);
        std::copy(c.begin(), c.end(), body.begin() + base);
        CSensorClient target;
        Fill(target);
        ReadBytes(body, [&](boost::archive::binary_iarchive& ar) {
            std::uint8_t code;
            // Serialize starts at the base's type byte, so the writer's byte in front has to be
            // taken off first.
            DuzRead(ar, code);
            EXPECT_FALSE(target.Serialize(ar)) << count;
        });
        EXPECT_EQ(target.keyValues.size(), 2u);
    }

    CSensorClientBinaryData blob;
    Fill(blob);
    // 6 is one more than the bytes present; the others are the largest signed 32-bit value and the
    // one that turns into -1 when taken as signed.
    for (std::uint32_t length : {6u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Bytes body = Body(blob);
        const Bytes l = Le(length);
        std::copy(l.begin(), l.end(), body.end() - 5 - 4);
        CSensorClientBinaryData target;
        Fill(target);
        const std::uint8_t* before = target.data;
        ReadBytes(body, [&](boost::archive::binary_iarchive& ar) {
            std::uint8_t code;
            DuzRead(ar, code);
            EXPECT_FALSE(target.Serialize(ar)) << length;
        });
        EXPECT_EQ(target.dataLength, 5u);
        EXPECT_EQ(target.data, before);
    }
}

namespace {
// Accepts `room` bytes, then refuses every write.
class FullBuffer : public std::streambuf {
  public:
    explicit FullBuffer(std::size_t room) : m_room(room) {}

  protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        // Takes what fits and reports the short count, which is how a streambuf signals a failed
        // write. With room 5, a write of 4 leaves 1 and the next write of 4 takes just 1.
        const std::streamsize taken = std::min<std::streamsize>(n, m_room);
        m_room -= static_cast<std::size_t>(taken);
        return taken;
    }
    // No put area is ever set, so a single-character put arrives here and is refused whatever room
    // is left.
    int_type overflow(int_type) override { return traits_type::eof(); }

  private:
    std::size_t m_room;
};
}  // namespace

TEST(DuzSensorTest, WritingIntoAFullStreamGivesFalse) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.code);
        auto s = Make(c.code);
        Fill(*s);
        const std::size_t full = Body(*s).size() - 1;  // without the writer's type byte
        for (std::size_t room : {std::size_t{0}, full / 2, full - 1}) {
            FullBuffer buffer(room);
            // A header would use up room before Serialize writes anything.
            boost::archive::binary_oarchive ar(buffer, boost::archive::no_header);
            EXPECT_FALSE(s->Serialize(ar)) << room;
        }
    }
}
