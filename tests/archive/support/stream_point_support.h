// Archives whose items carry their real per-file streams, for the restore and
// the point-in-time directory tests: a whole point written from a source
// folder (the merge walk, a description record and the item's backup stream
// for every stored item, hard-link groups stored once; large files split on
// request, as archives written elsewhere hold them), a point restored into a
// folder, and a data area of hand-made items for trees no backup would write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "archive/backup/merger.h"
#include "archive/data_area/async_writer.h"
#include "archive/format/signature.h"
#include "archive/format/utility.h"
#include "archive/item_data/chunk_writers.h"
#include "archive/item_data/file_desc.h"
#include "archive/open/creator.h"
#include "archive/open/essence.h"
#include "archive/stream2x/old_stream_writer.h"
#include "file/backup_file.h"
#include "file/identifier.h"
#include "file/unix/posix_dir.h"
#include "tests/file/memory_file.h"

namespace stream_point {

using Archive::Header::Item;

// Writes the item's record and its stream from entry id of dir; split: as a
// split file (status SPLITTED, the stream in numbered parts below the item),
// which archives written elsewhere hold for their large files.
inline Common::Error StoreItem(Archive::Writer& data, Item& item, std::uint32_t level, i_dir* dir,
                               const file_identifier* id, std::int64_t start,
                               bool split = false) {
    if (split) {
        item.SetStatus(Item::SPLITTED);
    }
    Archive::ComplexOffset& at = item.GetOffsetStorage();
    at = Archive::ComplexOffset(start, 0);
    {
        std::unique_ptr<Archive::FileWriter> record;
        if (Common::Error error = data.CreateChunk(record, Archive::CHUNK_FILE_DESC, &at);
            error.Code() != 0) {
            return error;
        }
        if (Common::Error error = Archive::FileDesc(item, level).Save(record.get());
            error.Code() != 0) {
            return error;
        }
    }
    std::unique_ptr<file_backup_writer> sink;
    if (split) {
        sink = std::make_unique<Archive::BackupDataSplitter>(&data, &item, level);
    } else {
        sink = std::make_unique<Archive::DataWriter>(&data);
    }
    backup_file_params params;
    params.writer = sink.get();
    return BackupFile(dir, id, params);
}

// One point in time of plan over source, every NEW or CHANGED item with its
// stream; the later members of a hard-link group share the first's data. The
// top-level items (the entries of source) carry their own names, or with
// fullNames the full paths of their folders, as the engine's backup names
// them. Regular files of splitFrom bytes or more (none when it is negative)
// are stored as split files.
inline Common::Error WritePoint(Archive::BackupPlan& plan, i_dir* source,
                                std::int64_t splitFrom = -1, bool fullNames = false) {
    Archive::Header::Manager& header = *plan.header;
    auto data = Archive::CreateAsyncStream(plan.output, plan.deflateLevel);
    std::map<std::int64_t, Item*> firstLinks;
    std::map<std::int64_t, std::uint32_t> groups;
    // A base point's top-level items carry their own names (below); the walk
    // matches them by their full paths.
    const std::u16string where = source->FullPath() != nullptr ? source->FullPath() : u"";
    for (auto& top : header.GetTree()->GetItems()) {
        if (!fullNames && top->GetName().find(u'/') == std::u16string::npos) {
            const std::u16string full = where + top->GetName() + u"/";
            top->SetName(full.c_str());
        }
    }
    Archive::Header::Traverser walk(header.GetTree(), source, header.GetTitle().NeedCIComparing());
    for (; !walk.IsDone(); walk.DoNext()) {
        const auto& node = walk.GetNode();
        Item* item = node.GetItem();
        const auto& link = item->GetPrelHardLinkInfo();
        if (link.Inode != 0 && link.LinkCount > 1 && !item->IsFolder()) {
            auto [group, added] =
                groups.emplace(link.Inode, static_cast<std::uint32_t>(groups.size() + 1));
            item->SetInodeId(group->second);
        }
        const bool stored = item->GetStatus() == Item::NEW || item->GetStatus() == Item::CHANGED;
        if (!stored) {
            continue;
        }
        if (item->GetHardLinked() && firstLinks.count(link.Inode) != 0) {
            // The first member's position is complete only after the flush:
            // the header stores it for every member of the group.
            item->SetContentItem(firstLinks[link.Inode]);
            continue;
        }
        const bool split = splitFrom >= 0 && item->GetFileType() == FILE_TYPE_REGULAR &&
                           item->GetSizeOnDisk() >= splitFrom;
        if (Common::Error error = StoreItem(*data, *item, node.GetLevel(), node.GetDir(),
                                            node.GetIdentifier(), plan.start, split);
            error.Code() != 0) {
            return error;
        }
        if (item->GetHardLinked()) {
            firstLinks[link.Inode] = item;
        }
    }
    Common::Error error = Archive::Utility::MarkEndOfData(*data);
    if (error.Code() == 0) {
        error = data->Flush();
    }
    if (error.Code() != 0) {
        return error;
    }
    const std::int64_t dataBytes = data->GetRawTarget()->GetWriteCount();
    data.reset();
    // The walk names the top-level items by their full paths; the tests
    // restore and browse them by their own names.
    if (!fullNames) {
        for (auto& top : header.GetTree()->GetItems()) {
            std::u16string name = top->GetName();
            while (name.size() > 1 && name.back() == u'/') {
                name.pop_back();
            }
            name = name.substr(name.rfind(u'/') + 1);
            top->SetName(name.c_str());
            top->SetDisplayName(name.c_str());
        }
    }
    auto head = Archive::CreateOldAsyncStream(plan.output, plan.deflateLevel);
    std::int64_t headerOffset = 0;
    if (!header.Save(head.get(), plan.start + dataBytes, headerOffset, error, true)) {
        return error;
    }
    Archive::SavePitTail(*head->GetRawTarget(), headerOffset);
    return head->Flush();
}

// An archive in memory with one full point of the folder source (files of
// splitFrom bytes or more split, as WritePoint).
inline Common::Error CreateArchive(file_test::memory_file& archive, const std::string& source,
                                   std::int64_t splitFrom = -1) {
    Common::Error error;
    auto creator = Archive::Create(&archive, {u"", 4}, &error);
    if (error.Code() != 0) {
        return error;
    }
    Archive::BackupPlan plan = creator->PrepareBackup();
    posix_dir dir(source);
    return WritePoint(plan, &dir, splitFrom);
}

// One more point of the folder source appended to archive, compared with the
// newest point.
inline Common::Error AppendArchive(file_test::memory_file& archive, const std::string& source) {
    Common::Error error;
    auto archiver = Archive::Append(&archive, {}, Archive::INCREMENTAL, &error);
    if (archiver == nullptr) {
        return error;
    }
    Archive::BackupPlan plan;
    if (error = archiver->PrepareBackup(plan); error.Code() != 0) {
        return error;
    }
    posix_dir dir(source);
    return WritePoint(plan, &dir);
}

// Restores point pit of essence into the folder target (made when missing),
// limited to selection when it is given: the run's outcome, or why it could
// not start.
inline Common::Error RestorePoint(Archive::EssenceImpl& essence, unsigned pit,
                                  const std::string& target, i_dir* selection = nullptr) {
    std::error_code made;
    std::filesystem::create_directories(target, made);
    posix_dir dir(target);
    Common::Error error;
    auto restore = essence.Restore(pit, &dir, 0, selection, nullptr, error);
    if (restore == nullptr) {
        return error;
    }
    return restore->Execute();
}

// A data area of hand-made items: each takes the stream of an entry of a
// material folder under any name the test gives it.
class CraftedArea {
  public:
    explicit CraftedArea(std::string material)
        : material_(std::move(material)), data_(Archive::CreateAsyncStream(&archive_, 1)) {}

    // A new item below parent, named name, with the stream of entry (none: a
    // folder without data).
    Item* Add(Archive::Header::Slot& parent, const std::u16string& name, file_type type,
              const std::u16string& entry = u"") {
        auto made = std::make_unique<Item>(name.c_str(), name.c_str(), 0, 0,
                                           Archive::ComplexOffset(), type, 0, Item::NEW, 0, 0);
        Item* item = parent.InsertItem(std::move(made));
        if (!entry.empty()) {
            posix_dir dir(material_);
            std::unique_ptr<i_dir::iterator> it(dir.GetIterator(entry.c_str()));
            EXPECT_NE(it, nullptr);
            if (it == nullptr) {
                return item;
            }
            item->SetSizeOnDisk(it->Size());
            item->SetModificationTime(it->ModificationTime());
            std::unique_ptr<file_identifier> id(it->GetIdentifier());
            EXPECT_EQ(StoreItem(*data_, *item, 0, &dir, id.get(), 0).Code(), 0u);
        }
        return item;
    }
    // Ends the area; the items' positions are known from now on.
    void Finish() {
        ASSERT_EQ(Archive::Utility::MarkEndOfData(*data_).Code(), 0u);
        ASSERT_EQ(data_->Flush().Code(), 0u);
        data_.reset();
    }
    file_test::memory_file& Archive() { return archive_; }
    Archive::Header::Slot& Tree() { return tree_; }

  private:
    std::string material_;
    file_test::memory_file archive_;
    std::unique_ptr<Archive::Writer> data_;
    Archive::Header::Slot tree_;
};

}  // namespace stream_point
