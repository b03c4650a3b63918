// Fuzz target: the node file channel server's dispatch. The input is a series
// of frames; each is executed as a request of one transfer over a scratch
// folder (made fresh for every input, holding "private.qva"), in backup or
// restore mode by the first byte. Nothing may crash, every reply must fit in
// a frame, and nothing may appear beside the scratch folder.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/assert.h"
#include "platform/agent/logger.h"
#include "platform/agent/message_codec.h"
#include "platform/agent/message_wire.h"
#include "plugins/QXABackupCompat91/channel/channel_folder.h"
#include "plugins/QXABackupCompat91/channel/srv_data_exchange.h"

namespace {

std::vector<std::string> Entries(const std::string& folder);

// A parent made once per process and removed at its end; the served folder
// is its only entry.
class ScratchParent {
  public:
    ScratchParent() {
        char pattern[] = "/tmp/qva_server_fuzz.XXXXXX";
        QVA_ASSERT(::mkdtemp(pattern) != nullptr);
        path_ = pattern;
    }
    ~ScratchParent() {
        const std::string served = path_ + "/served";
        for (const std::string& name : Entries(served))
            ::unlink((served + "/" + name).c_str());
        ::rmdir(served.c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

const std::string& Parent() {
    static const ScratchParent parent;
    return parent.Path();
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(listing);
    }
    return names;
}

// The served folder, emptied and given its one archive file.
std::string FreshFolder() {
    const std::string folder = Parent() + "/served";
    ::mkdir(folder.c_str(), 0700);
    for (const std::string& name : Entries(folder))
        ::unlink((folder + "/" + name).c_str());
    std::ofstream(folder + "/private.qva", std::ios::binary) << "archive bytes";
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXL::debug_level = 0;
    if (size == 0)
        return 0;
    const std::string folder = FreshFolder();
    const auto mode = (data[0] & 1) != 0 ? QXA::Jqr91::TransferMode::Restore
                                         : QXA::Jqr91::TransferMode::Backup;
    QXL::intrusive_ptr<QXA::Jqr91::QXASrvDataExchangePrototype> server(
        new QXA::Jqr91::QXASrvDataExchangePrototype(nullptr, nullptr, mode));
    std::vector<std::unique_ptr<rio_dir>> folders;
    folders.push_back(std::make_unique<QXA::Jqr91::ChannelFolder>(folder));
    server->adoptDirs(std::move(folders));

    std::size_t at = 1;
    while (size - at >= QXL::wire::kFrameHeaderSize) {
        std::uint32_t length = 0;
        std::string why;
        if (!QXL::decodeFrameLength(data + at, length, why))
            break;
        at += QXL::wire::kFrameHeaderSize;
        const std::size_t used = length < size - at ? length : size - at;
        QXL::QXLMessage request;
        if (QXL::decodePayload(reinterpret_cast<const char*>(data) + at, used, request, why)) {
            std::unique_ptr<QXL::QXLMessage> reply = server->handle(request);
            std::string frame;
            QVA_ASSERT(QXL::encodeFrame(*reply, frame, why));
        }
        at += used;
    }
    server.reset();
    const std::vector<std::string> beside = Entries(Parent());
    QVA_ASSERT(beside.size() == 1 && beside[0] == "served");
    return 0;
}
