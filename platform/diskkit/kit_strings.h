// Stand-in for the disk kit's string resources: texts looked up by key.
#pragma once

// The text of a resource, valid for the life of the process; an empty text
// for a key the kit does not know. "product_name" is the name under which the
// engine locks disks.
const char16_t* LoadStringResource(const char* key);
