#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <utility>

namespace veldatron {

/// Values by key, kept within a bound of bytes that each value states when it is put in: past
/// the bound the least recently used go first (a find or a put is a use). A value larger than
/// the whole bound is kept alone until the next put. Keys are ordered by `Compare`. Owned by a
/// renderer; single-threaded.
template <typename Key, typename Value, typename Compare = std::less<Key>>
class ByteBoundedCache {
public:
    explicit ByteBoundedCache(std::size_t capacityBytes) : m_capacity(capacityBytes) {}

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
        if (found == m_index.end()) {
            return;
        }
        m_bytes -= found->second->bytes;
        m_order.erase(found->second);
        m_index.erase(found);
    }

    /// Drops the entries whose keys lie in [first, last], walking only those.
    void eraseRange(const Key& first, const Key& last) {
        auto it = m_index.lower_bound(first);
        while (it != m_index.end() && !Compare()(last, it->first)) {
            const auto next = std::next(it);
            m_bytes -= it->second->bytes;
            m_order.erase(it->second);
            m_index.erase(it);
            it = next;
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

    void clear() {
        m_index.clear();
        m_order.clear();
        m_bytes = 0;
    }

    std::size_t size() const { return m_index.size(); }
    std::size_t bytes() const { return m_bytes; }
    std::size_t capacity() const { return m_capacity; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t bytes = 0;
    };

    std::size_t m_capacity;
    std::size_t m_bytes = 0;
    // Most recently used first.
    std::list<Entry> m_order;
    std::map<Key, typename std::list<Entry>::iterator, Compare> m_index;
};

} // namespace veldatron
