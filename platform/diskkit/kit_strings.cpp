/*
 * Looks up texts by key; a null key counts as unknown.
 */
#include "platform/diskkit/kit_strings.h"

#include <cstring>

const char16_t* LoadStringResource(const char* key) {
    if (key != nullptr && std::strcmp(key, "product_name") == 0)
        return u"qva engine";
    return u"";
}
