/*
 * Shares range lines between heads: Add keeps a weak reference to a newly built buffer, and Find
 * hands it out for an equal key as long as some head still owns it.
 */
#include "KavrelComms/LineCache.h"

#include <algorithm>

namespace kavsim {

LineCache::LineCache(const LineCacheKey& key, int lineBytes)
    : key_(key),
      lineBytes_(lineBytes),
      bytes_(static_cast<std::size_t>(std::max(key.lines, 0)) *
             static_cast<std::size_t>(std::max(lineBytes, 0))) {}

std::shared_ptr<LineCache> LineCacheShelf::Find(const LineCacheKey& key) {
    for (const std::weak_ptr<LineCache>& entry : caches_) {
        // lock() gives null for an expired entry; otherwise it keeps the cache alive until the
        // caller has its own reference.
        std::shared_ptr<LineCache> cache = entry.lock();
        if (cache && cache->Key() == key) {
            return cache;
        }
    }
    return nullptr;
}

void LineCacheShelf::Add(const std::shared_ptr<LineCache>& cache) {
    caches_.erase(std::remove_if(caches_.begin(), caches_.end(),
                                 [](const std::weak_ptr<LineCache>& e) { return e.expired(); }),
                  caches_.end());
    caches_.push_back(cache);
}

}  // namespace kavsim
