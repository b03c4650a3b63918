#pragma once

#include "archive/restore/high.h"
