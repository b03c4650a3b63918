// The agent's 16-byte identifiers: GUIDs, and the environment ids (EIDs) of
// nodes and containers, which are GUIDs.
//
// Their text form is 32 lower-case hexadecimal digits in the groups 8-4-4-4-12;
// reading a text accepts either case and refuses anything else. In messages a
// GUID travels as that text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "platform/agent/binding/writer_base.h"

namespace QXL {

class QXLTreeIterator;

class QXLGUIDBase {
  public:
    QXLGUIDBase() = default;
    explicit QXLGUIDBase(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
    bool isNull() const noexcept;
    std::string toString() const;
    // False, with this unchanged, when the text is not a GUID's text form.
    bool fromString(const std::string& text);

    auto operator<=>(const QXLGUIDBase&) const = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

class QXLGUID : public QXLGUIDBase {
  public:
    using QXLGUIDBase::QXLGUIDBase;

    // Writes the text form as the current node's value; 0, or the cursor's
    // result.
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLGUIDBase& value) const;
    };
    // Reads the current node's text; non-zero, with the value unchanged, when
    // it is absent or not a GUID.
    struct Reader {
        explicit Reader(QXLReaderFlags flag = kReaderRequired) : flag(flag) {}
        int read(QXLTreeIterator& cursor, QXLGUIDBase& value) const;
        QXLReaderFlags flag;
    };
};

// An environment id. EID_INVALID (all zero) addresses this node in requests
// that take one.
class QXLEID : public QXLGUID {
  public:
    using QXLGUID::QXLGUID;
    QXLEID() = default;
    QXLEID(const QXLGUID& guid) : QXLGUID(guid) {}  // NOLINT: an EID is a GUID

    static const QXLEID EID_INVALID;
};

}  // namespace QXL
