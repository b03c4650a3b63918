/*
 * Builds the archive's error values from two kinds of record, each keeping its text in a payload
 * directly attached to the record. The Make functions size the payload, fill it and hand the
 * record to Common::Error; the getters later find a text by its field name.
 */
#include "archive/format/errors.h"

#include <cstdio>
#include <cstring>

#include "archive/format/version.h"
#include "common/error_record.h"

namespace Archive {

namespace {

// Code, tag and the UTF-16 field "Path" (absent when the path is empty).
class PathError final : public Common::ErrorRecord<PathError> {
  public:
    static Common::Error Make(Common::LineTag tag, unsigned code, const std::u16string& path) {
        // The terminator is counted, since readers get a bare pointer: a path of 3 units takes 8
        // bytes. An empty path takes none, which GetWString recognises as an absent field.
        const std::size_t bytes = path.empty() ? 0 : (path.size() + 1) * sizeof(char16_t);
        PathError* record = Create(bytes, tag, code);
        // Create can yield null, so the payload is touched only when there is a record.
        if (record != nullptr && bytes != 0) {
            std::memcpy(record->Payload(), path.c_str(), bytes);
        }
        return Common::Error::FromNewRecord(record);
    }

    const char16_t* GetWString(const char* name) const noexcept override {
        if (PayloadSize() == 0 || std::strcmp(name, "Path") != 0) {
            return nullptr;
        }
        return PayloadAs<char16_t>();
    }
    const char* GetFieldList() const noexcept override { return "Path"; }

  private:
    friend ErrorRecord;
    PathError(const Common::LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

// ERROR_VERSION_VIOLATION with two byte texts, each at a fixed offset.
class VersionViolationError final : public Common::ErrorRecord<VersionViolationError> {
  public:
    // "4294967295.4294967295" and its terminator.
    static constexpr std::size_t kTextSize = 24;

    static Common::Error Make(Common::LineTag tag, const Version& met, const Version& current) {
        // The payload is two slots of 24 bytes: the version met at offset 0 and the current one at
        // offset 24. The longest text needs 22 bytes with its terminator.
        VersionViolationError* record = Create(2 * kTextSize, tag, ERROR_VERSION_VIOLATION);
        if (record != nullptr) {
            Print(record->PayloadAs<char>(), met);
            Print(record->PayloadAs<char>(kTextSize), current);
        }
        return Common::Error::FromNewRecord(record);
    }

    // The offsets here must match those used in Make. An unknown name gives null.
    const char* GetAString(const char* name) const noexcept override {
        if (std::strcmp(name, "Version") == 0) {
            return PayloadAs<char>();
        }
        if (std::strcmp(name, "CurrentVersion") == 0) {
            return PayloadAs<char>(kTextSize);
        }
        return nullptr;
    }
    const char* GetFieldList() const noexcept override { return "Version,CurrentVersion"; }

  private:
    friend ErrorRecord;
    VersionViolationError(const Common::LineTag& tag, unsigned code) noexcept
        : ErrorRecord(tag, code) {}

    static void Print(char* at, const Version& version) {
        std::snprintf(at, kTextSize, "%u.%u", version.GetMajor(), version.GetMinor());
    }
};

}  // namespace

Error MakeError(Common::LineTag tag, unsigned code, const std::u16string& path,
                const Common::Error& cause) {
    Common::Error error;
    if (code != 0) {
        error = PathError::Make(tag, code, path);
    }
    // A successful cause is not nested, so code 0 with such a cause leaves the result a success.
    if (cause.Code() != 0) {
        error.AddSuberror(cause);
    }
    return Error(error);
}

Error MakeVersionViolationError(Common::LineTag tag, const Version& version,
                                const Version& current) {
    return Error(VersionViolationError::Make(tag, version, current));
}

}  // namespace Archive
