#include "GraphemeClusters.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <utility>

namespace veldatron {

namespace {

icu::UnicodeString toUnicodeString(std::u32string_view text) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                         int32_t(text.size()));
}

std::u32string toUtf32(const icu::UnicodeString& text) {
    std::u32string out(size_t(text.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        text.toUTF32(reinterpret_cast<UChar32*>(out.data()), int32_t(out.size()), status);
    out.resize(U_SUCCESS(status) ? size_t(std::max(n, 0)) : 0);
    return out;
}

} // namespace

struct GraphemeClusters::Impl {
    std::unique_ptr<icu::BreakIterator> iterator;
    // The iterator keeps a reference to the text it segments.
    icu::UnicodeString text;

    // UTF-16 offset of the end of the first cluster of `text`, or -1 without an iterator.
    int32_t firstBoundary(std::u32string_view utf32) {
        if (!iterator) {
            return -1;
        }
        text = toUnicodeString(utf32);
        iterator->setText(text);
        iterator->first();
        const int32_t boundary = iterator->next();
        return boundary == icu::BreakIterator::DONE ? text.length() : boundary;
    }
};

GraphemeClusters::GraphemeClusters() : m_impl(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    m_impl->iterator.reset(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        m_impl->iterator.reset();
    }
}

GraphemeClusters::~GraphemeClusters() = default;

bool GraphemeClusters::isSingleCluster(std::u32string_view text) {
    if (text.size() <= 1) {
        return text.size() == 1;
    }
    const int32_t boundary = m_impl->firstBoundary(text);
    // Without ICU data nothing joins: every scalar stays a cell of its own.
    return boundary >= 0 && boundary == m_impl->text.length();
}

std::u32string_view GraphemeClusters::firstCluster(std::u32string_view text) {
    if (text.size() <= 1) {
        return text;
    }
    const int32_t boundary = m_impl->firstBoundary(text);
    if (boundary < 0) {
        return text.substr(0, 1);
    }
    return text.substr(0, size_t(m_impl->text.countChar32(0, boundary)));
}

namespace {

const icu::Normalizer2* nfcNormalizer();

// What composition and segmentation need of a scalar, looked up once: its canonical combining
// class, whether it has a canonical decomposition, whether it is certainly in NFC wherever it
// stands, whether NFC leaves it and the scalars around it alone (it composes with nothing after
// it either), its grapheme cluster break class and whether it is a pictograph.
// Packed in one word, which a loop over a cluster loads and keeps in a register.
class ScalarTraits {
public:
    ScalarTraits() = default;
    ScalarTraits(uint8_t combiningClass, uint8_t breakClass, bool decomposes, bool composed,
                 bool inert, bool pictographic)
        : m_bits(uint32_t(combiningClass) | uint32_t(breakClass) << 8 |
                 uint32_t(decomposes) << 16 | uint32_t(composed) << 17 | uint32_t(inert) << 18 |
                 uint32_t(pictographic) << 19) {}
    uint8_t combiningClass() const { return uint8_t(m_bits); }
    uint8_t breakClass() const { return uint8_t(m_bits >> 8); } // UGraphemeClusterBreak
    bool decomposes() const { return (m_bits >> 16) & 1; }
    bool composed() const { return (m_bits >> 17) & 1; }
    bool inert() const { return (m_bits >> 18) & 1; }
    bool pictographic() const { return (m_bits >> 19) & 1; }

private:
    // Left as it is by default: a cluster's traits are an array filled as it is read.
    uint32_t m_bits;
};

// Filled a block of 256 scalars at a time, when first asked: ICU's property lookups cost more
// than the composition of a short cluster itself.
class ScalarTraitsTable {
public:
    using Block = std::array<ScalarTraits, 256>;
    ScalarTraits operator[](char32_t scalar) { return block(scalar >> 8)[scalar & 0xFF]; }
    // The traits of the scalars index * 256 ... index * 256 + 255.
    const Block& block(char32_t index) {
        const Block* block = m_blocks[index].load(std::memory_order_acquire);
        return block != nullptr ? *block : *fill(index);
    }

private:
    // Out of line: inlined into a loop of lookups, its calls into ICU made the loop keep its
    // values on the stack.
    [[gnu::noinline, gnu::cold]] const Block* fill(char32_t index) {
        auto block = std::make_unique<Block>();
        const icu::Normalizer2* const nfc = nfcNormalizer();
        for (char32_t i = 0; i < 256; ++i) {
            const UChar32 c = UChar32(index << 8 | i);
            (*block)[i] = ScalarTraits(
                uint8_t(u_getCombiningClass(c)),
                uint8_t(u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)),
                u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_CANONICAL,
                u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES,
                nfc != nullptr && nfc->isInert(c),
                bool(u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)));
        }
        const Block* expected = nullptr;
        // Another thread may have filled it meanwhile: its block is kept, ours dropped.
        if (m_blocks[index].compare_exchange_strong(expected, block.get(),
                                                    std::memory_order_acq_rel)) {
            return block.release();
        }
        return expected;
    }

    std::array<std::atomic<const Block*>, (0x10FFFF >> 8) + 1> m_blocks{};
};

// Which marks of the combining diacritical block (U+0300...U+036F) compose with a starter below
// U+0800, asked of ICU once per starter: text with accents sends the letters of these scripts
// with marks again and again, in pairs nearly all of which compose to nothing, and ICU's answer
// costs more than the rest of composing the cluster.
class DiacriticCompositions {
public:
    // False where the pair certainly composes to nothing; true where it may (ICU tells), and
    // for any pair not covered.
    bool mayCompose(char32_t starter, char32_t mark, const icu::Normalizer2& normalizer) {
        const unsigned bit = unsigned(mark - firstMark);
        if (starter >= startersBelow || bit >= markCount) {
            return true;
        }
        Entry& entry = m_entries[starter];
        uint64_t low = entry.low.load(std::memory_order_acquire);
        if ((low & known) == 0) {
            low = fill(entry, starter, normalizer);
        }
        const uint64_t high = entry.high.load(std::memory_order_relaxed);
        // Without a branch: the mark is as random as the marks are.
        const uint64_t inHigh = bit >= 63;
        const uint64_t word = low ^ ((low ^ high) & (0 - inHigh));
        return ((word >> (bit - 63 * inHigh)) & 1) != 0;
    }

private:
    static constexpr char32_t startersBelow = 0x800;
    static constexpr char32_t firstMark = 0x300;
    static constexpr unsigned markCount = 0x70;
    // Marks 0...62 in `low`, beside the bit that says the entry is filled; the rest in `high`.
    static constexpr uint64_t known = uint64_t(1) << 63;
    struct Entry {
        std::atomic<uint64_t> low{0};
        std::atomic<uint64_t> high{0};
    };

    // Threads filling one entry at once store the same words.
    static uint64_t fill(Entry& entry, char32_t starter, const icu::Normalizer2& normalizer) {
        uint64_t words[2] = {0, 0};
        for (unsigned bit = 0; bit < markCount; ++bit) {
            if (normalizer.composePair(UChar32(starter), UChar32(firstMark + bit)) >= 0) {
                words[bit / 63] |= uint64_t(1) << (bit % 63);
            }
        }
        entry.high.store(words[1], std::memory_order_relaxed);
        entry.low.store(words[0] | known, std::memory_order_release);
        return words[0] | known;
    }

    std::array<Entry, startersBelow> m_entries{};
};

ScalarTraitsTable& scalarTraits() {
    static ScalarTraitsTable table;
    return table;
}

// The traits of a cluster's scalars, read in turn: they lie in a block or two, each looked up
// once for each run of its scalars.
class ClusterTraits {
public:
    ScalarTraits operator()(char32_t scalar) {
        if (scalar >> 8 != m_blockIndex) {
            m_blockIndex = scalar >> 8;
            m_block = &m_table.block(m_blockIndex);
        }
        return (*m_block)[scalar & 0xFF];
    }

private:
    ScalarTraitsTable& m_table = scalarTraits();
    const ScalarTraitsTable::Block* m_block = nullptr;
    char32_t m_blockIndex = ~char32_t(0);
};

DiacriticCompositions& diacriticCompositions() {
    static DiacriticCompositions compositions;
    return compositions;
}

const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* const normalizer = icu::Normalizer2::getNFCInstance(status);
    return normalizer;
}

const icu::Normalizer2* nfdNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* const normalizer = icu::Normalizer2::getNFDInstance(status);
    return normalizer;
}

// The longest cluster the short path composes: as long as a cell's cluster may grow; and the
// longest it composes from, decomposed.
constexpr size_t shortNfcLongest = 32;
constexpr size_t shortNfcDecomposed = 2 * shortNfcLongest;

// The full canonical decomposition of a scalar that has one, into `out` (its length, 0 when it
// does not fit or ICU has none).
size_t icuDecomposition(char32_t scalar, std::array<char32_t, shortNfcDecomposed>& out, size_t at) {
    const icu::Normalizer2* const nfd = nfdNormalizer();
    icu::UnicodeString parts;
    if (nfd == nullptr || !nfd->getDecomposition(UChar32(scalar), parts)) {
        return 0;
    }
    const int32_t count = parts.countChar32();
    if (count <= 0 || at + size_t(count) > out.size()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    parts.toUTF32(reinterpret_cast<UChar32*>(out.data() + at), count, status);
    return U_SUCCESS(status) ? size_t(count) : 0;
}

// icuDecomposition(), with the answers for the scalars asked last kept: text of letters with
// marks sends the same few that decompose (a precomposed letter, a mark that stands for another)
// again and again, and ICU's answer costs more than composing the rest of the cluster.
size_t decomposition(char32_t scalar, std::array<char32_t, shortNfcDecomposed>& out, size_t at) {
    struct Kept {
        char32_t scalar = ~char32_t(0);
        uint32_t count = 0;
        std::array<char32_t, 4> parts{};
    };
    thread_local std::array<Kept, 64> kept;
    Kept& slot = kept[scalar % kept.size()];
    if (slot.scalar == scalar) {
        if (at + slot.count > out.size()) {
            return 0;
        }
        std::copy_n(slot.parts.begin(), slot.count, out.begin() + ptrdiff_t(at));
        return slot.count;
    }
    const size_t count = icuDecomposition(scalar, out, at);
    if (count > 0 && count <= slot.parts.size()) {
        slot.scalar = scalar;
        slot.count = uint32_t(count);
        std::copy_n(out.begin() + ptrdiff_t(at), count, slot.parts.begin());
    }
    return count;
}

// Sorts the first `count` keys, which are distinct. Five and more are sorted without a branch
// that depends on them: a letter with many marks has them in random order as often as not, and
// a sort that tests one pair after another guessed wrong at nearly every step. Four or fewer are
// still sorted one pair at a time: a few wrong guesses cost less than the network.
void sortMarks(std::array<uint32_t, shortNfcDecomposed>& keys, size_t count) {
    if (count > 8) {
        // Each key's place is the number of keys below it.
        std::array<uint32_t, shortNfcDecomposed> sorted;
        for (size_t i = 0; i < count; ++i) {
            uint32_t below = 0;
            for (size_t j = 0; j < count; ++j) {
                below += keys[j] < keys[i] ? 1 : 0;
            }
            sorted[below] = keys[i];
        }
        std::copy_n(sorted.begin(), count, keys.begin());
        return;
    }
    if (count <= 4) {
        for (size_t i = 1; i < count; ++i) {
            const uint32_t key = keys[i];
            size_t at = i;
            for (; at > 0 && keys[at - 1] > key; --at) {
                keys[at] = keys[at - 1];
            }
            keys[at] = key;
        }
        return;
    }
    std::fill(keys.begin() + ptrdiff_t(count), keys.begin() + 8, UINT32_MAX);
    const auto exchange = [](uint32_t& a, uint32_t& b) {
        const uint32_t low = a < b ? a : b;
        b = a < b ? b : a;
        a = low;
    };
    uint32_t k0 = keys[0], k1 = keys[1], k2 = keys[2], k3 = keys[3];
    uint32_t k4 = keys[4], k5 = keys[5], k6 = keys[6], k7 = keys[7];
    exchange(k0, k2), exchange(k1, k3), exchange(k4, k6), exchange(k5, k7);
    exchange(k0, k4), exchange(k1, k5), exchange(k2, k6), exchange(k3, k7);
    exchange(k0, k1), exchange(k2, k3), exchange(k4, k5), exchange(k6, k7);
    exchange(k2, k4), exchange(k3, k5);
    exchange(k1, k4), exchange(k3, k6);
    exchange(k1, k2), exchange(k3, k4), exchange(k5, k6);
    keys[0] = k0, keys[1] = k1, keys[2] = k2, keys[3] = k3;
    keys[4] = k4, keys[5] = k5, keys[6] = k6, keys[7] = k7;
}

// NFC of the clusters nearly every cell holds, without ICU's general machinery: text that is
// composed already (every scalar composed wherever it stands, marks in canonical order), and a
// starter followed by marks, each of which (the starter too) may decompose into a starter and
// marks: the marks are put in canonical order and composed with the starter where no mark of
// their class comes between. Nothing otherwise.
std::optional<std::u32string_view> shortNfc(std::u32string_view text,
                                            const icu::Normalizer2& normalizer,
                                            std::u32string& storage) {
    if (text.empty() || text.size() > shortNfcLongest) {
        return std::nullopt;
    }
    ClusterTraits traitsOf;
    std::array<ScalarTraits, shortNfcDecomposed> traits;
    bool composed = true;
    bool ordered = true;
    bool decomposed = false;
    uint8_t lastClass = 0;
    // No branch a scalar: every scalar is read whatever the ones before said.
    for (size_t i = 0; i < text.size(); ++i) {
        traits[i] = traitsOf(text[i]);
        composed &= traits[i].composed();
        const uint8_t cc = traits[i].combiningClass();
        ordered &= (cc == 0) | (lastClass <= cc);
        lastClass = cc;
        decomposed |= traits[i].decomposes();
    }
    if (composed && ordered) {
        return text;
    }
    // The text fully decomposed: it must be a starter and marks.
    std::array<char32_t, shortNfcDecomposed> scalars;
    if (decomposed) {
        size_t length = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (!traits[i].decomposes()) {
                scalars[length++] = text[i];
                continue;
            }
            const size_t parts = decomposition(text[i], scalars, length);
            if (parts == 0) {
                return std::nullopt;
            }
            length += parts;
        }
        text = {scalars.data(), length};
        for (size_t i = 0; i < length; ++i) {
            traits[i] = traitsOf(text[i]);
        }
    }
    if (traits[0].combiningClass() != 0 || traits[0].decomposes()) {
        return std::nullopt;
    }
    // The marks in canonical order: by class, and as they came within one class; a scalar of
    // class 0 after the starter (the grapheme joiner among the diacritics) that composes with
    // nothing before it keeps the marks on either side apart, and starts a run of its own. Each
    // is its run, its class and its place, sorted as a number.
    std::array<uint32_t, shortNfcDecomposed> marks;
    const size_t count = text.size() - 1;
    uint32_t run = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const uint8_t cc = traits[i].combiningClass();
        if (traits[i].decomposes() || (cc == 0 && !traits[i].composed())) {
            return std::nullopt;
        }
        run += cc == 0;
        marks[i - 1] = run << 16 | uint32_t(cc) << 8 | uint32_t(i);
    }
    sortMarks(marks, count);
    // Composed in place; marks in order that compose with nothing leave the text as it came.
    std::array<char32_t, shortNfcDecomposed> out;
    size_t length = 1;
    size_t starterAt = 0;
    char32_t starter = text[0];
    bool composedAny = false;
    uint8_t lastKept = 0;
    DiacriticCompositions& diacritics = diacriticCompositions();
    bool reordered = false;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = marks[i] & 0xFF;
        reordered |= at != i + 1; // each key holds its place
        const char32_t mark = text[at];
        const uint8_t cc = uint8_t(marks[i] >> 8);
        if (cc == 0) {
            // The marks after it are blocked from the starter before, and may compose with it.
            out[starterAt] = starter;
            starterAt = length;
            starter = mark;
            out[length++] = mark;
            lastKept = 0;
            continue;
        }
        // A mark composed wherever it stands composes with nothing before it. The tests are
        // taken together, a branch a mark that is rarely taken: one after another, random marks
        // made each a guess.
        const bool unblocked = lastKept < cc;
        const bool composable = !traits[at].composed();
        if (unblocked & composable & diacritics.mayCompose(starter, mark, normalizer)) {
            const UChar32 composite = normalizer.composePair(UChar32(starter), UChar32(mark));
            if (composite >= 0) {
                starter = char32_t(composite);
                composedAny = true;
                continue;
            }
        }
        out[length++] = mark;
        lastKept = cc;
    }
    if (!reordered && !decomposed && !composedAny) {
        return text;
    }
    out[starterAt] = starter;
    storage.assign(out.data(), length);
    return std::u32string_view(storage);
}

// The hash of a text fully decomposed, which canonical reordering keeps: starters in turn, and
// between them the marks' sum, in which each mark counts with its class and its place among
// the marks of that class (the order canonical reordering keeps). Canonically equivalent texts
// have one full decomposition up to that reordering, and so one hash; marks of one class in
// another order make another.
class CanonicalHash {
public:
    // Adds a scalar of `combiningClass`; for a mark, gives its place among the marks of its
    // class in the run (1 for the first).
    uint8_t add(char32_t scalar, uint8_t combiningClass) {
        ++m_length;
        if (combiningClass == 0) {
            endRun();
            m_hash = (m_hash ^ scalar) * 0xFF51AFD7ED558CCDull;
            return 0;
        }
        // While the run is in canonical order, a class's marks are together: the place follows
        // from the mark before. A short run out of order counts them one by one; a long one
        // keeps a count per class.
        if (m_runLength == scannedMarks) {
            m_counting = true;
            m_places.fill(0);
            for (const uint8_t earlier : m_classes) {
                ++m_places[earlier];
            }
        }
        uint8_t place = 1;
        if (m_counting) {
            place = ++m_places[combiningClass];
        } else {
            if (m_ordered && combiningClass >= m_lastClass) {
                place = combiningClass == m_lastClass ? uint8_t(m_lastPlace + 1) : 1;
            } else {
                m_ordered = false;
                for (size_t i = 0; i < m_runLength; ++i) {
                    place += m_classes[i] == combiningClass ? 1 : 0;
                }
            }
            m_classes[m_runLength] = combiningClass;
            m_lastClass = combiningClass;
            m_lastPlace = place;
        }
        ++m_runLength;
        uint64_t mark = uint64_t(scalar) | uint64_t(combiningClass) << 21 | uint64_t(place) << 29;
        mark *= 0x9E3779B97F4A7C15ull;
        m_marks += mark ^ (mark >> 31);
        return place;
    }
    uint32_t hash() {
        endRun();
        uint64_t h = (m_hash ^ m_length) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        return uint32_t(h);
    }

private:
    // The marks of a run counted one by one, each against those before it.
    static constexpr size_t scannedMarks = 16;

    void endRun() {
        if (m_runLength == 0) {
            return;
        }
        m_hash = (m_hash ^ m_marks) * 0xC4CEB9FE1A85EC53ull;
        m_marks = 0;
        m_runLength = 0;
        m_ordered = true;
        m_lastClass = 0;
        m_counting = false;
    }

    uint64_t m_hash = 0x9E3779B97F4A7C15ull;
    uint64_t m_marks = 0;
    uint64_t m_length = 0;
    // The run's marks so far; the classes of the first ones, whether they are in canonical
    // order, and the last one's class and place.
    size_t m_runLength = 0;
    std::array<uint8_t, scannedMarks> m_classes;
    bool m_ordered = true;
    uint8_t m_lastClass = 0;
    uint8_t m_lastPlace = 0;
    // Past those: per class, the marks of the run so far (modulo 256, as the hash takes places).
    bool m_counting = false;
    std::array<uint8_t, 256> m_places;
};

// canonicalKey() of any text: its NFD form from ICU, hashed as the short path hashes the full
// decomposition.
GraphemeClusters::CanonicalKey icuCanonicalKey(std::u32string_view text) {
    CanonicalHash hash;
    const icu::Normalizer2* const nfd = nfdNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    const std::u32string decomposed =
        nfd == nullptr ? std::u32string(text)
                       : toUtf32(nfd->normalize(toUnicodeString(text), status));
    ScalarTraitsTable& table = scalarTraits();
    for (const char32_t scalar : U_SUCCESS(status) ? std::u32string_view(decomposed) : text) {
        hash.add(scalar, scalar <= 0x10FFFF ? table[scalar].combiningClass() : 0);
    }
    return {hash.hash(), 0};
}

} // namespace

GraphemeClusters::CanonicalKey GraphemeClusters::canonicalKey(std::u32string_view text) {
    const icu::Normalizer2* const normalizer = nfcNormalizer();
    if (text.size() > shortNfcLongest || normalizer == nullptr) {
        return icuCanonicalKey(text);
    }
    ClusterTraits traitsOf;
    DiacriticCompositions& diacritics = diacriticCompositions();
    CanonicalHash hash;
    // Scalars of the full decomposition, less those that may compose with a starter before.
    size_t shortest = 0;
    // The last starter, while no mark after it may compose with it: a mark composes with none
    // before it, and with it only where the table says it may or a mark composed first
    // (canonical order may take any mark of the run first, and the composite may take marks
    // the starter does not).
    char32_t starter = 0;
    bool starterInert = false;
    bool afterStarter = false;
    // The marks since it counted as certain to stay that another starter may take: a mark of
    // the run that may compose makes them uncertain again.
    size_t composable = 0;
    for (const char32_t scalar : text) {
        if (scalar > 0x10FFFF) {
            return icuCanonicalKey(text);
        }
        const ScalarTraits traits = traitsOf(scalar);
        if (traits.decomposes()) {
            std::array<char32_t, shortNfcDecomposed> parts;
            const size_t count = decomposition(scalar, parts, 0);
            if (count == 0) {
                return icuCanonicalKey(text);
            }
            for (size_t i = 0; i < count; ++i) {
                hash.add(parts[i], traitsOf(parts[i]).combiningClass());
            }
            // Its parts compose again, perhaps with the marks after them too; and the starter
            // kept is not known.
            shortest -= std::exchange(composable, 0);
            afterStarter = false;
            continue;
        }
        const uint8_t cc = traits.combiningClass();
        const uint8_t place = hash.add(scalar, cc);
        // A scalar in NFC wherever it stands composes with nothing before it; any other with
        // the starter before it, a diacritic with no inert one, with one of the alphabets where
        // the table says so. A mark after one of its class that stays is blocked by it: only a
        // composition before would free it, and that undoes the count here anyway.
        if (traits.composed()) {
            ++shortest;
        } else if (cc != 0 && afterStarter &&
                   (starterInert || place > 1 ||
                    !diacritics.mayCompose(starter, scalar, *normalizer))) {
            ++shortest;
            ++composable;
        } else {
            shortest -= std::exchange(composable, 0);
            afterStarter = false;
        }
        if (cc == 0) {
            // One that may compose with the starter before leaves the starter unknown.
            starter = scalar;
            starterInert = traits.inert();
            afterStarter = traits.composed();
            composable = 0;
        }
    }
    return {hash.hash(), shortest};
}

std::u32string_view GraphemeClusters::nfc(std::u32string_view text, std::u32string& storage) {
    // Text below U+0300 holds no combining mark, so it is composed already.
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x300; })) {
        return text;
    }
    const icu::Normalizer2* const normalizer = nfcNormalizer();
    if (normalizer == nullptr) {
        return text;
    }
    if (const std::optional<std::u32string_view> composed = shortNfc(text, *normalizer, storage)) {
        return *composed;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = normalizer->normalize(toUnicodeString(text), status);
    if (U_FAILURE(status)) {
        return text;
    }
    storage = toUtf32(result);
    return storage;
}

namespace {

// What the break classes of a cluster's last scalar and of the scalar after it say of a break
// between them: the extended grapheme cluster rules, each of which looks at that pair alone, but
// for the few that look further back (a pictograph after a joiner, a second regional indicator,
// and ICU's rule that keeps an Indic consonant after a virama and the marks or joiner after it).
enum class PairRule : uint8_t { breaks, joins, looksBack };

// Classes from U_GCB_OTHER (0) to U_GCB_ZWJ; a later ICU's new ones look back.
constexpr int breakClasses = U_GCB_ZWJ + 1;

constexpr std::array<std::array<PairRule, breakClasses>, breakClasses> pairRules = [] {
    std::array<std::array<PairRule, breakClasses>, breakClasses> rules{};
    const auto each = [&](auto&& rule) {
        for (int last = 0; last < breakClasses; ++last) {
            for (int next = 0; next < breakClasses; ++next) {
                rule(last, next, rules[size_t(last)][size_t(next)]);
            }
        }
    };
    // The rules from the lowest priority to the highest, each over those before it; where none
    // applies, the pair breaks.
    each([](int last, int next, PairRule& rule) {
        const bool markOrJoiner = last == U_GCB_EXTEND || last == U_GCB_ZWJ;
        // The classes of emoji modifiers and of what they followed, none of which Unicode gives
        // any scalar since version 11, are asked of the iterator.
        const bool obsolete = (last >= U_GCB_E_BASE && last <= U_GCB_GLUE_AFTER_ZWJ) ||
                              (next >= U_GCB_E_BASE && next <= U_GCB_GLUE_AFTER_ZWJ);
        // A pictograph after a joiner, a consonant (of class Other, as pictographs are) after a
        // virama and what may follow it, a regional indicator after another.
        if ((markOrJoiner && next == U_GCB_OTHER) || obsolete ||
            (last == U_GCB_REGIONAL_INDICATOR && next == U_GCB_REGIONAL_INDICATOR)) {
            rule = PairRule::looksBack;
        }
        if (last == U_GCB_PREPEND || next == U_GCB_EXTEND || next == U_GCB_ZWJ ||
            next == U_GCB_SPACING_MARK) {
            // After a prepended character; before a mark, a joiner or a spacing mark.
            rule = PairRule::joins;
        }
        // The jamo of a Hangul syllable.
        const bool leading = last == U_GCB_L;
        const bool vowel = last == U_GCB_LV || last == U_GCB_V;
        const bool trailing = last == U_GCB_LVT || last == U_GCB_T;
        if ((leading &&
             (next == U_GCB_L || next == U_GCB_V || next == U_GCB_LV || next == U_GCB_LVT)) ||
            (vowel && (next == U_GCB_V || next == U_GCB_T)) || (trailing && next == U_GCB_T)) {
            rule = PairRule::joins;
        }
        // Around a control, but CR LF.
        const auto control = [](int c) {
            return c == U_GCB_CONTROL || c == U_GCB_CR || c == U_GCB_LF;
        };
        if (control(last) || control(next)) {
            rule = PairRule::breaks;
        }
        if (last == U_GCB_CR && next == U_GCB_LF) {
            rule = PairRule::joins;
        }
    });
    return rules;
}();

} // namespace

std::optional<bool> GraphemeClusters::extends(std::u32string_view cluster, char32_t scalar) {
    if (cluster.empty() || scalar > 0x10FFFF || cluster.back() > 0x10FFFF) {
        return std::nullopt;
    }
    ScalarTraitsTable& table = scalarTraits();
    const ScalarTraits next = table[scalar];
    const ScalarTraits last = table[cluster.back()];
    if (last.breakClass() >= breakClasses || next.breakClass() >= breakClasses) {
        return std::nullopt;
    }
    switch (pairRules[last.breakClass()][next.breakClass()]) {
    case PairRule::breaks:
        return false;
    case PairRule::joins:
        return true;
    case PairRule::looksBack:
        break;
    }
    if (next.pictographic() && last.breakClass() == U_GCB_ZWJ) {
        // A pictograph, its marks, a joiner: the next pictograph is of the same sequence.
        size_t at = cluster.size() - 1;
        while (at > 0 && table[cluster[at - 1]].breakClass() == U_GCB_EXTEND) {
            --at;
        }
        if (at > 0 && table[cluster[at - 1]].pictographic()) {
            return true;
        }
        return std::nullopt;
    }
    if (last.breakClass() == U_GCB_REGIONAL_INDICATOR &&
        next.breakClass() == U_GCB_REGIONAL_INDICATOR) {
        // Flags pair their letters from the first: an odd number before joins the next.
        size_t count = 0;
        for (size_t at = cluster.size();
             at > 0 && table[cluster[at - 1]].breakClass() == U_GCB_REGIONAL_INDICATOR; --at) {
            ++count;
        }
        return count % 2 == 1;
    }
    return std::nullopt;
}

uint8_t GraphemeClusters::markClass(char32_t mark) {
    if (mark > 0x10FFFF) {
        return 0;
    }
    const ScalarTraits traits = scalarTraits()[mark];
    return traits.decomposes() ? 0 : traits.combiningClass();
}

bool GraphemeClusters::keepsMark(char32_t starter, char32_t mark) {
    const icu::Normalizer2* const normalizer = nfcNormalizer();
    if (normalizer == nullptr || starter > 0x10FFFF || markClass(mark) == 0) {
        return false;
    }
    const ScalarTraits traits = scalarTraits()[starter];
    if (!traits.composed() || traits.combiningClass() != 0) {
        return false;
    }
    if (!traits.decomposes()) {
        return normalizer->composePair(UChar32(starter), UChar32(mark)) < 0;
    }
    // A starter that decomposes holds marks of its own, which the mark may reorder with or be
    // blocked by: only the whole pair tells. A letter is learnt against every mark at once, and
    // the short path answers in a fraction of ICU's time.
    const std::array<char32_t, 2> pair{starter, mark};
    const std::u32string_view text(pair.data(), pair.size());
    std::u32string composed;
    return nfc(text, composed) == text;
}

std::u32string GraphemeClusters::nfc(std::u32string_view text) {
    std::u32string storage;
    return std::u32string(nfc(text, storage));
}

} // namespace veldatron
