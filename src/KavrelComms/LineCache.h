// The range lines of one ping, built once and sent again and again by heads in flood and replay
// mode, and the shelf on which heads that send the same ping find each other's copy. Eight heads
// replaying one ping then keep one copy of it, the way a network's receive buffers do not grow
// with the number of heads behind it; a head's own fields (sonar id, ping id, and in replay mode
// the ping number in line 0) are stamped into a line just before the head sends it.
//
// Thread-safety: the delivery thread alone builds, stamps and looks up caches (the shelf is
// cleared only while that thread is stopped). A head holds its cache by shared_ptr; the shelf
// holds weak references, so a cache goes with the last head that sends its ping.
#ifndef KAVRELCOMMS_LINECACHE_H_
#define KAVRELCOMMS_LINECACHE_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace kavsim {

// Everything the cached samples depend on: the geometry, the gain and test pattern of the
// configuration, the scene's seed, and whether line 0 carries a ping number (replay).
struct LineCacheKey {
    double range = 0.0;
    float sos = 0.0f;
    int factor = 1;
    int lines = 0;
    int beams = 0;
    unsigned short gain = 0;
    bool testPattern = false;
    unsigned int seed = 0;
    bool replay = false;

    bool operator==(const LineCacheKey& o) const {
        return range == o.range && sos == o.sos && factor == o.factor && lines == o.lines &&
               beams == o.beams && gain == o.gain && testPattern == o.testPattern &&
               seed == o.seed && replay == o.replay;
    }
};

class LineCache {
  public:
    // key.lines lines of lineBytes bytes each, zero-filled for the builder to write.
    LineCache(const LineCacheKey& key, int lineBytes);

    const LineCacheKey& Key() const { return key_; }
    int LineBytes() const { return lineBytes_; }
    char* Line(int index) { return bytes_.data() + static_cast<std::size_t>(index) * lineBytes_; }

  private:
    LineCacheKey key_;
    int lineBytes_;
    std::vector<char> bytes_;
};

class LineCacheShelf {
  public:
    // A cache of key that some head still holds, or null.
    std::shared_ptr<LineCache> Find(const LineCacheKey& key);
    // Puts a newly built cache on the shelf (and forgets caches no head holds any more).
    void Add(const std::shared_ptr<LineCache>& cache);
    void Clear() { caches_.clear(); }

  private:
    std::vector<std::weak_ptr<LineCache>> caches_;
};

}  // namespace kavsim

#endif  // KAVRELCOMMS_LINECACHE_H_
