// Named texts under one child node: the form in which a container's
// configuration values and the node settings travel in messages. Both are
// read from answers, so every entry is checked by its record's rule and the
// number of entries is bounded before anything is kept.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "platform/agent/tree/message_tree.h"

namespace QXA {

using TextMap = std::map<std::string, std::string>;

// Writes the child `tag` with one named child per entry; 0 or -1.
int WriteTextMap(QXL::QXLTreeIterator& cursor, int tag, const TextMap& map);

// Reads the named children of the child `tag` into `map` (an absent child
// leaves it as it is: 0). -1 for an unnamed child, one that is not a text,
// one `accept` refuses, or more than `max_entries`; `map` is then partly
// filled and the caller drops it.
int ReadTextMap(QXL::QXLTreeIterator& cursor, int tag, std::size_t max_entries,
                const std::function<bool(const std::string& key, const std::string& text)>& accept,
                TextMap& map);

}  // namespace QXA
