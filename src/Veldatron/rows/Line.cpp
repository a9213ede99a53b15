/*
 * Collects the fragments of one logical line with their running total length, and renders them as
 * a debug string.
 */
#include "Line.h"

namespace veldatron {

void Line::add(LineFragment fragment) {
    m_length += fragment.length;
    m_fragments.push_back(std::move(fragment));
}

std::string Line::debugDescription() const {
    if (m_fragments.empty()) {
        return "[]";
    }
    std::string out = std::to_string(m_fragments.size()) + "/" + std::to_string(m_length) + ": [";
    for (const LineFragment& fragment : m_fragments) {
        // An absent text compares unequal to "\n" and adds nothing. Each fragment, the last
        // included, is followed by "][".
        if (fragment.text == "\n") {
            out += "\\n";
        } else if (fragment.text) {
            out += *fragment.text;
        }
        out += "][";
    }
    return out;
}

} // namespace veldatron
