#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veldatron {

// Registry of cell payloads (the terminal's hyperlink payloads) behind 16-bit handles, codes 1 to
// 0xFFFE (0 means none).
//
// Each registered value is counted: a lookup of a value that is still registered returns its
// code and counts one use more, so the thousands of identical links of a long listing share one
// code; release counts one use fewer and removes the entry at the last. A released code is not
// handed out again at once: renderers and other screens may still show it, and reusing it would
// turn their old cells into the new link. New codes come from the unused range first; once that
// is spent, only codes that a mark over every holder (reclaim) found in no cell are reused.
// After 0xFFFE codes in use at once, a lookup answers none.
//
// A mark reads every cell of every holder. Once one has freed nothing, every link printed after
// it would mark again in vain, so the next mark waits until codes have been released since, or
// the holders' rows that left for good carried enough codes (one for every
// markCellsPerDroppedCode cells that mark read, or as many as were in use then), or the holders
// have read as many bytes as that mark read cells: output that finds no code left costs what
// plain text costs, and codes its cells gave up come back, holders giving them up only when
// marked.
//
// Every operation holds the one lock for its whole duration and takes no other lock meanwhile;
// reclaim calls the holders without holding it. The process has one registry
// (TinyAtom::registry()); tests make their own instances.
class TinyAtomRegistry {
public:
    static constexpr uint16_t lastCode = 0xFFFE;
    // After a mark that freed nothing, dropped rows make the next mark worth its cost once they
    // carried a code for every this many cells that mark read. Marking for each row that scrolls
    // a link away would read every cell of every terminal (millions, with a long scrollback) for
    // every line of a long listing; this reads at most a kilobyte's worth of cells for each code
    // a mark may give back.
    static constexpr uint64_t markCellsPerDroppedCode = 1024;

    // Whatever stores codes in cells (each terminal). Holders register while they live; reclaim
    // asks each for the codes it still uses. A holder is marked on the thread that calls
    // reclaim: the terminals of one registry live on one thread, as the application's do.
    class Holder {
    public:
        // Sets inUse[code] for every code the holder's cells carry or it still relies on;
        // inUse has 0x10000 entries. The holder may release its own unused codes first.
        // Returns the number of cells read.
        virtual size_t markPayloads(std::vector<bool>& inUse) = 0;
        // The bytes of output the holder has read in its life (what may have changed its
        // cells since a mark).
        virtual uint64_t bytesRead() const { return 0; }
        // The distinct codes the rows it dropped for good (off a full scrollback, trimmed)
        // carried since it was last marked: codes its cells may have given up.
        virtual size_t droppedCodes() const { return 0; }

    protected:
        ~Holder() = default;
    };

    TinyAtomRegistry() = default;
    TinyAtomRegistry(const TinyAtomRegistry&) = delete;
    TinyAtomRegistry& operator=(const TinyAtomRegistry&) = delete;

    // The code of a registered entry with the same value, counting one use more; else a new
    // entry under a code never used, or one freed by reclaim(); none when no code is left.
    std::optional<uint16_t> lookup(std::string value);
    // Counts one use fewer for each code; an entry with no use left is removed and its code waits
    // for reclaim(). 0 and codes not registered are skipped.
    void release(uint16_t code);
    void release(std::span<const uint16_t> codes);
    // The value registered under a code, or none (code 0 or released).
    std::optional<std::string> target(uint16_t code) const;
    // The highest code handed out so far, 0 before the first.
    uint16_t lastUsed() const;
    // Entries registered now.
    size_t liveCount() const;
    // Released codes waiting for a mark, and codes a mark has made free for reuse.
    size_t releasedCount() const;
    size_t freeCount() const;

    void addHolder(Holder& holder);
    void removeHolder(Holder& holder);
    // Whether the last mark freed nothing, so that the codes of rows holders drop count (see
    // Holder::droppedCodes): till then nobody needs to read the rows that leave.
    bool awaitsDroppedCodes() const { return m_awaitsDroppedCodes.load(std::memory_order_relaxed); }
    // The mark: every holder notes the codes it uses; released codes that none of them uses
    // become free for reuse. Returns the number of free codes afterwards. After a mark that
    // freed nothing, nothing is marked until codes were released, the holders' dropped rows
    // carried enough codes, or the holders have read as many bytes as that mark read cells.
    size_t reclaim();

private:
    struct Entry {
        std::string value;
        uint32_t uses = 0;
    };

    void releaseLocked(uint16_t code);
    // The bytes every holder, present or removed, has read; m_holderLock held.
    uint64_t bytesReadLocked() const;
    // The codes the present holders' dropped rows carried; m_holderLock held.
    size_t droppedCodesLocked() const;

    mutable std::mutex m_lock;
    std::unordered_map<uint16_t, Entry> m_entries;
    // Views into the entries' values (the map's nodes never move).
    std::unordered_map<std::string_view, uint16_t> m_codeOfValue;
    std::vector<uint16_t> m_released;
    std::vector<uint16_t> m_free;
    uint16_t m_lastUsed = 0;
    // Whether codes were released since the last mark's end.
    bool m_releasedSinceMark = false;

    // Held for the whole of a mark, so that a holder cannot go away while it is marked.
    std::mutex m_holderLock;
    std::vector<Holder*> m_holders;
    // The bytes removed holders had read. Also under m_holderLock: after a mark that freed
    // nothing, the cells it read, the codes it found in use and the bytes the holders had read
    // when it ran.
    uint64_t m_removedHoldersBytes = 0;
    struct VainMark {
        uint64_t cells = 0;
        size_t codesInUse = 0;
        uint64_t bytesRead = 0;
    };
    std::optional<VainMark> m_vainMark;
    // Whether m_vainMark is set, for holders that ask without the lock as their rows leave.
    std::atomic<bool> m_awaitsDroppedCodes = false;
};

// A handle of a cell payload; code 0 means none.
struct TinyAtom {
    uint16_t code = 0;

    // The process-wide registry behind every handle.
    static TinyAtomRegistry& registry();

    static std::optional<TinyAtom> lookup(std::string value);
    static void release(uint16_t code) { registry().release(code); }
    static void release(std::span<const uint16_t> codes) { registry().release(codes); }
    void release() const { registry().release(code); }
    std::optional<std::string> target() const { return registry().target(code); }

    friend constexpr bool operator==(TinyAtom, TinyAtom) = default;
};

} // namespace veldatron
