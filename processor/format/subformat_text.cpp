/*
 * Shortens texts and paths to the limit in the style segment, with "..." for what was dropped. A
 * text loses its end, while a path keeps both ends and tries ever shorter heads. Neither method
 * keeps state between calls.
 */
#include <vector>

#include "processor/break_iterator.h"
#include "processor/format/subformats.h"

namespace Processor {

namespace {

bool IsPathSep(Char c) {
    return c == u'\\' || c == u'/';
}

constexpr int kMaxSeparators = 10;

String Substring(const String& text, int begin, int length) {
    return String(icu::UnicodeString(text, begin, length));
}

}  // namespace

int SubformatEllipsis::DoIt(const Variant* argument, String& out, String* segments) {
    const String text = argument->ToString();
    const int limit = AtoI(segments[SEGMENT_STYLE]);
    // With 3 or less the dots would leave no room for text, so it stays whole.
    if (limit <= 3 || limit >= text.length()) {
        out.append(text);
        return out.length();
    }
    const int room = limit - 3;
    int cut = 0;
    if (std::unique_ptr<BreakIterator> words = CreateBreakIterator(BREAK_WORD)) {
        words->parse(text);
        // For "Hello big world" and limit 12, room is 9; the last boundary within it is 9, which
        // gives "Hello big...".
        for (; words->valid() && words->position() <= room; words->next())
            cut = words->position();
    }
    if (cut == 0)
        cut = room;  // no boundary inside: cut in the word
    out.append(Substring(text, 0, cut)).append(String(u"..."));
    return out.length();
}

int SubformatPathEllipsis::DoIt(const Variant* argument, String& out, String* segments) {
    const String text = argument->ToString();
    const int limit = AtoI(segments[SEGMENT_STYLE]);

    // separators[k - 1] is the position of separator k.
    std::vector<int> separators;
    for (int i = 0; i < text.length() && separators.size() < kMaxSeparators; ++i) {
        if (IsPathSep(text.charAt(i)))
            separators.push_back(i);
    }
    const int n = static_cast<int>(separators.size());
    if (n <= 2) {
        out.append(text);
        return out.length();
    }

    // Head up to and including separator `head`, "...", tail from separator `tail`.
    auto candidate = [&](int head, int tail) {
        const int headEnd = separators[static_cast<std::size_t>(head - 1)] + 1;
        const int tailStart = separators[static_cast<std::size_t>(tail - 1)];
        String shortened = Substring(text, 0, headEnd);
        shortened.append(String(u"..."));
        shortened.append(Substring(text, tailStart, text.length() - tailStart));
        return shortened;
    };
    String last;
    // The first round keeps two separators in the tail, the second only the last one recorded. For
    // "/home/user/a/b/c/f" and limit 16, tail 5 with heads 4, 3 and 2 gives 20, 18 and 13 units,
    // so "/home/.../c/f" is written.
    for (int tail = n > 3 ? n - 1 : n;; tail = n) {
        for (int head = tail - 1; head >= 1; --head) {
            last = candidate(head, tail);
            if (last.length() <= limit) {
                out.append(last);
                return out.length();
            }
        }
        if (tail == n)
            break;
    }
    // Nothing fitted: the shortest candidate, head 1 with tail n, is written although it exceeds
    // the limit.
    out.append(last);
    return out.length();
}

}  // namespace Processor
