// A higher subsystem inside the processor folder may include the file layer.
#pragma once
#include "file/high.h"
