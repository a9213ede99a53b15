#include "HostileImages.h"

std::vector<HostileCase> coreHostileCases() {
    return {};
}
