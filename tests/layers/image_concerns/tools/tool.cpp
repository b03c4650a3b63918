#include "resizer/backup/high.h"
#include "resizer/library/low.h"
