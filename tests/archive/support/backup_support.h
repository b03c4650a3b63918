// Helpers of the backup tests: a local folder seen through a wrapper that
// makes the backup of chosen items fail a given number of times (and can
// change an item just before its backup reads it), the chunks of one item's
// data read back from an archive, and items found by path.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/format/item_tree.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/readers_factory.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "tests/archive/support/forwarding_dir.h"

namespace backup_test {

using Archive::Header::Item;

inline std::u16string Wide(const std::string& text) {
    const auto wide = FileNameFromNative(text.c_str());
    return wide != nullptr ? std::u16string(wide.get()) : std::u16string();
}

// Item name -> how many more backups of it fail (FILE_READ_ERROR).
using FailPlan = std::map<std::u16string, int>;
// Called with an item's name when its per-file backup begins, before
// anything of the item is read.
using BackupHook = std::function<void(const std::u16string&)>;

// A folder that forwards everything to the folder it wraps (its subfolders
// wrapped alike), except that it answers the per-file backup of a planned
// item with a failure while the plan says so, and calls the hook (when set)
// before each per-file backup.
class failing_dir final : public test_support::forwarding_dir {
  public:
    failing_dir(i_dir* inner, std::shared_ptr<FailPlan> plan,
                std::shared_ptr<BackupHook> hook = nullptr)
        : forwarding_dir(inner), plan_(std::move(plan)), hook_(std::move(hook)) {}

    void IOCTL(ioctl_argument& request) override {
        if (request.tag == backup_file_ioctl::kTag) {
            const auto& backup = static_cast<backup_file_ioctl&>(request);
            std::unique_ptr<iterator> entry(
                backup.item != nullptr ? Inner().GetIterator(backup.item) : nullptr);
            if (entry != nullptr && hook_ != nullptr && *hook_) {
                (*hook_)(entry->FileName());
            }
            if (entry != nullptr) {
                const auto found = plan_->find(entry->FileName());
                if (found != plan_->end() && found->second > 0) {
                    --found->second;
                    SetError(LINE_TAG, FILE_READ_ERROR);
                    return;
                }
            }
        }
        forwarding_dir::IOCTL(request);
    }

  protected:
    forwarding_dir* Wrap(i_dir* dir) override { return new failing_dir(dir, plan_, hook_); }

  private:
    std::shared_ptr<FailPlan> plan_;
    std::shared_ptr<BackupHook> hook_;
};

// A local folder, wrapped.
inline std::unique_ptr<i_dir> FailingLocalDir(const std::string& path,
                                              std::shared_ptr<FailPlan> plan,
                                              std::shared_ptr<BackupHook> hook = nullptr) {
    i_dir* dir = OSFiles()->OpenDir(Wide(path).c_str());
    return dir != nullptr ? std::make_unique<failing_dir>(dir, std::move(plan), std::move(hook))
                          : nullptr;
}

// The item at "top/child/..." below slot, by names, where top is matched by
// the last component of a top-level item's name (top-level folders are named
// by their full path). Null when there is none.
inline const Item* Find(const Archive::Header::Slot& slot, const std::string& path) {
    const Archive::Header::Slot* at = &slot;
    const Item* found = nullptr;
    std::size_t from = 0;
    bool top = true;
    while (from <= path.size()) {
        std::size_t end = path.find('/', from);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::u16string name = Wide(path.substr(from, end - from));
        found = nullptr;
        for (const auto& item : at->GetItems()) {
            std::u16string own = item->GetName();
            if (top && own.size() > 1 && own.back() == u'/') {
                own.pop_back();
            }
            const bool match =
                top ? own.size() >= name.size() &&
                          own.compare(own.size() - name.size(), name.size(), name) == 0 &&
                          (own.size() == name.size() || own[own.size() - name.size() - 1] == u'/')
                    : own == name;
            if (match) {
                found = item.get();
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        top = false;
        at = found;
        from = end + 1;
    }
    return found;
}

struct ItemData {
    Archive::FileDesc desc;
    // The chunks behind the record up to the next record or the end of data.
    std::vector<std::pair<char, std::string>> chunks;

    // The bytes of the first chunk of kind, empty when there is none.
    std::string Chunk(char kind) const {
        for (const auto& [id, bytes] : chunks) {
            if (id == kind) {
                return bytes;
            }
        }
        return {};
    }
    int Count(char kind) const {
        int count = 0;
        for (const auto& chunk : chunks) {
            count += chunk.first == kind ? 1 : 0;
        }
        return count;
    }
};

inline std::string ReadChunk(i_file& chunk) {
    std::string out;
    char buffer[4096];
    unsigned got = 0;
    do {
        chunk.Read(buffer, sizeof buffer, got);
        out.append(buffer, got);
    } while (got != 0 && chunk.Good());
    return out;
}

// The data stored at position in the archive file (3.x data area).
inline ItemData ReadItemData(ri_file& file, const Archive::ComplexOffset& position) {
    ItemData data;
    Archive::CachedFile cache(&file);
    auto factory = Archive::CreateReadersFactory(cache, true);
    std::unique_ptr<Archive::Reader> reader = factory->GetReader(position, 0);
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) {
        return data;
    }
    char id = 0;
    std::unique_ptr<i_file> chunk = reader->NextChunk(id);
    EXPECT_NE(chunk, nullptr);
    EXPECT_EQ(id, Archive::CHUNK_FILE_DESC);
    if (chunk == nullptr || id != Archive::CHUNK_FILE_DESC) {
        return data;
    }
    EXPECT_EQ(data.desc.Read(chunk.get()).Code(), 0u);
    chunk.reset();
    for (;;) {
        chunk = reader->NextChunk(id);
        if (chunk == nullptr || id == Archive::CHUNK_FILE_DESC ||
            id == Archive::CHUNK_END_OF_DATA) {
            return data;
        }
        data.chunks.emplace_back(id, ReadChunk(*chunk));
        chunk.reset();
    }
}

}  // namespace backup_test
