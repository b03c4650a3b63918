// The record kind of errors read back from their serialised form: the text and
// the typed fields that were read, a tag that keeps only its 64-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error_record.h"

namespace Common {

class DeserializedError final : public ErrorRecord<DeserializedError> {
  public:
    // Checks the fields part of one serialised record, which starts at data with
    // size bytes left in the buffer: whole fields of known types whose names are
    // free of ",", then the NUL that ends them. On success stores in fieldsSize
    // the length of the fields up to that NUL.
    static bool ScanFields(const char* data, std::size_t size, std::size_t& fieldsSize) noexcept;

    // Builds a record from the fields part of one serialised record: the bytes
    // after its text, up to but not including the NUL that ends the fields.
    // They must have passed ScanFields. Null when a 'W' value is not valid UTF-8 or memory runs
    // out.
    static DeserializedError* New(std::uint64_t tagValue, unsigned code, const std::u16string& text,
                                  const char* fields, std::size_t fieldsSize) noexcept;

    void GetText(std::u16string& out) const override;
    std::uint64_t GetNumber(const char* name) const noexcept override;
    const char* GetAString(const char* name) const noexcept override;
    const char16_t* GetWString(const char* name) const noexcept override;
    // The names as read, in order, joined by ",".
    const char* GetFieldList() const noexcept override;

  private:
    friend ErrorRecord;

    // One field; offsets are from the start of the payload.
    struct FieldEntry {
        std::size_t nameOffset;
        std::size_t nameLength;
        std::size_t valueOffset;
        unsigned char type;
    };

    DeserializedError(const LineTag& tag, unsigned code, std::size_t fieldCount,
                      std::size_t textOffset, std::size_t textUnits,
                      std::size_t namesOffset) noexcept
        : ErrorRecord(tag, code),
          fieldCount_(fieldCount),
          textOffset_(textOffset),
          textUnits_(textUnits),
          namesOffset_(namesOffset) {}

    // The first field of that name, null when there is none.
    const FieldEntry* Find(const char* name) const noexcept;

    // Payload, in this order: the field table, the text (UTF-16 with a NUL unit),
    // the name list (with a NUL), then the values, each aligned to its unit.
    std::size_t fieldCount_;
    std::size_t textOffset_;
    std::size_t textUnits_;
    std::size_t namesOffset_;
};

}  // namespace Common
