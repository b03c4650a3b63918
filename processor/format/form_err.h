// Error chains as text: the text of one record, the plain form (one line per
// record: text, then the code in hexadecimal in parentheses) and the full
// report (each record with its fields and the place it was raised).
//
//   Error opening the file. (0x40007)
//       path = "/tmp/x"
//       Open : file/unix/posix_file.cpp(1,234)
//   (0xFFF1)
//       code = D
//        : (0)
//
// Formatting an error never fails and never throws; missing pieces (no text,
// no fields, no source place as after deserialisation) are left empty.
#pragma once

#include <memory>

#include "common/error.h"
#include "processor/utils/string.h"

namespace Processor {

class ErrorFormat {
  public:
    ErrorFormat() = default;
    ErrorFormat(const ErrorFormat&) = delete;
    ErrorFormat& operator=(const ErrorFormat&) = delete;
    virtual ~ErrorFormat() = default;

    // The base writes nothing and returns 0.
    virtual int Format(String& out, const Common::Error& error);
    int Format(String& out, unsigned long code);
};

// Replaces `out` by the full report; returns its length.
class ErrorFormatImpl : public ErrorFormat {
  public:
    using ErrorFormat::Format;
    int Format(String& out, const Common::Error& error) override;
};

std::unique_ptr<ErrorFormat> CreateErrorFormat();
std::unique_ptr<ErrorFormat> CreateErrorPlainFormat();

String DoErrorFormat(const Common::Error& error);
// Empty for success.
String DoErrorPlainFormat(const Common::Error& error);

// Pieces of the texts, of the chain's first record.
namespace ErrorParts {

// The record's own text, else for file errors (module 4) the file layer's text.
String Text(const Common::Error& error);
// Text, then " (0x", the code in upper-case hexadecimal, ")".
String TextAndCode(const Common::Error& error);
// A text field's value (8-bit fields in the default code page), quoted with
// '"' when asked and not empty; a number field in hexadecimal.
String Field(const Common::Error& error, const char* name, bool quoted);

}  // namespace ErrorParts

}  // namespace Processor

// Replaces `out` by the plain form and returns 0; for success leaves `out`
// alone and returns 1.
class ErrorPlainFormatImpl : public Processor::ErrorFormat {
  public:
    using Processor::ErrorFormat::Format;
    int Format(Processor::String& out, const Common::Error& error) override;
};
