/*
 * Keeps a flag table over every 16-bit payload code and a count of the distinct codes set.
 */
#include "DroppedPayloads.h"

#include "BufferLine.h"

namespace veldatron {

void DroppedPayloads::noteRow(const BufferLine& row) {
    row.forEachPayloadCode([&](uint16_t code) {
        if (m_noted.empty()) {
            // The table covers all 65,536 codes and is only allocated once a first code arrives.
            m_noted.resize(size_t(UINT16_MAX) + 1);
        }
        if (!m_noted[code]) {
            m_noted[code] = true;
            ++m_count;
        }
    });
}

void DroppedPayloads::clear() {
    // With nothing noted, this skips rewriting all 65,536 flags.
    if (m_count > 0) {
        m_noted.assign(m_noted.size(), false);
        m_count = 0;
    }
}

} // namespace veldatron
