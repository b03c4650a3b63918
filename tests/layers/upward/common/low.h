// A foundation header that reaches up into the file layer: the checker must name it.
#pragma once
#include "file/high.h"
