// The image list may use the primitives and the volumes' faces.
#pragma once
#include "resizer/library/low.h"
#include "backup/archive_reader.h"
