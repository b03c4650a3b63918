// Converters over ICU: any code page ICU knows by name, and the two standard
// code pages of the engine (DOS and Linux).
#pragma once

#include <unicode/ucnv.h>

#include "processor/convert/converter.h"

namespace Processor {

class ConverterICU : public Converter {
  public:
    // Takes ownership of `converter`, which may be null (nothing is converted).
    explicit ConverterICU(UConverter* converter) : converter_(converter) {}
    ~ConverterICU() override;

    // count x the converter's maximum bytes per character; 0 without converter.
    int GetBufferLength(const Char* text, std::size_t count) const override;
    using Converter::GetBufferLength;
    // ICU's conversion with flush; 0 when ICU reports a failure (a target too
    // small included) or there is no converter.
    int Convert(Char* target, std::size_t capacity, const char* source,
                std::size_t length) override;
    // Replaces `target` by the converted text; returns its length.
    int Convert(String& target, const char* source, std::size_t length) override;
    int Convert(char* target, std::size_t capacity, const Char* source, std::size_t count) override;
    // The length of the whole converted text, even when it did not fit; a
    // terminating zero is written when there is room.
    int Convert(char* target, std::size_t capacity, const String& source) override;
    // False without a converter.
    bool SetUnassignedBehaviour(cnv_error_behaviour behaviour) override;

  protected:
    UConverter* converter_;
};

// A standard code page. It converts through its own copy of the process's
// shared standard converter, so that converters on different threads never
// share ICU state and a behaviour set on one changes no other.
class ConverterStd : public ConverterICU {
  public:
    enum class Page { Dos, Linux };
    explicit ConverterStd(Page page);
};

}  // namespace Processor
