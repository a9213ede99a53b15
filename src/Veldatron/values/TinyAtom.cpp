/*
 * Implements the counted registry of payload strings behind 16-bit codes, and the handle type that
 * uses one shared instance. lookup() and release() adjust use counts under m_lock, and released
 * codes wait in m_released. reclaim() asks every registered holder which codes its cells still
 * carry and moves the unused released codes to m_free. reclaim() takes m_holderLock before m_lock,
 * and after a vain mark it skips marking until enough has changed.
 */
#include "TinyAtom.h"

#include <algorithm>

namespace veldatron {

std::optional<uint16_t> TinyAtomRegistry::lookup(std::string value) {
    std::lock_guard guard(m_lock);
    if (auto found = m_codeOfValue.find(value); found != m_codeOfValue.end()) {
        ++m_entries[found->second].uses;
        return found->second;
    }
    uint16_t code = 0;
    // Unused codes go first, starting at 1 because m_lastUsed begins at 0; freed codes are reused
    // only after code 0xFFFE has been handed out.
    if (m_lastUsed < lastCode) {
        code = ++m_lastUsed;
    } else if (!m_free.empty()) {
        code = m_free.back();
        m_free.pop_back();
    } else {
        return std::nullopt;
    }
    Entry& entry = m_entries[code];
    entry.value = std::move(value);
    entry.uses = 1;
    // The key views the string inside the map node, which never moves, so the key must be erased
    // before the entry is.
    m_codeOfValue.emplace(std::string_view(entry.value), code);
    return code;
}

void TinyAtomRegistry::releaseLocked(uint16_t code) {
    const auto found = m_entries.find(code);
    // Code 0 and codes already removed are ignored.
    if (found == m_entries.end()) {
        return;
    }
    if (--found->second.uses > 0) {
        return;
    }
    m_codeOfValue.erase(std::string_view(found->second.value));
    m_entries.erase(found);
    // The code is not free yet: a mark must first find it in no holder's cells.
    m_released.push_back(code);
    m_releasedSinceMark = true;
}

void TinyAtomRegistry::release(uint16_t code) {
    std::lock_guard guard(m_lock);
    releaseLocked(code);
}

void TinyAtomRegistry::release(std::span<const uint16_t> codes) {
    std::lock_guard guard(m_lock);
    for (uint16_t code : codes) {
        releaseLocked(code);
    }
}

std::optional<std::string> TinyAtomRegistry::target(uint16_t code) const {
    std::lock_guard guard(m_lock);
    if (auto found = m_entries.find(code); found != m_entries.end()) {
        return found->second.value;
    }
    return std::nullopt;
}

uint16_t TinyAtomRegistry::lastUsed() const {
    std::lock_guard guard(m_lock);
    return m_lastUsed;
}

size_t TinyAtomRegistry::liveCount() const {
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

size_t TinyAtomRegistry::releasedCount() const {
    std::lock_guard guard(m_lock);
    return m_released.size();
}

size_t TinyAtomRegistry::freeCount() const {
    std::lock_guard guard(m_lock);
    return m_free.size();
}

void TinyAtomRegistry::addHolder(Holder& holder) {
    std::lock_guard guard(m_holderLock);
    m_holders.push_back(&holder);
}

void TinyAtomRegistry::removeHolder(Holder& holder) {
    std::lock_guard guard(m_holderLock);
    if (std::erase(m_holders, &holder) > 0) {
        // Keeps the byte total from shrinking when a holder leaves, so the wait after a vain mark
        // still advances.
        m_removedHoldersBytes += holder.bytesRead();
    }
}

uint64_t TinyAtomRegistry::bytesReadLocked() const {
    uint64_t bytes = m_removedHoldersBytes;
    for (const Holder* holder : m_holders) {
        bytes += holder->bytesRead();
    }
    return bytes;
}

size_t TinyAtomRegistry::droppedCodesLocked() const {
    size_t codes = 0;
    for (const Holder* holder : m_holders) {
        codes += holder->droppedCodes();
    }
    return codes;
}

size_t TinyAtomRegistry::reclaim() {
    std::lock_guard holders(m_holderLock);
    const uint64_t bytesRead = bytesReadLocked();
    if (m_vainMark) {
        // Rows that left for good carrying codes count as a release once they make up for the
        // mark: a row at a time, each line of a long listing that scrolls away would pay for it.
        const uint64_t dropped = droppedCodesLocked();
        const bool droppedEnough =
            dropped > 0 && (dropped >= m_vainMark->codesInUse ||
                            dropped * markCellsPerDroppedCode >= m_vainMark->cells);
        std::lock_guard guard(m_lock);
        if (!m_releasedSinceMark && !droppedEnough &&
            bytesRead - m_vainMark->bytesRead < m_vainMark->cells) {
            return m_free.size();
        }
    }
    // Holders release their own unused codes while they mark, so the released list is read
    // only afterwards. A code released during the mark was in no holder's cells.
    std::vector<bool> inUse(0x10000);
    uint64_t cells = 0;
    for (Holder* holder : m_holders) {
        cells += holder->markPayloads(inUse);
    }
    // This lock is taken only after marking, because a holder that releases codes during
    // markPayloads() takes m_lock itself.
    std::lock_guard guard(m_lock);
    std::vector<uint16_t> stillShown;
    const size_t freeBefore = m_free.size();
    for (uint16_t code : m_released) {
        (inUse[code] ? stillShown : m_free).push_back(code);
    }
    m_released = std::move(stillShown);
    m_releasedSinceMark = false;
    // A mark that freed nothing is recorded with its cells, codes in use and byte total, which the
    // next reclaim() compares against.
    if (m_free.size() == freeBefore) {
        const size_t codesInUse = size_t(std::count(inUse.begin(), inUse.end(), true));
        m_vainMark = VainMark{cells, codesInUse, bytesRead};
    } else {
        m_vainMark.reset();
    }
    m_awaitsDroppedCodes.store(m_vainMark.has_value(), std::memory_order_relaxed);
    return m_free.size();
}

TinyAtomRegistry& TinyAtom::registry() {
    // A function-local static: it is built on first use, and its initialisation is thread-safe.
    static TinyAtomRegistry shared;
    return shared;
}

std::optional<TinyAtom> TinyAtom::lookup(std::string value) {
    if (auto code = registry().lookup(std::move(value))) {
        return TinyAtom{*code};
    }
    return std::nullopt;
}

} // namespace veldatron
