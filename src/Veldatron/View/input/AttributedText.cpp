/*
 * Builds one string piece by piece while recording which shared attributes object covers each span
 * of it, so a caller can look up the attributes at any UTF-16 index.
 */
#include "AttributedText.h"

namespace veldatron {

void AttributedText::append(const QString& text,
                            const std::shared_ptr<const RunAttributes>& attributes) {
    if (text.isEmpty()) {
        return;
    }
    const int start = int(m_string.size());
    m_string += text;
    if (!m_runs.empty() && m_runs.back().attributes == attributes) {
        m_runs.back().length += int(text.size());
        return;
    }
    m_runs.push_back({start, int(text.size()), attributes});
}

const RunAttributes* AttributedText::attributesAt(int index) const {
    // A linear scan over the runs: with runs {0,3} and {3,2}, index 4 falls in the second, and
    // index 5 in none.
    for (const Run& run : m_runs) {
        if (index >= run.start && index < run.start + run.length) {
            return run.attributes.get();
        }
    }
    return nullptr;
}

} // namespace veldatron
