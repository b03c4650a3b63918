/*
 * Picks one text out of a list of alternatives according to an argument. Choose splits the list
 * into limit, operators and text, and hands each alternative to DoChoice, stopping at the first
 * nonzero result. SubformatChoice compares the argument with the limit, while SubformatConcord
 * reuses the same parsing but matches the limit against a grammatical form number from getAmount.
 * Concord keeps that number and a fallback text in members, which its DoIt must set before Choose
 * runs.
 */
#include <cmath>
#include <cstdlib>

#include "common/version.h"
#include "processor/format/subformats.h"

namespace Processor {

namespace {

int CompareNumbers(double a, double b) {
    return a > b ? 1 : a < b ? -1 : 0;
}

// Truncation toward zero into an int, saturating; NaN gives 0.
int ToInt(double value) {
    // NaN is the one value unequal to itself. It and the two bounds are handled first because
    // casting a double outside the int range is undefined; 2.9 gives 2 and 3e9 gives 2147483647.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

// These are both the parser states of Choose and the indexes of the parts that DoChoice reads, so
// the two uses must change together. Within an alternative the state only moves forward.
enum { kLimit = 0, kOperators = 1, kText = 2 };

}  // namespace

SubformatChoice::SubformatChoice() = default;
SubformatChoice::~SubformatChoice() = default;

bool SubformatChoice::Accepts(const Variant* argument) {
    switch (argument->GetType()) {
        case Variant::TDate:
        case Variant::TDouble:
        case Variant::TLong:
        case Variant::TString:
        case Variant::TLong64:
        case Variant::TBool:
            return true;
        default:
            return false;  // nothing is written for other kinds
    }
}

double SubformatChoice::num(const Variant* argument) {
    switch (argument->GetType()) {
        case Variant::TDate:
            return argument->GetDate();
        case Variant::TDouble:
            return argument->GetDouble();
        case Variant::TLong:
            return static_cast<double>(argument->GetLong());
        case Variant::TLong64:
            return static_cast<double>(argument->GetLong64());
        case Variant::TString:
            // A string is judged by its length, so "abc" counts as 3 and a limit of 0 selects the
            // empty string.
            return argument->GetString().length();
        case Variant::TBool:
            return argument->GetBool() ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

// The reader is created on first use and kept for later limits. Fractions are cut, so a limit read
// as 1.5 acts as 1.
int SubformatChoice::atoi(const String& limit) {
    if (limitReader_ == nullptr)
        limitReader_ = CreateNumberFormat(FMT_NUMBER);
    return ToInt(limitReader_->UnFormat(limit, nullptr));
}

int SubformatChoice::DoIt(const Variant* argument, String& out, String* segments) {
    if (!Accepts(argument))
        return 0;
    return Choose(argument, out, segments[SEGMENT_STYLE]);
}

// With "0#none|1#one|1<many" and the argument 5, the limits 0 and 1 fail their "#" test, then "1<"
// matches and "many" is appended. Order matters, as the first match wins.
int SubformatChoice::Choose(const Variant* argument, String& out, const String& alternatives) {
    String parts[3];
    int state = kLimit;
    bool literal = false;
    for (int i = 0; i < alternatives.length(); ++i) {
        const Char c = alternatives.charAt(i);
        // The toggle itself is not copied. Directly after the operators it starts the text, and
        // until the next toggle even "|" and "#" are plain characters.
        if (c == kLiteralToggle) {
            if (state == kOperators)
                state = kText;
            literal = !literal;
            continue;
        }
        if (literal) {
            parts[state].append(c);
            continue;
        }
        switch (c) {
            case u'<':
                // "<" is an operator only directly after the limit. "1<#x" therefore has the
                // operators "<#", while "1#<b>" has the operator "#" and the text "<b>".
                if (state == kLimit) {
                    parts[kOperators].append(c);
                    state = kOperators;
                } else {
                    state = kText;  // from the operators on, "<" starts or is text
                    parts[kText].append(c);
                }
                break;
            case u'#':
            case u'\u2264':
            case u'>':
                if (state == kText) {
                    parts[kText].append(c);
                } else {
                    parts[kOperators].append(c);
                    state = kOperators;
                }
                break;
            case u' ':
                // The blank that ends the operators belongs to the text: "1# x" yields " x".
                if (state == kOperators)
                    state = kText;
                if (state == kText)
                    parts[kText].append(c);
                break;  // blanks before the limit are dropped
            case u'|':
                if (state == kLimit) {
                    parts[kLimit].append(c);
                    break;
                }
                if (const int result = DoChoice(argument, out, parts); result != 0)
                    return result;
                for (String& part : parts)
                    part.clear();
                state = kLimit;
                break;
            default:
                if (state == kOperators)
                    state = kText;
                parts[state].append(c);
                break;
        }
    }
    // The last alternative has no "|" after it, so it is tested here.
    return DoChoice(argument, out, parts);
}

// The operators read from the limit to the argument: "1<" holds for arguments above 1 and "1>" for
// those below. One matching operator is enough, so "1<#" accepts 1 and everything above.
int SubformatChoice::DoChoice(const Variant* argument, String& out, String* alternative) {
    const int limit = atoi(alternative[kLimit]);
    const int comparison = CompareNumbers(num(argument), limit);
    const String& operators = alternative[kOperators];
    for (int i = 0; i < operators.length(); ++i) {
        const Char op = operators.charAt(i);
        const bool match = (op == u'<' && comparison == 1) ||
                           ((op == u'#' || op == u'\u2264') && comparison == 0) ||
                           (op == u'>' && comparison == -1);
        if (match) {
            out.append(alternative[kText]);
            return out.length();
        }
    }
    return 0;
}

int SubformatConcord::DoIt(const Variant* argument, String& out, String* segments) {
    if (!Accepts(argument))
        return 0;
    // Clears what an earlier call left, which would otherwise serve as the fallback of this one.
    remembered_.clear();
    form_ = getAmount(num(argument));
    const int result = Choose(argument, out, segments[SEGMENT_STYLE]);
    if (result != 0)
        return result;
    out.append(remembered_);  // the last alternative's text
    return out.length();
}

// Operators only separate the limit from the text here; the limit is the form number. With
// "0#file|1#files", form 2 matches neither, and the remembered "files" is used.
int SubformatConcord::DoChoice(const Variant*, String& out, String* alternative) {
    if (atoi(alternative[kLimit]) == form_) {
        out.append(alternative[kText]);
        return out.length();
    }
    remembered_ = alternative[kText];
    return 0;
}

int SubformatConcord::getAmount(double amount) {
    return getAmount(amount, GetVersionLanguage());
}

// Language 0 has three forms, chosen by the last digits: 21 gives 0, 22 gives 1 and 25 gives 2,
// with the sign ignored. Any other language has two: 0 for exactly 1, and 1 for the rest.
int SubformatConcord::getAmount(double amount, int language) {
    if (language != 0)
        return amount == 1.0 ? 0 : 1;
    if (amount != std::trunc(amount))
        return 1;  // not a whole number (NaN included)
    const double n = std::fmod(std::fabs(amount), 100.0);
    // Must come before the last-digit test, which would give 11 the form of 1 and 112 the form of
    // 2.
    if (n >= 5 && n <= 20)
        return 2;
    const double last = std::fmod(n, 10.0);
    if (last == 1)
        return 0;
    if (last >= 2 && last <= 4)
        return 1;
    return 2;
}

}  // namespace Processor
