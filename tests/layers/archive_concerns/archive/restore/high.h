#pragma once

#include "archive/format/low.h"
