/*
 * Turns a message into one length-prefixed frame, and a received payload back into a message.
 * Encoding first adds up the payload size and refuses what is over the limits, then writes numbers
 * and headers into one framing buffer while the contents of texts and bytes stay in the message;
 * encodeFrame joins these pieces into one string. On the receiving side the four length bytes go
 * through decodeFrameLength, and the payload without them goes to decodePayload. There a Reader
 * steps through the bytes and the result is built aside, so a refused payload leaves an empty
 * message.
 */
#include "platform/agent/message_codec.h"

#include "platform/agent/message_wire.h"

namespace QXL {

namespace {

// Appends the low bytes of value, lowest first, whatever the machine's own byte order: 0x0102 in 4
// bytes gives 02 01 00 00. Higher bytes are dropped, so the caller picks the width.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetLittleEndian(const unsigned char* data, int bytes) {
    std::uint64_t value = 0;
    // Goes from the last byte to the first, because the last one is the highest: 02 01 00 00 gives
    // 0, 0, 1 and then 0x0102.
    for (int i = bytes; i-- > 0;)
        value = (value << 8) | data[i];
    return value;
}

// Must pass before the byte is used as a QXLValueType: the switch in decodePayload has no default,
// so an unknown type would be kept as a value without contents.
bool KnownType(std::uint8_t type) {
    return type == wire::kTypeInt32 || type == wire::kTypeInt64 || type == wire::kTypeText ||
           type == wire::kTypeBytes || type == wire::kTypeEmpty;
}

// Reads a payload front to back; every read checks what is left first.
class Reader {
  public:
    Reader(const char* data, std::size_t size)
        : data_(reinterpret_cast<const unsigned char*>(data)), left_(size) {}

    bool Number(std::uint64_t& value, int bytes) {
        // A short read changes neither value nor the position.
        if (left_ < static_cast<std::size_t>(bytes))
            return false;
        value = GetLittleEndian(data_, bytes);
        Skip(bytes);
        return true;
    }
    bool Bytes(std::string& out, std::size_t count) {
        // Comparing with what is left, before the copy, means a claimed length of 0xFFFFFFFF
        // allocates nothing and no pointer is moved past the end.
        if (left_ < count)
            return false;
        out.assign(reinterpret_cast<const char*>(data_), count);
        Skip(count);
        return true;
    }
    std::size_t Left() const { return left_; }

  private:
    // Checks nothing itself. Both callers have compared with left_ first; otherwise the unsigned
    // left_ would wrap round to a huge number.
    void Skip(std::size_t count) {
        data_ += count;
        left_ -= count;
    }

    const unsigned char* data_;
    std::size_t left_;
};

}  // namespace

bool encodeFramePieces(const QXLMessage& message, std::string& framing,
                       std::vector<FramePiece>& pieces, std::string& why) {
    const auto& values = message.values();
    if (values.size() > wire::kMaxMessageValues) {
        why = "message of " + std::to_string(values.size()) + " values, above the limit of " +
              std::to_string(wire::kMaxMessageValues);
        return false;
    }
    // Counts the payload only, without the 4 bytes of the length field. An Int32 and a text of 3
    // bytes give 13 + (5 + 4) + (5 + 4 + 3) = 34.
    std::size_t size = wire::kPayloadHeaderSize;
    for (const QXLMessage::Value& value : values) {
        size += wire::kValueHeaderSize;
        switch (value.type) {
            case QXLValueType::Int32: size += 4; break;
            case QXLValueType::Int64: size += 8; break;
            case QXLValueType::Text:
            case QXLValueType::Bytes: size += 4 + value.bytes.size(); break;
            case QXLValueType::Empty: break;
        }
        // Outside the switch, so the break below ends the loop: once over the limit, no further
        // sizes are added.
        if (size > wire::kMaxFramePayload)
            break;
    }
    if (size > wire::kMaxFramePayload) {
        why = "message above the frame limit of " + std::to_string(wire::kMaxFramePayload) +
              " bytes";
        return false;
    }
    // Pieces of framing are kept as offsets until framing is complete (it may
    // move while it grows); data pieces point into the message.
    struct Span {
        bool framed;
        const char* data;
        std::size_t offset, size;
    };
    std::vector<Span> spans;
    framing.clear();
    std::size_t from = 0;
    // Closes the framing bytes written since the last cut as one span, or adds none if there are
    // no new ones. It has to run before each data span to keep the wire order, and once after the
    // loop for the bytes behind the last contents.
    const auto cut = [&] {
        if (framing.size() > from)
            spans.push_back({true, nullptr, from, framing.size() - from});
        from = framing.size();
    };
    // The length goes out before the values, so the sum above must match what the loop below
    // writes, byte for byte. A new value type needs its case in both switches.
    PutLittleEndian(framing, size, 4);
    framing += static_cast<char>(wire::kMessageFormat);
    // The cast keeps the 32-bit pattern of a negative setting: -1 goes out as FF FF FF FF, and the
    // casts in decodePayload make it -1 again.
    PutLittleEndian(framing, static_cast<std::uint32_t>(message.setting(0)), 4);
    PutLittleEndian(framing, static_cast<std::uint32_t>(message.setting(1)), 4);
    PutLittleEndian(framing, values.size(), 4);
    for (const QXLMessage::Value& value : values) {
        PutLittleEndian(framing, static_cast<std::uint32_t>(value.tag), 4);
        // The enum's own number is the type byte, so QXLValueType has to agree with the
        // wire::kType constants that KnownType accepts.
        framing += static_cast<char>(value.type);
        switch (value.type) {
            case QXLValueType::Int32:
                PutLittleEndian(framing, static_cast<std::uint32_t>(value.number), 4);
                break;
            case QXLValueType::Int64:
                PutLittleEndian(framing, static_cast<std::uint64_t>(value.number), 8);
                break;
            case QXLValueType::Text:
            case QXLValueType::Bytes:
                PutLittleEndian(framing, value.bytes.size(), 4);
                // Empty contents get no piece; their zero length stays in the framing and runs on
                // into the next value's header.
                if (!value.bytes.empty()) {
                    cut();
                    spans.push_back({false, value.bytes.data(), 0, value.bytes.size()});
                }
                break;
            case QXLValueType::Empty:
                break;
        }
    }
    cut();
    pieces.clear();
    // Framing no longer grows from here, so offsets can become addresses. A message with one text
    // of 3 bytes gives two pieces: 4 + 13 + 5 + 4 = 26 bytes of framing, then the 3 bytes of the
    // message.
    pieces.reserve(spans.size());
    for (const Span& span : spans)
        pieces.push_back({span.framed ? framing.data() + span.offset : span.data, span.size});
    return true;
}

bool encodeFrame(const QXLMessage& message, std::string& out, std::string& why) {
    // The pieces point into this string, so it has to live until they are appended.
    std::string framing;
    std::vector<FramePiece> pieces;
    if (!encodeFramePieces(message, framing, pieces, why))
        return false;
    std::size_t total = 0;
    for (const FramePiece& piece : pieces)
        total += piece.size;
    out.reserve(out.size() + total);
    for (const FramePiece& piece : pieces)
        out.append(piece.data, piece.size);
    return true;
}

bool decodeFrameLength(const unsigned char* header, std::uint32_t& length, std::string& why) {
    // The caller must supply 4 readable bytes. length is set even when it is refused, and a length
    // of 0 passes here but fails in decodePayload for want of a header.
    length = static_cast<std::uint32_t>(GetLittleEndian(header, 4));
    if (length > wire::kMaxFramePayload) {
        why = "frame of " + std::to_string(length) + " bytes, above the limit of " +
              std::to_string(wire::kMaxFramePayload);
        return false;
    }
    return true;
}

bool decodePayload(const char* data, std::size_t size, QXLMessage& message, std::string& why) {
    message = QXLMessage();
    Reader in(data, size);
    std::uint64_t format = 0, first = 0, second = 0, count = 0;
    if (!in.Number(format, 1) || !in.Number(first, 4) || !in.Number(second, 4) ||
        !in.Number(count, 4)) {
        why = "message header cut short";
        return false;
    }
    if (format != wire::kMessageFormat) {
        why = "unknown message format " + std::to_string(format);
        return false;
    }
    // Each value takes at least its header, so a count that the bytes left
    // cannot hold is refused before anything is reserved for it.
    if (count > wire::kMaxMessageValues || count > in.Left() / wire::kValueHeaderSize) {
        // With 12 bytes left, 12 / 5 = 2, so a claim of 3 values ends here.
        why = "message claims " + std::to_string(count) + " values";
        return false;
    }
    QXLMessage built;
    built.setSetting(0, static_cast<int>(static_cast<std::uint32_t>(first)));
    built.setSetting(1, static_cast<int>(static_cast<std::uint32_t>(second)));
    built.values().reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t tag = 0, type = 0;
        if (!in.Number(tag, 4) || !in.Number(type, 1)) {
            why = "value " + std::to_string(i) + " cut short";
            return false;
        }
        if (!KnownType(static_cast<std::uint8_t>(type))) {
            why = "value " + std::to_string(i) + " of unknown type " + std::to_string(type);
            return false;
        }
        QXLMessage::Value value;
        value.tag = static_cast<int>(static_cast<std::uint32_t>(tag));
        value.type = static_cast<QXLValueType>(type);
        bool whole = true;
        std::uint64_t number = 0, length = 0;
        switch (value.type) {
            case QXLValueType::Int32:
                whole = in.Number(number, 4);
                value.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
                break;
            case QXLValueType::Int64:
                whole = in.Number(number, 8);
                value.number = static_cast<std::int64_t>(number);
                break;
            case QXLValueType::Text:
            case QXLValueType::Bytes:
                // The contents are read only if the length field itself was whole; either failure
                // ends as "cut short" below.
                whole = in.Number(length, 4) && in.Bytes(value.bytes, length);
                break;
            case QXLValueType::Empty:
                break;
        }
        if (!whole) {
            why = "value " + std::to_string(i) + " cut short";
            return false;
        }
        built.values().push_back(std::move(value));
    }
    // A count of 1 in front of two values, for example, leaves the second one's bytes over and is
    // refused.
    if (in.Left() != 0) {
        why = std::to_string(in.Left()) + " bytes after the last value";
        return false;
    }
    message = std::move(built);
    return true;
}

}  // namespace QXL
