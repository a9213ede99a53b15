// A value type that reaches up into the terminal: the layer check must refuse it.
#pragma once
#include "High.h"
