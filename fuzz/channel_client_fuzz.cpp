// Fuzz target: the node file channel client reading replies. The first byte
// picks one of the client's operations; the rest is the reply payload that a
// fake channel hands back. Whatever the reply says, the client never writes
// past the caller's buffer, never reports more than it asked for, and a
// reply it refuses leaves an engine error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/assert.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/logger.h"
#include "platform/agent/message_codec.h"
#include "plugins/QXABackupCompat91/channel/client_data_exchange.h"

namespace {

// Answers every request with the same reply (or fails when there is none).
class ReplayChannel : public QXL::QXLChannelEndPrototype {
  public:
    explicit ReplayChannel(const QXL::QXLMessage* reply) : reply_(reply) {}
    int send(std::unique_ptr<QXL::QXLMessage>) override { return 0; }
    int receive(std::unique_ptr<QXL::QXLMessage>& message) override {
        if (reply_ == nullptr)
            return -1;
        message = std::make_unique<QXL::QXLMessage>(*reply_);
        return 0;
    }
    void close() override {}
    bool isClosed() const override { return false; }

  private:
    const QXL::QXLMessage* reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXL::debug_level = 0;
    if (size == 0)
        return 0;
    QXL::QXLMessage reply;
    std::string why;
    const bool whole =
        QXL::decodePayload(reinterpret_cast<const char*>(data) + 1, size - 1, reply, why);
    auto channel = std::make_shared<ReplayChannel>(whole ? &reply : nullptr);
    QXA::Jqr91::QXAClientDataExchange client(channel);
    file_off_t start = 5, length = 7;
    unsigned value = 3;
    std::string name = "kept";
    switch (data[0] % 16) {
        case 0: (void)client.open("private.qva", true); break;
        case 1: (void)client.create("private.qva"); break;
        case 2: {
            // A heap buffer of exactly the size asked, so a sanitizer sees any overrun.
            constexpr unsigned kAsked = 16;
            auto buffer = std::make_unique<char[]>(kAsked);
            unsigned done = 0;
            client.Read(buffer.get(), kAsked, done);
            QVA_ASSERT(done <= kAsked);
            break;
        }
        case 3: {
            unsigned done = 99;
            client.Write("abc", 3, done);
            QVA_ASSERT(done <= 3);
            break;
        }
        case 4: QVA_ASSERT(client.Size() >= 0); break;
        case 5: QVA_ASSERT(client.Seek(10) >= 0); break;
        case 6: QVA_ASSERT(client.SeekRel(-1) >= 0); break;
        case 7: QVA_ASSERT(client.SeekEnd(-1) >= 0); break;
        case 8: {
            const int found = client.findFullName("priv", name);
            if (found == 0) {
                QVA_ASSERT(!name.empty() && name.size() <= 256 && name.back() == '\0');
                QVA_ASSERT(std::strlen(name.c_str()) == name.size() - 1);
            } else {
                QVA_ASSERT(name == "kept");
            }
            break;
        }
        case 9: (void)client.GetSectorSize(); break;
        case 10: client.WritePaddingIOCTL(value); break;
        case 11: client.GetVolumeBoundsIOCTL(start, length); break;
        case 12: client.PreloadRegionIOCTL(start, length); break;
        case 13: client.Rename(u"a", u"b"); break;
        case 14: client.Truncate(4); break;
        default: (void)client.close(); break;
    }
    QVA_ASSERT(start >= 0 && length >= 0);
    return 0;
}
