// The subformats of message patterns: what each placeholder keyword writes
// for each kind of argument. Each appends to the message formatted so far and
// returns the new length of the message, or 0 when it wrote nothing.
#pragma once

#include <memory>

#include "processor/format/form_icu.h"
#include "processor/format/form_msi.h"

namespace Processor {

// "{0}": by the argument's kind: numbers in the default locale, dates with a
// short date and a medium time, texts as they are, "true"/"false", "<void>"
// for an empty variant, the full report for an error, "<binary data>"; an
// object by its "Name" property (see member_list.h).
class SubformatSimple : public SubformatBase {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;

  private:
    std::unique_ptr<NumberFormat> number_;
    std::unique_ptr<DateFormat> dateTime_;
};

// "{0,number}" the default locale's form, "{0,number,hex}" upper-case
// hexadecimal, "{0,number,simple}" digits only, "{0,number,integer,#,##0}"
// an ICU decimal pattern from the extra part.
class SubformatNumber : public SubformatBase {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;
};

// "{0,date}", "{0,time}", "{0,date_time}" with the style "full", "long",
// "medium" or short (anything else). TLong counts seconds, the other numeric
// kinds milliseconds; a text is written as it is.
class SubformatDate : public SubformatBase {
  public:
    explicit SubformatDate(DateFormatType kind) : kind_(kind) {}
    int DoIt(const Variant* argument, String& out, String* segments) override;

  private:
    DateFormatType kind_;
    std::unique_ptr<DateFormat> format_;  // the format of style_
    int style_ = 0;
};

// "{0,choice,0#Off|0<On}": alternatives "limit operators text" separated by
// "|"; "#" and U+2264 match a number equal to the limit, "<" one above it,
// ">" one below it. The first matching alternative's text is written.
class SubformatChoice : public SubformatBase {
  public:
    SubformatChoice();
    ~SubformatChoice() override;
    int DoIt(const Variant* argument, String& out, String* segments) override;
    // Evaluates one alternative: parts are limit, operators, text.
    virtual int DoChoice(const Variant* argument, String& out, String* alternative);

  protected:
    // Whether the choice takes the argument's kind.
    static bool Accepts(const Variant* argument);
    // The number a choice compares: the value, a text's length, 1 or 0.
    static double num(const Variant* argument);
    // The limit text as an integer (0 when it cannot be read).
    int atoi(const String& limit);
    // Reads the alternatives and evaluates them in turn with DoChoice.
    int Choose(const Variant* argument, String& out, const String& alternatives);

  private:
    std::unique_ptr<NumberFormat> limitReader_;
};

// "{0,concord,0#file|1#files}": plural forms. The limit of an alternative is
// the number of a form; the form of the argument comes from the language's
// rule; without a matching form the last alternative's text is written.
class SubformatConcord : public SubformatChoice {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;
    int DoChoice(const Variant* argument, String& out, String* alternative) override;

    // The form of an amount: two forms (0 for exactly 1, else 1) when the
    // language number is not 0; otherwise the three-form rule.
    static int getAmount(double amount);
    static int getAmount(double amount, int language);

  private:
    int form_ = 0;
    String remembered_;
};

// "{0,error,full}", "code", "tag", "message", "field,name": parts of an error.
class SubformatError : public SubformatBase {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;
};

// "{0,size}" with the unit that fits, "{0,size,KB}" in a fixed unit
// ("bytes", "KB", "MB", "GB", "TB").
class SubformatSize : public SubformatBase {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;
};

// "{0,ellipsis,20}": the text shortened at a word boundary to at most 20
// units, "..." included.
class SubformatEllipsis : public SubformatBase {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;
};

// "{0,path_ellipsis,20}": a path shortened in its middle, "/home/.../c/f".
class SubformatPathEllipsis : public SubformatBase {
  public:
    int DoIt(const Variant* argument, String& out, String* segments) override;
};

}  // namespace Processor
