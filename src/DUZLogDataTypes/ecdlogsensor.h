// Sensor records of DUZ log files (record type 1): one reading of an auxiliary sensor stored
// between the sonar records. Every class streams the common base fields and then its own fields;
// CSensorInfo::Create turns a type code read from a file into a new object.
//
// On disk (after the record header): the u8 type code written by the file writer, then what the
// object's Serialize writes: u8 sensorType, u8 sensorByte, sensorText (CMFC_CString form),
// u16 sensorWord, the 8 bytes of sensorValue, then the class's own fields in declaration order,
// each in its width, without padding.
//
// Thread-safety: plain values without locks.

#ifndef OVX4_DUZLOGDATATYPES_ECDLOGSENSOR_H
#define OVX4_DUZLOGDATATYPES_ECDLOGSENSOR_H

#include <cstdint>
#include <vector>

#include "DUZLogDataTypes/CV3.h"
#include "DUZLogDataTypes/Time80.h"
#include "DUZLogDataTypes/ecdlogmisc.h"

class CSensorInfo {
  public:
    enum ESensorType : std::uint32_t {
        eSensorInfo = 0,
        eSensorPos = 1,
        eSensorGyro = 2,
        eSensorMRU = 3,
        eSensorZ = 4,
        eSensorArt = 5,
        eSensorSOS = 6,
        eSensorTime = 7,
        eSensorAlt = 8,
        eSensorClient = 9,
        eSensorSpeedCourse = 10,
        eSensorSettings = 11,
        eSensorClientBinaryData = 19,
    };

    // A new default object of the class stored under `code` (18 and 19 both make a
    // CSensorClientBinaryData), or null for a code without a class (12 to 17, above 19).
    // The caller owns the object and deletes it through the virtual destructor.
    static CSensorInfo* Create(ESensorType code);

    CSensorInfo();
    virtual ~CSensorInfo();

    // Read or write the object's fields. True on success; false when the stream fails or a
    // count in it is damaged. Never throws. Fields read before a failure keep their new values.
    virtual bool Serialize(boost::archive::binary_iarchive& ar);
    virtual bool Serialize(boost::archive::binary_oarchive& ar);

    // The five base fields; false when the stream fails (one instance per archive kind).
    template <class Archive>
    bool SerializeTemplate(Archive& ar);

    // Stored as its low byte; after a transfer the field holds that byte zero-extended.
    ESensorType sensorType;
    std::uint8_t sensorByte;
    CMFC_CString sensorText;
    std::uint16_t sensorWord;
    double sensorValue;  // its 8 bytes are stored and restored unchanged

  protected:
    CSensorInfo(const CSensorInfo&) = default;
    CSensorInfo& operator=(const CSensorInfo&) = default;
};

class CSensorPos : public CSensorInfo {
  public:
    CSensorPos();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    CV3 vector1;  // 3 x f64
    CV3 vector2;  // 3 x f64
    std::uint32_t value1;
    std::uint32_t value2;
    std::uint32_t value3;
    std::uint16_t word;
};

class CSensorGyro : public CSensorInfo {
  public:
    CSensorGyro();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    float value1;
    float value2;
};

class CSensorMRU : public CSensorInfo {
  public:
    CSensorMRU();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    float values[5];
};

class CSensorZ : public CSensorInfo {
  public:
    CSensorZ();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    std::uint32_t value1;
    float value2;  // default 1.0
    std::uint16_t word;
};

class CSensorArt : public CSensorInfo {
  public:
    CSensorArt();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    std::int32_t value1;
    float value2;
    float value3;
    float value4;
};

class CSensorSOS : public CSensorInfo {
  public:
    CSensorSOS();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    float speedOfSound;  // m/s, default 1500.0
};

class CSensorTime : public CSensorInfo {
  public:
    // The time is the current time (CTime80's default); everything else default.
    CSensorTime();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    CTime80 time;  // on disk only its 8-byte value
    std::uint8_t byte1;
    std::uint8_t byte2;
};

class CSensorAlt : public CSensorInfo {
  public:
    CSensorAlt();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    std::uint32_t value;
};

// A client's key/value list: on disk a u64 count, then each CKeyValue in order.
class CSensorClient : public CSensorInfo {
  public:
    CSensorClient();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    // The base fields, then the list. Reading resizes the list to the stored count only when the
    // stream still holds that many entries; otherwise the list is left as it was.
    template <class Archive>
    bool SerializeTemplate(Archive& ar);

    std::vector<CKeyValue> keyValues;
};

class CSensorSpeedCourse : public CSensorInfo {
  public:
    CSensorSpeedCourse();
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    float values[4];
};

// A settings record: the base fields only; its stored type code is the base's 0.
class CSensorSettings : public CSensorInfo {
  public:
    CSensorSettings() = default;
};

// A client's block of bytes: on disk the u32 length, then the bytes.
class CSensorClientBinaryData : public CSensorInfo {
  public:
    CSensorClientBinaryData();
    ~CSensorClientBinaryData() override;
    CSensorClientBinaryData(const CSensorClientBinaryData&) = delete;
    CSensorClientBinaryData& operator=(const CSensorClientBinaryData&) = delete;

    // Reading always sets sensorType to 19, whatever byte the file holds. The block is
    // reallocated only when the length changes and the stream holds that many bytes.
    bool Serialize(boost::archive::binary_iarchive& ar) override;
    bool Serialize(boost::archive::binary_oarchive& ar) override;

    // Replaces the block with a copy of `length` bytes.
    void SetData(const std::uint8_t* bytes, std::uint32_t length);

    std::uint32_t dataLength;
    std::uint8_t* data;  // dataLength bytes, owned (array-new), null when there are none
};

#endif  // OVX4_DUZLOGDATATYPES_ECDLOGSENSOR_H
