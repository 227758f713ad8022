/*
 * Creates sensor records by type code and moves their fields to or from a binary archive. A
 * derived record goes through SerializeWith, which moves the fields of CSensorInfo first and then
 * runs a lambda for the class's own. The Xfer overloads take their direction from the archive
 * type, so one list of fields serves reading and writing; the key/value and binary data classes
 * treat the directions apart because reading has to check a size and allocate. Exceptions from the
 * field transfers end here as a false result, which can leave the record partly filled and the
 * stream somewhere inside it.
 */
#include "DUZLogDataTypes/ecdlogsensor.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>

namespace {

using boost::archive::binary_iarchive;
using boost::archive::binary_oarchive;

// One field in the direction of the archive, so that each layout is written down only once.
template <class T>
void Xfer(binary_oarchive& ar, T& v) {
    DuzWrite(ar, v);
}
template <class T>
void Xfer(binary_iarchive& ar, T& v) {
    DuzRead(ar, v);
}
// Overload resolution prefers this to the template, so the 24 bytes at V() are moved and not the
// object's own memory.
void Xfer(binary_oarchive& ar, CV3& v) {
    DuzWriteBytes(ar, v.V(), 3 * sizeof(double));
}
void Xfer(binary_iarchive& ar, CV3& v) {
    DuzReadBytes(ar, v.V(), 3 * sizeof(double));
}

// The code that older files store client binary data under; read as the current code.
constexpr std::uint32_t kSensorClientBinaryDataOlder = 18;

// The base fields first; then the class's own fields. Every failure becomes false.
template <class Archive, class Own>
bool SerializeWith(CSensorInfo& sensor, Archive& ar, Own own) {
    if (!sensor.CSensorInfo::SerializeTemplate(ar)) {
        return false;
    }
    try {
        own();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CSensorInfo* CSensorInfo::Create(ESensorType code) {
    // The object comes from new and belongs to the caller; an unknown code gives null, which has
    // to be tested before Serialize is called.
    switch (static_cast<std::uint32_t>(code)) {
        case eSensorInfo:
            return new CSensorInfo;
        case eSensorPos:
            return new CSensorPos;
        case eSensorGyro:
            return new CSensorGyro;
        case eSensorMRU:
            return new CSensorMRU;
        case eSensorZ:
            return new CSensorZ;
        case eSensorArt:
            return new CSensorArt;
        case eSensorSOS:
            return new CSensorSOS;
        case eSensorTime:
            return new CSensorTime;
        case eSensorAlt:
            return new CSensorAlt;
        case eSensorClient:
            return new CSensorClient;
        case eSensorSpeedCourse:
            return new CSensorSpeedCourse;
        case eSensorSettings:
            return new CSensorSettings;
        // A record created for the older code starts with the current sensorType, takes the older
        // one from the type byte on reading, and is set back in its own Serialize.
        case kSensorClientBinaryDataOlder:
        case eSensorClientBinaryData:
            return new CSensorClientBinaryData;
        default:
            return nullptr;
    }
}

CSensorInfo::CSensorInfo()
    : sensorType(eSensorInfo), sensorByte(0), sensorWord(0), sensorValue(0.0) {}

CSensorInfo::~CSensorInfo() = default;

template <class Archive>
bool CSensorInfo::SerializeTemplate(Archive& ar) {
    try {
        // The enum passes through a local byte since the file holds one byte for it. On reading,
        // that byte replaces the type the constructor set.
        std::uint8_t type = static_cast<std::uint8_t>(sensorType);
        Xfer(ar, type);
        sensorType = static_cast<ESensorType>(type);
        Xfer(ar, sensorByte);
        sensorText.serialize(ar, 0);
        Xfer(ar, sensorWord);
        Xfer(ar, sensorValue);
        return true;
    } catch (...) {
        return false;
    }
}
template bool CSensorInfo::SerializeTemplate<binary_iarchive>(binary_iarchive&);
template bool CSensorInfo::SerializeTemplate<binary_oarchive>(binary_oarchive&);

bool CSensorInfo::Serialize(binary_iarchive& ar) {
    return SerializeTemplate(ar);
}
bool CSensorInfo::Serialize(binary_oarchive& ar) {
    return SerializeTemplate(ar);
}

// Defines both Serialize overloads of a class from one description of its own fields.
#define OVX4_SENSOR_SERIALIZE(Class, ...)                      \
    bool Class::Serialize(binary_iarchive& ar) {               \
        return SerializeWith(*this, ar, [&] { __VA_ARGS__; }); \
    }                                                          \
    bool Class::Serialize(binary_oarchive& ar) {               \
        return SerializeWith(*this, ar, [&] { __VA_ARGS__; }); \
    }

// ---------------------------------------------------------------------------------------------

CSensorPos::CSensorPos() : value1(0), value2(0), value3(0), word(0) {
    sensorType = eSensorPos;
}
// The order of the list is the disk order for both directions, and a field moves at its declared
// width. Reordering fields or changing a member's type makes existing records unreadable.
OVX4_SENSOR_SERIALIZE(CSensorPos, Xfer(ar, vector1); Xfer(ar, vector2); Xfer(ar, value1);
                      Xfer(ar, value2); Xfer(ar, value3); Xfer(ar, word))

CSensorGyro::CSensorGyro() : value1(0.0f), value2(0.0f) {
    sensorType = eSensorGyro;
}
OVX4_SENSOR_SERIALIZE(CSensorGyro, Xfer(ar, value1); Xfer(ar, value2))

CSensorMRU::CSensorMRU() : values{0.0f, 0.0f, 0.0f, 0.0f, 0.0f} {
    sensorType = eSensorMRU;
}
OVX4_SENSOR_SERIALIZE(
    CSensorMRU, for (float& v
                     : values) { Xfer(ar, v); })

CSensorZ::CSensorZ() : value1(0), value2(1.0f), word(0) {
    sensorType = eSensorZ;
}
OVX4_SENSOR_SERIALIZE(CSensorZ, Xfer(ar, value1); Xfer(ar, value2); Xfer(ar, word))

CSensorArt::CSensorArt() : value1(0), value2(0.0f), value3(0.0f), value4(0.0f) {
    sensorType = eSensorArt;
}
OVX4_SENSOR_SERIALIZE(CSensorArt, Xfer(ar, value1); Xfer(ar, value2); Xfer(ar, value3);
                      Xfer(ar, value4))

CSensorSOS::CSensorSOS() : speedOfSound(1500.0f) {
    sensorType = eSensorSOS;
}
OVX4_SENSOR_SERIALIZE(CSensorSOS, Xfer(ar, speedOfSound))

CSensorTime::CSensorTime() : byte1(0), byte2(0) {
    sensorType = eSensorTime;
}
// CTime80 keeps its number private, so the raw value goes through a local double. Reading stores
// the new value; writing stores the same one back. The unit is not recorded.
OVX4_SENSOR_SERIALIZE(CSensorTime, double value = time.GetValue(); Xfer(ar, value);
                      time.SetValue(value); Xfer(ar, byte1); Xfer(ar, byte2))

CSensorAlt::CSensorAlt() : value(0) {
    sensorType = eSensorAlt;
}
OVX4_SENSOR_SERIALIZE(CSensorAlt, Xfer(ar, value))

CSensorSpeedCourse::CSensorSpeedCourse() : values{0.0f, 0.0f, 0.0f, 0.0f} {
    sensorType = eSensorSpeedCourse;
}
OVX4_SENSOR_SERIALIZE(
    CSensorSpeedCourse, for (float& v
                             : values) { Xfer(ar, v); })

// ---------------------------------------------------------------------------------------------

CSensorClient::CSensorClient() {
    sensorType = eSensorClient;
}

template <>
bool CSensorClient::SerializeTemplate(binary_oarchive& ar) {
    return SerializeWith(*this, ar, [&] {
        // The count is fixed at 64 bits, so the layout does not depend on the width of size_t.
        DuzWrite(ar, static_cast<std::uint64_t>(keyValues.size()));
        for (CKeyValue& kv : keyValues) {
            kv.serialize(ar, 0);
        }
    });
}

template <>
bool CSensorClient::SerializeTemplate(binary_iarchive& ar) {
    return SerializeWith(*this, ar, [&] {
        std::uint64_t count = 0;
        DuzRead(ar, count);
        // An entry takes at least 12 bytes, so with 1200 bytes left a count above 100 is refused
        // before resize allocates and while the old entries are still in place.
        CDuzInputBounds(ar).Require("key/value count", count, CKeyValue::kMinDiskBytes);
        keyValues.resize(static_cast<std::size_t>(count));
        for (CKeyValue& kv : keyValues) {
            kv.serialize(ar, 0);
        }
    });
}

bool CSensorClient::Serialize(binary_iarchive& ar) {
    return SerializeTemplate(ar);
}
bool CSensorClient::Serialize(binary_oarchive& ar) {
    return SerializeTemplate(ar);
}

// ---------------------------------------------------------------------------------------------

CSensorClientBinaryData::CSensorClientBinaryData() : dataLength(0), data(nullptr) {
    sensorType = eSensorClientBinaryData;
}

CSensorClientBinaryData::~CSensorClientBinaryData() {
    delete[] data;
}

void CSensorClientBinaryData::SetData(const std::uint8_t* bytes, std::uint32_t length) {
    // The copy is made before the old block is freed, so bytes may point into it. Length 0 gives a
    // null block.
    std::uint8_t* copy = length ? new std::uint8_t[length] : nullptr;
    if (length) {
        std::memcpy(copy, bytes, length);
    }
    delete[] data;
    data = copy;
    dataLength = length;
}

bool CSensorClientBinaryData::Serialize(binary_oarchive& ar) {
    return SerializeWith(*this, ar, [&] {
        // A length without a block would leave the file unreadable; it is written as empty.
        const std::uint32_t length = data ? dataLength : 0;
        DuzWrite(ar, length);
        DuzWriteBytes(ar, data, length);
    });
}

bool CSensorClientBinaryData::Serialize(binary_iarchive& ar) {
    return SerializeWith(*this, ar, [&] {
        std::uint32_t length = 0;
        DuzRead(ar, length);
        // The base fields may have set the older code, which a later write would put back into a
        // file. This comes before the length check, so it holds even for a record that is then
        // refused.
        sensorType = eSensorClientBinaryData;
        CDuzInputBounds(ar).Require("binary data length", length);
        // A block of the right size is reused. Otherwise pointer and length are cleared before
        // new, so a failed allocation leaves an empty record and not a freed pointer for the
        // destructor.
        if (length != dataLength || data == nullptr) {
            delete[] data;
            data = nullptr;
            dataLength = 0;
            if (length != 0) {
                data = new std::uint8_t[length];
            }
            dataLength = length;
        }
        DuzReadBytes(ar, data, length);
    });
}
