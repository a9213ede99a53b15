/*
 * Builds the debug text of a position, column before row.
 */
#include "Position.h"

namespace veldatron {

std::string Position::debugDescription() const {
    return "col=" + std::to_string(col) + " row=" + std::to_string(row);
}

} // namespace veldatron
