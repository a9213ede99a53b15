#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veldatron {

// Grapheme-cluster segmentation (the Unicode extended grapheme cluster rules) and canonical
// composition, as the print path needs them: whether a character followed by one more scalar is
// still one cluster, and the normalised form under which equivalent clusters share one cell code.
// Backed by ICU; keeps one break iterator, so an instance belongs to one thread (the terminal's).
class GraphemeClusters {
public:
    GraphemeClusters();
    ~GraphemeClusters();
    GraphemeClusters(const GraphemeClusters&) = delete;
    GraphemeClusters& operator=(const GraphemeClusters&) = delete;

    // True when the text is exactly one extended grapheme cluster (false for empty text).
    bool isSingleCluster(std::u32string_view text);
    // Whether a cluster (one extended grapheme cluster) followed by one more scalar is still
    // one, from the break classes of the cluster's last scalar and of the scalar, as the rules
    // decide nearly every pair (Hangul jamo, marks, spacing marks, joiners, prepended
    // characters, controls); where a rule looks further back, from the cluster's end (a
    // pictograph after a joiner that follows a pictograph and its marks, a regional indicator
    // after others). None where isSingleCluster() must be asked: a scalar of class Other after a
    // mark or a joiner, but a pictograph that goes on an emoji sequence (ICU's rules join an
    // Indic consonant there to one a virama before links it to).
    static std::optional<bool> extends(std::u32string_view cluster, char32_t scalar);
    // The first extended grapheme cluster of the text (empty for empty text).
    std::u32string_view firstCluster(std::u32string_view text);
    // The canonical composition (NFC) of the text. Canonically equivalent texts give the same
    // result ("e" U+0301 and U+00E9; marks of different classes in either order).
    static std::u32string nfc(std::u32string_view text);
    // The same without a copy: the text itself where it is composed already, else its NFC form
    // in `storage` (whose memory is reused from call to call).
    static std::u32string_view nfc(std::u32string_view text, std::u32string& storage);
    // What a table of clusters keys a cluster by, without normalising it: a hash that every
    // canonically equivalent text shares, and the fewest scalars its NFC form may have (the
    // scalars it has, fully decomposed, less every one that may compose). Where nothing
    // decomposes nor composes, the NFC form is the text with its marks reordered at most.
    struct CanonicalKey {
        uint32_t hash = 0;
        size_t shortestNfc = 0;
    };
    static CanonicalKey canonicalKey(std::u32string_view text);
    // The canonical combining class of a mark that no normalisation changes on its own (0 for
    // one that decomposes, and for every starter).
    static uint8_t markClass(char32_t mark);
    // Whether a starter followed by a mark is its own NFC form: a starter no normalisation
    // changes, and a mark of markClass() above 0 that does not compose with it nor reorder with
    // the marks the starter holds.
    static bool keepsMark(char32_t starter, char32_t mark);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace veldatron
