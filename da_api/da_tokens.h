// The name tables of the engine's C-level interface: the names of the
// properties and of the disk kit's file-system types, with their values. The
// kit writes and reads saved batches of operations by these names, and
// callers look properties up by name.
//
// A table is an array of rows ended by a row whose name is null; the end row
// carries the value a lookup answers for a name that is not in the table (0
// for properties, all ones for file systems). The property table has a row
// for every named property (da_api/da_properties.h); the file-system table
// names two types twice ("fat16" and "fat" are both 9), and a lookup of the
// value gives the first.
#pragma once

#include "common/export.h"

struct da_token {
    const char* name;
    unsigned long long value;
};

QVA_EXPORT const da_token* DaGetPropTokens();
QVA_EXPORT const da_token* DaGetFsTokens();
// The name of the first row with `value`; null when no row has it.
QVA_EXPORT const char* DaGetTokenText(const da_token* table, unsigned long long value);
// The value of the first row whose name equals `name` byte for byte; the end
// row's value when none does.
QVA_EXPORT unsigned long long DaGetTokenValue(const da_token* table, const char* name);
