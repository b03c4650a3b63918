// Helpers of the volume tests: payloads, archives written into a memory tree,
// decoded volume files and a scripted volume question.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/archive_appender.h"
#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "backup/volume_format.h"
#include "file/ioctl_requests.h"
#include "tests/support/memory_tree.h"

namespace volume_test {

using test_support::MemoryTree;
using test_support::NewMemoryDir;
using test_support::U16;

inline constexpr std::int64_t kMiB = 1 << 20;

// Bytes that differ at every position of a few megabytes.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline std::unique_ptr<o_file> NewWriter(const std::shared_ptr<MemoryTree>& tree,
                                         const std::string& name,
                                         MultiFileArchiveParameters parameters = {},
                                         std::unique_ptr<MultiFileArchiveCallBack> callback = {}) {
    std::unique_ptr<rio_dir> dir(NewMemoryDir(tree));
    return CreateMultiFileArchive(dir.get(), U16(name).c_str(), std::move(callback), parameters);
}

// Writes payload into a new archive in pieces of at most 1 MiB and flushes it.
inline void WriteArchive(const std::shared_ptr<MemoryTree>& tree, const std::string& name,
                         const std::string& payload, MultiFileArchiveParameters parameters = {}) {
    auto writer = NewWriter(tree, name, parameters);
    ASSERT_NE(writer, nullptr);
    for (std::size_t at = 0; at < payload.size(); at += kMiB) {
        const auto piece = static_cast<unsigned>(std::min<std::size_t>(kMiB, payload.size() - at));
        writer->Write(payload.data() + at, piece);
    }
    writer->Flush();
    ASSERT_TRUE(writer->Good()) << writer->GetError().Code();
}

inline std::unique_ptr<ri_file> OpenArchive(
    const std::shared_ptr<MemoryTree>& tree, const std::string& name, Common::Error& error,
    std::unique_ptr<MultiFileArchiveCallBack> callback = {}) {
    std::unique_ptr<rio_dir> dir(NewMemoryDir(tree));
    return OpenMultiFileArchive(dir.get(), U16(name).c_str(), std::move(callback), error);
}

// Everything from the current position on, in reads of at most 300000 bytes.
inline std::string ReadAll(ri_file& file) {
    std::string out;
    std::string buffer(300000, '\0');
    for (;;) {
        unsigned got = 0;
        file.Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        out.append(buffer.data(), got);
        if (got == 0 || file.Bad()) {
            return out;
        }
    }
}

inline BackupVolumeHeader HeaderOf(const std::string& volume) {
    return BackupVolumeHeader::Decode(reinterpret_cast<const unsigned char*>(volume.data()));
}

// The size table at the end of a last volume of `count` volumes; empty when
// the magic is missing.
inline std::vector<std::uint64_t> TrailerOf(const std::string& volume, unsigned count) {
    using namespace backupmedia::volume;
    const auto* end = reinterpret_cast<const unsigned char*>(volume.data()) + volume.size();
    if (volume.size() < 16 + 8u * count || LoadU32(end - 4) != kTrailerMagic) {
        return {};
    }
    std::vector<std::uint64_t> sizes;
    for (unsigned i = 0; i < count; ++i) {
        sizes.push_back(LoadU64(end - 4 - 8 * (count - i)));
    }
    return sizes;
}

// A volume file made by hand.
inline std::string MakeVolume(std::uint32_t magic, std::uint32_t id, std::uint32_t number,
                              const std::string& payload,
                              const std::vector<std::uint64_t>& trailer = {}) {
    std::string bytes(12, '\0');
    BackupVolumeHeader{magic, id, number}.Encode(reinterpret_cast<unsigned char*>(bytes.data()));
    bytes += payload;
    if (!trailer.empty()) {
        for (const std::uint64_t size : trailer) {
            unsigned char entry[8];
            backupmedia::volume::StoreU64(entry, size);
            bytes.append(reinterpret_cast<char*>(entry), 8);
        }
        unsigned char magic_bytes[4];
        backupmedia::volume::StoreU32(magic_bytes, backupmedia::volume::kTrailerMagic);
        bytes.append(reinterpret_cast<char*>(magic_bytes), 4);
    }
    return bytes;
}

// Answers volume questions from a script; the last answer repeats. Each call
// may run an action first (put a medium back, clear a failure).
class ScriptedCallback final : public MultiFileArchiveCallBack {
  public:
    struct Call {
        unsigned volume;
        unsigned error;
    };
    struct Log {
        std::vector<Call> calls;
        bool deleted = false;
    };

    ScriptedCallback(std::shared_ptr<Log> log, std::vector<unsigned> answers,
                     std::function<void(unsigned call)> action = {})
        : log_(std::move(log)), answers_(std::move(answers)), action_(std::move(action)) {}
    ~ScriptedCallback() override { log_->deleted = true; }

    Common::Error DisplayMessage(unsigned volume, Common::Error error) override {
        const auto call = static_cast<unsigned>(log_->calls.size());
        log_->calls.push_back({volume, error.Code()});
        if (action_) {
            action_(call);
        }
        const unsigned answer =
            answers_.empty() ? 0 : answers_[std::min<std::size_t>(call, answers_.size() - 1)];
        return answer == 0 ? Common::Error() : Common::Error(LINE_TAG, answer);
    }

  private:
    std::shared_ptr<Log> log_;
    std::vector<unsigned> answers_;
    std::function<void(unsigned)> action_;
};

// The entries of the tree's log that change files.
inline std::vector<std::string> Changes(const MemoryTree& tree) {
    std::vector<std::string> changes;
    for (const std::string& entry : tree.log) {
        if (entry.rfind("open ", 0) != 0 && entry != "eject") {
            changes.push_back(entry);
        }
    }
    return changes;
}

}  // namespace volume_test
