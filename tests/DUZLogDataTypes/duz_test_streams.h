// Helpers for the DUZ record tests: run a writer against a fresh no-header output archive and get
// its bytes, or run a reader against given bytes and see where it stopped.
#ifndef OVX4_TESTS_DUZ_TEST_STREAMS_H
#define OVX4_TESTS_DUZ_TEST_STREAMS_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>

namespace duztest {

using Bytes = std::vector<std::uint8_t>;

template <class Writer>
Bytes WriteBytes(Writer&& write) {
    std::stringstream ss(std::ios::in | std::ios::out | std::ios::binary);
    {
        boost::archive::binary_oarchive ar(ss, boost::archive::no_header);
        write(ar);
    }
    const std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

// Runs `read` over `bytes`; returns the number of bytes it consumed. Exceptions pass through.
template <class Reader>
std::size_t ReadBytes(const Bytes& bytes, Reader&& read) {
    std::stringstream ss(std::string(bytes.begin(), bytes.end()),
                         std::ios::in | std::ios::out | std::ios::binary);
    boost::archive::binary_iarchive ar(ss, boost::archive::no_header);
    read(ar);
    return static_cast<std::size_t>(ss.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
}

// Like ReadBytes, but reports how many bytes were consumed when `read` throws.
template <class Reader>
std::size_t ReadBytesUntilThrow(const Bytes& bytes, Reader&& read, std::string* what) {
    std::stringstream ss(std::string(bytes.begin(), bytes.end()),
                         std::ios::in | std::ios::out | std::ios::binary);
    boost::archive::binary_iarchive ar(ss, boost::archive::no_header);
    try {
        read(ar);
        *what = "";
    } catch (const std::exception& e) {
        *what = e.what();
    }
    return static_cast<std::size_t>(ss.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

template <class T>
Bytes Le(T value) {
    Bytes out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

inline Bytes Repeat(std::uint8_t byte, std::size_t n) {
    return Bytes(n, byte);
}

inline bool IsInputStreamError(const std::string& what) {
    return what ==
           boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error)
               .what();
}

}  // namespace duztest

#endif  // OVX4_TESTS_DUZ_TEST_STREAMS_H
