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

// What composition needs of a BMP scalar, looked up once: its canonical combining class, whether
// it has a canonical decomposition, and whether it is certainly in NFC wherever it stands.
struct ScalarTraits {
    uint8_t combiningClass;
    bool decomposes;
    bool composed;
};

// Filled a block of 256 scalars at a time, when first asked: ICU's property lookups cost more
// than the composition of a short cluster itself.
class ScalarTraitsTable {
public:
    ScalarTraits operator[](char32_t scalar) {
        const Block* block = m_blocks[scalar >> 8].load(std::memory_order_acquire);
        if (block == nullptr) {
            block = fill(scalar >> 8);
        }
        return (*block)[scalar & 0xFF];
    }

private:
    using Block = std::array<ScalarTraits, 256>;

    const Block* fill(char32_t index) {
        auto block = std::make_unique<Block>();
        for (char32_t i = 0; i < 256; ++i) {
            const UChar32 c = UChar32(index << 8 | i);
            (*block)[i] = ScalarTraits{
                uint8_t(u_getCombiningClass(c)),
                u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_CANONICAL,
                u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES};
        }
        const Block* expected = nullptr;
        // Another thread may have filled it meanwhile: its block is kept, ours dropped.
        if (m_blocks[index].compare_exchange_strong(expected, block.get(),
                                                    std::memory_order_acq_rel)) {
            return block.release();
        }
        return expected;
    }

    std::array<std::atomic<const Block*>, 256> m_blocks{};
};

// Which marks of the combining diacritical block (U+0300...U+036F) compose with a starter below
// U+0800, asked of ICU once per starter: text with accents sends the letters of these scripts
// with marks again and again, in pairs nearly all of which compose to nothing, and ICU's answer
// costs more than the rest of composing the cluster.
class DiacriticCompositions {
public:
    static bool covers(char32_t starter, char32_t mark) {
        return starter < startersBelow && mark >= firstMark && mark < firstMark + markCount;
    }
    // The pair must be covered.
    bool mayCompose(char32_t starter, char32_t mark, const icu::Normalizer2& normalizer) {
        Entry& entry = m_entries[starter];
        uint64_t low = entry.low.load(std::memory_order_acquire);
        if ((low & known) == 0) {
            low = fill(entry, starter, normalizer);
        }
        const unsigned bit = unsigned(mark - firstMark);
        const uint64_t word = bit < 63 ? low : entry.high.load(std::memory_order_relaxed);
        return ((word >> (bit % 63)) & 1) != 0;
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

DiacriticCompositions& diacriticCompositions() {
    static DiacriticCompositions compositions;
    return compositions;
}

const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* const normalizer = icu::Normalizer2::getNFCInstance(status);
    return normalizer;
}

// NFC of the clusters nearly every cell holds, without ICU's general machinery: text that is
// composed already (every scalar composed wherever it stands, marks in canonical order), and a
// starter followed by marks, none of which decomposes, whose marks are put in canonical order
// and composed with the starter where no mark of their class comes between. Nothing otherwise.
std::optional<std::u32string_view> shortNfc(std::u32string_view text,
                                            const icu::Normalizer2& normalizer,
                                            std::u32string& storage) {
    ScalarTraitsTable& table = scalarTraits();
    DiacriticCompositions& diacritics = diacriticCompositions();
    constexpr size_t longest = 8;
    if (text.empty() || text.size() > longest) {
        return std::nullopt;
    }
    std::array<ScalarTraits, longest> traits;
    bool composed = true;
    bool ordered = true;
    bool starterAndMarks = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] > 0xFFFF) {
            return std::nullopt;
        }
        traits[i] = table[text[i]];
        composed = composed && traits[i].composed;
        const uint8_t cc = traits[i].combiningClass;
        if (i > 0 && cc != 0 && traits[i - 1].combiningClass > cc) {
            ordered = false;
        }
        starterAndMarks = starterAndMarks && !traits[i].decomposes && (cc == 0) == (i == 0);
    }
    if (composed && ordered) {
        return text;
    }
    if (!starterAndMarks) {
        return std::nullopt;
    }
    std::array<size_t, longest> marks;
    size_t count = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        // Canonical order: by class, and as they came within one class.
        size_t at = count++;
        for (; at > 0 && traits[marks[at - 1]].combiningClass > traits[i].combiningClass; --at) {
            marks[at] = marks[at - 1];
        }
        marks[at] = i;
    }
    // Marks in order that compose with nothing leave the text as it came: it is copied only
    // once it changes.
    std::u32string& out = storage;
    bool changed = !ordered;
    if (changed) {
        out.assign(1, text[0]);
    }
    char32_t starter = text[0];
    uint8_t lastKept = 0;
    for (size_t i = 0; i < count; ++i) {
        const char32_t mark = text[marks[i]];
        const uint8_t cc = traits[marks[i]].combiningClass;
        // A mark composed wherever it stands composes with nothing before it.
        if (lastKept < cc && !traits[marks[i]].composed &&
            (!DiacriticCompositions::covers(starter, mark) ||
             diacritics.mayCompose(starter, mark, normalizer))) {
            const UChar32 composite = normalizer.composePair(UChar32(starter), UChar32(mark));
            if (composite >= 0) {
                if (!changed) {
                    // In order and nothing composed so far: the starter and every mark before.
                    out.assign(text.substr(0, 1 + i));
                    changed = true;
                }
                starter = char32_t(composite);
                out[0] = starter;
                continue;
            }
        }
        if (changed) {
            out.push_back(mark);
        }
        lastKept = cc;
    }
    return changed ? std::u32string_view(out) : text;
}

} // namespace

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

uint8_t GraphemeClusters::markClass(char32_t mark) {
    if (mark > 0xFFFF) {
        return 0;
    }
    const ScalarTraits traits = scalarTraits()[mark];
    return traits.decomposes ? 0 : traits.combiningClass;
}

bool GraphemeClusters::keepsMark(char32_t starter, char32_t mark) {
    const icu::Normalizer2* const normalizer = nfcNormalizer();
    if (normalizer == nullptr || starter > 0xFFFF || markClass(mark) == 0) {
        return false;
    }
    // A starter that decomposes holds marks of its own, which those after it may reorder with.
    const ScalarTraits traits = scalarTraits()[starter];
    return traits.composed && !traits.decomposes && traits.combiningClass == 0 &&
           normalizer->composePair(UChar32(starter), UChar32(mark)) < 0;
}

std::u32string GraphemeClusters::nfc(std::u32string_view text) {
    std::u32string storage;
    return std::u32string(nfc(text, storage));
}

} // namespace veldatron
