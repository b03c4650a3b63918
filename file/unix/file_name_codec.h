// Lossless conversion of file names between the file system's bytes and UTF-16.
//
// Native names are decoded with the named encoding. A byte that cannot be
// decoded becomes the unit U+F800 + byte (U+F880..U+F8FF); a valid sequence
// that decodes to a unit of that range has its bytes escaped the same way, so
// that escape units always stand for single bytes and every byte string
// converts back to the same bytes. Encoding writes each unit of U+F880..U+F8FF
// as the single byte unit - 0xF800 and everything else as the encoding writes it.
//
// One ICU converter per codec, made on first need and kept; conversions through
// it are serialised by the codec's mutex. Before the converter is made, names
// made only of ASCII and escape units are encoded without it and without the
// lock. Once the converter is made, and when its encoding decodes every ASCII
// byte as the unit of the same value (UTF-8, Latin-1 and most others), names
// made only of ASCII bytes are decoded without it and without the lock. An
// encoding that ICU does not know aborts the process when the
// converter is made.
#pragma once

#include <atomic>
#include <memory>

#include "common/mutex.h"

struct UConverter;

namespace FileNames {

struct DecodeMarks;

class FileNameCodec {
  public:
    // encoding is read when the converter is made, so its owner may change it
    // until the first conversion that needs the converter.
    explicit FileNameCodec(const char* const& encoding);
    FileNameCodec(const FileNameCodec&) = delete;
    FileNameCodec& operator=(const FileNameCodec&) = delete;
    ~FileNameCodec();

    // A new zero-terminated UTF-16 name (delete[] it), null on failure or for null.
    char16_t* FromNative(const char* native);
    // A new zero-terminated native name (delete[] it), null when the name cannot
    // be encoded (an unpaired surrogate, a character the encoding lacks) or for null.
    char* ToNative(const char16_t* name);

    bool ConverterMade() const noexcept { return converter_.load() != nullptr; }

  private:
    // The converter, made on first use. Call with mutex_ held.
    UConverter* Converter();

    const char* const& encoding_;
    Mutex mutex_;
    // The decoder's notes of the escapes it wrote; guarded by mutex_.
    std::unique_ptr<DecodeMarks> marks_;
    // Set before converter_ is published: ASCII names decode byte for unit.
    std::atomic<bool> ascii_as_itself_{false};
    std::atomic<UConverter*> converter_{nullptr};
};

// The first unit and the last unit of the escape range.
inline constexpr char16_t kFirstEscapeUnit = 0xF880;
inline constexpr char16_t kLastEscapeUnit = 0xF8FF;

constexpr bool IsEscapeUnit(char16_t unit) noexcept {
    return unit >= kFirstEscapeUnit && unit <= kLastEscapeUnit;
}

}  // namespace FileNames
