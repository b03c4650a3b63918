#include "archive/restore/restorer.h"
#include "archive/restore/high.h"
