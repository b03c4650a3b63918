// The primitives reach up into the image list: the checker must name it.
#pragma once
#include "resizer/backup/high.h"
