#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory_resource>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace veldatron {

/// Values by key, kept within a bound of bytes that each value states when it is put in: past
/// the bound the least recently used go first (a find or a put is a use). A value larger than
/// the whole bound is kept alone until the next put. What several values share (the font of
/// many glyphs) is counted once, as shared bytes, and its owner learns which values leave
/// (onRelease) to let it go with the last of them. Keys are ordered by `Compare`, or hashed by
/// `Hash` when one is given (a cache of tens of thousands of glyphs, where walking a tree of
/// them at each lookup missed the processor's caches at every step). Owned by a renderer;
/// single-threaded.
template <typename Key, typename Value, typename Compare = std::less<Key>, typename Hash = void>
class ByteBoundedCache {
public:
    /// The cache's nodes come from `memory`; see OutlineGlyphCache for why a cache of many small
    /// values may want memory of its own.
    explicit ByteBoundedCache(std::size_t capacityBytes,
                              std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : m_capacity(capacityBytes), m_order(memory), m_index(memory) {}

    /// The value of a key, now the most recently used; null when there is none.
    Value* find(const Key& key) {
        const auto found = m_index.find(key);
        if (found == m_index.end()) {
            return nullptr;
        }
        m_order.splice(m_order.begin(), m_order, found->second);
        return &found->second->value;
    }

    /// Puts a value in (replacing the key's), then lets the least recently used others go until
    /// the cache is within its bound.
    Value& put(const Key& key, Value value, std::size_t bytes) {
        erase(key);
        m_order.push_front(Entry{key, std::move(value), bytes});
        m_index.emplace(key, m_order.begin());
        m_bytes += bytes;
        while (m_bytes > m_capacity && std::next(m_order.begin()) != m_order.end()) {
            erase(m_order.back().key);
        }
        return m_order.front().value;
    }

    void erase(const Key& key) {
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            erase(found);
        }
    }

    /// Drops the entries whose keys lie in [first, last], walking only those.
    void eraseRange(const Key& first, const Key& last)
        requires std::is_void_v<Hash>
    {
        auto it = m_index.lower_bound(first);
        while (it != m_index.end() && !Compare()(last, it->first)) {
            it = erase(it);
        }
    }

    /// Drops every entry for which `drop(key, value)` is true.
    template <typename Predicate>
    void eraseIf(Predicate drop) {
        for (auto it = m_order.begin(); it != m_order.end();) {
            const auto next = std::next(it);
            if (drop(it->key, it->value)) {
                erase(it->key);
            }
            it = next;
        }
    }

    /// Forgets every entry and the shared bytes, telling onRelease nothing, and gives back all
    /// the memory its nodes took (the index's table too).
    void clear() {
        Index(m_index.get_allocator()).swap(m_index);
        m_order.clear();
        m_bytes = 0;
    }

    /// Calls `released(key, value)` for each entry that leaves the cache from now on (let go for
    /// room, erased, or replaced by a put of its key), after it left.
    void onRelease(std::function<void(const Key&, Value&)> released) {
        m_released = std::move(released);
    }
    /// Counts `bytes` that the entries share (held by their owner apart from them) in the bound:
    /// the next put lets entries go until they and all shared bytes are within it.
    void holdShared(std::size_t bytes) { m_bytes += bytes; }
    /// No longer counts `bytes` held by holdShared().
    void releaseShared(std::size_t bytes) { m_bytes -= bytes; }

    std::size_t size() const { return m_index.size(); }
    std::size_t bytes() const { return m_bytes; }
    std::size_t capacity() const { return m_capacity; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t bytes = 0;
    };
    using Position = typename std::pmr::list<Entry>::iterator;
    using Index = std::conditional_t<std::is_void_v<Hash>, std::pmr::map<Key, Position, Compare>,
                                     std::pmr::unordered_map<Key, Position, Hash>>;

    // Returns the entry of the index after it.
    typename Index::iterator erase(typename Index::iterator found) {
        m_bytes -= found->second->bytes;
        Entry entry = std::move(*found->second);
        m_order.erase(found->second);
        const auto next = m_index.erase(found);
        if (m_released) {
            m_released(entry.key, entry.value);
        }
        return next;
    }

    std::size_t m_capacity;
    std::size_t m_bytes = 0;
    // Most recently used first.
    std::pmr::list<Entry> m_order;
    Index m_index;
    std::function<void(const Key&, Value&)> m_released;
};

} // namespace veldatron
