#include "JoinMap.h"

#include <algorithm>
#include <span>

namespace veldatron {

JoinMap::JoinMap() {
    m_rows.fill(noJoins.data());
    clear();
}

size_t JoinMap::slotsFor(size_t joins) {
    size_t size = minimumBuckets * bucketSlots;
    while (joins * slotsPerJoin(size) > size) {
        size *= 2;
    }
    return size;
}

const JoinMap::Slot* JoinMap::findSlot(uint64_t key) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t bucket = homeOf(key) & ~(bucketSlots - 1);;
         bucket = (bucket + bucketSlots) & mask) {
        bool full = true;
        for (const Slot& slot : std::span(&m_slots[bucket], bucketSlots)) {
            if (slot.key == key) {
                return &slot;
            }
            full = full && slot.key != emptyKey;
        }
        // No slot is ever emptied but by emptying the map: a key that went past this bucket
        // found it full.
        if (!full) {
            return nullptr;
        }
    }
}

void JoinMap::put(uint64_t key, int32_t code) {
    if (const Slot* found = findSlot(key)) {
        Slot& slot = m_slots[size_t(found - m_slots.data())];
        slot.code = code;
        mirror(slot);
        return;
    }
    if ((m_count + 1) * slotsPerJoin(m_slots.size()) > m_slots.size()) {
        // Four times the slots; a large map twice, a quarter full after growing, which a long
        // scrollback of clusters that came again fills with a join each.
        Slots old;
        old.swap(m_slots);
        reset((old.size() < sparseSlots ? 4 : 2) * old.size());
        for (const Slot& join : old) {
            if (join.key != emptyKey) {
                place(join);
                ++m_count;
            }
        }
    }
    place(Slot{key, code});
    ++m_count;
}

void JoinMap::place(const Slot& join) {
    mirror(join);
    const uint64_t hash = hashOf(join.key);
    m_filter[filterWord(hash)] |= filterBits(hash);
    const size_t home = size_t(hash >> m_homeShift);
    if (m_slots[home].key == emptyKey) {
        m_slots[home] = join;
        return;
    }
    const size_t mask = m_slots.size() - 1;
    for (size_t bucket = home & ~(bucketSlots - 1);; bucket = (bucket + bucketSlots) & mask) {
        for (Slot& slot : std::span(&m_slots[bucket], bucketSlots)) {
            if (slot.key == emptyKey) {
                slot = join;
                return;
            }
        }
    }
}

void JoinMap::reset(size_t size) {
    if (size == m_slots.size()) {
        std::fill(m_slots.begin(), m_slots.end(), Slot{emptyKey, -1});
    } else {
        // Assigned afresh, so that a map that shrinks gives its memory back.
        m_slots = Slots(size, Slot{emptyKey, -1});
    }
    m_homeShift = 64 - std::countr_zero(m_slots.size());
    m_filter.assign(m_slots.size() / filterSlots, 0);
    m_count = 0;
    for (const auto& row : m_ownRows) {
        for (int32_t& code : *row) {
            code = code >= SpeltCluster::firstCode ? code : 0;
        }
    }
}

int32_t* JoinMap::row(char32_t letter) {
    if (m_rows[letter] == noJoins.data()) {
        m_rows[letter] = m_ownRows.emplace_back(std::make_unique<Row>())->data();
    }
    // The row belongs to this map (only noJoins, never written, is shared).
    return const_cast<int32_t*>(m_rows[letter]);
}

void JoinMap::mirror(const Slot& join) {
    const int32_t base = keyBase(join.key);
    const int32_t mark = SpeltCluster::markIndex(keyScalar(join.key));
    if ((join.key & keyKindBit) != 0 || uint32_t(base) >= SpeltCluster::lettersEnd || mark < 0) {
        return;
    }
    if (join.code >= noteCode && m_rows[base] == noJoins.data()) {
        return;
    }
    row(char32_t(base))[mark] = join.code < noteCode ? join.code : 0;
}

void JoinMap::keepMarks(char32_t letter, const SpeltLetters::Marks& marks) {
    int32_t* const joins = row(letter);
    for (int32_t i = 0; i < SpeltCluster::markCount; ++i) {
        if (marks.has(i)) {
            joins[i] = SpeltCluster(letter, i).code();
        }
    }
}

} // namespace veldatron
