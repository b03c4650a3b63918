// Downward includes are fine, also into the processor's foundation folders.
#pragma once
#include "common/low.h"
#include "processor/gc/interface.h"
