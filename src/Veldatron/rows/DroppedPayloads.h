#pragma once

#include "TinyAtom.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace veldatron {

class BufferLine;

// The link payload codes of the rows that left a terminal's screens for good (pushed off the top
// of a full scrollback, trimmed away with it) since its codes were last marked: codes no cell may
// show any more, which the next mark can give back. The registry counts them to decide whether a
// mark is worth its cost (TinyAtom.h).
//
// Rows are read only while the registry waits for codes to come back (its last mark freed
// nothing) and the terminal holds codes (`held`; without one no cell carries any): otherwise
// nobody asks, and a line that scrolls away costs nothing more. Owned by the terminal, told by
// its screens' rings; single-threaded.
class DroppedPayloads {
public:
    DroppedPayloads(const TinyAtomRegistry& registry, const std::set<uint16_t>& held)
        : m_registry(registry), m_held(held) {}
    DroppedPayloads(const DroppedPayloads&) = delete;
    DroppedPayloads& operator=(const DroppedPayloads&) = delete;

    bool watching() const { return !m_held.empty() && m_registry.awaitsDroppedCodes(); }
    // Notes the codes of the row's cells.
    void noteRow(const BufferLine& row);
    // Distinct codes noted since the last clear().
    size_t count() const { return m_count; }
    void clear();

private:
    const TinyAtomRegistry& m_registry;
    const std::set<uint16_t>& m_held;
    // One flag per code, made on the first code noted.
    std::vector<bool> m_noted;
    size_t m_count = 0;
};

} // namespace veldatron
