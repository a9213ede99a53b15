#include "HostileImages.h"

std::vector<HostileCase> viewHostileCases() {
    return {};
}
