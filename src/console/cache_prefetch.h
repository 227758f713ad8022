// Requests that bring a range of memory into this core's cache ahead of its use, so that the
// transfer overlaps the work on the bytes before it. For the live path's line and row copies;
// hints only: they change no result and never fault, whatever the address.
#ifndef OVX4_CONSOLE_CACHE_PREFETCH_H_
#define OVX4_CONSOLE_CACHE_PREFETCH_H_

#include <cstddef>
#include <cstdint>

namespace console {

constexpr std::uintptr_t kCacheLineBytes = 64;

// Asks for every cache line of the `bytes` bytes at `p`, to be read (forWrite false) or written.
template <bool forWrite>
inline void PrefetchRange(const void* p, std::size_t bytes) {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) & ~(kCacheLineBytes - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + bytes;
    for (std::uintptr_t at = first; at < end; at += kCacheLineBytes) {
        __builtin_prefetch(reinterpret_cast<const void*>(at), forWrite ? 1 : 0);
    }
}

inline void PrefetchForRead(const void* p, std::size_t bytes) { PrefetchRange<false>(p, bytes); }
inline void PrefetchForWrite(const void* p, std::size_t bytes) { PrefetchRange<true>(p, bytes); }

}  // namespace console

#endif  // OVX4_CONSOLE_CACHE_PREFETCH_H_
