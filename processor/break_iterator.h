// Walks the places where a text may be broken: line-break opportunities and
// word boundaries as ICU finds them for the default locale, or the "/"
// separators of a path.
#pragma once

#include <memory>

#include "processor/utils/iterator.h"
#include "processor/utils/string.h"

namespace Processor {

enum break_iter_type : int {
    BREAK_LINE = 0,
    BREAK_WORD = 1,
    BREAK_PATH = 2,
};

class BreakIterator : public Iterator {
  public:
    // Starts at position 0 of its own copy of `text`.
    virtual void parse(const String& text) = 0;
    // The current boundary, in UTF-16 units from the start.
    virtual int position() const = 0;
};

// Null for an unknown type or when ICU cannot make the iterator. The path
// iterator visits 0, each following "/" and the text's length, then becomes
// invalid; it cannot go back (prev makes it invalid).
std::unique_ptr<BreakIterator> CreateBreakIterator(break_iter_type type);

}  // namespace Processor
