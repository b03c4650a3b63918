// Helpers of the point-in-time and clone tests: a small backup that writes one
// point in time of a plan (the merge walk over a source folder, an 'f' chunk
// and one data chunk per stored file, the end of data, the header and the
// tail), files of a scratch folder, an archive's payload read into memory, a
// point's header, top folder and stored bytes, a callback with one answer,
// and the fixture that writes points of a sample tree into an archive folder.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/backup/merger.h"
#include "archive/data_area/async_writer.h"
#include "archive/format/record_io.h"
#include "archive/format/signature.h"
#include "archive/format/utility.h"
#include "archive/data_area/readers_provider.h"
#include "archive/open/creator.h"
#include "archive/open/essence.h"
#include "archive/points/callbacks.h"
#include "archive/stream2x/old_stream_reader.h"
#include "archive/stream2x/old_stream_writer.h"
#include "backup/archive_appender.h"
#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "common/utf8.h"
#include "file/file_error.h"
#include "file/unix/os_files.h"
#include "tests/file/memory_file.h"

namespace pit_test {

using Archive::Header::Item;

inline std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

inline void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes of a file in memory, as the volume layer would give them.
inline std::string ReadAll(ri_file& file) {
    std::string out;
    std::string buffer(1 << 16, '\0');
    file.Seek(0);
    for (;;) {
        unsigned got = 0;
        file.Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        out.append(buffer.data(), got);
        if (got == 0 || file.Bad()) {
            return out;
        }
    }
}

struct Written {
    Common::Error error;
    std::int64_t dataBytes = 0;  // the data area's size
    std::int64_t headerOffset = 0;
};

// Writes the point in time of plan over the source folder. Every NEW or
// CHANGED file gets an 'f' chunk and one chunk of kind 1 with its bytes; a
// later member of a hard-link group takes the first member's position. With
// folders, NEW or CHANGED folders get an 'f' chunk of their own too, as a
// backup stores them, so no two items share a position by accident.
inline Written WritePoint(Archive::BackupPlan& plan, i_dir* source, bool folders = false) {
    Written result;
    Archive::Header::Manager& header = *plan.header;
    auto data = Archive::CreateAsyncStream(plan.output, plan.deflateLevel);
    std::map<std::int64_t, const Item*> firstLinks;
    // Begins item's 'f' chunk at its position and writes its description.
    const auto describe = [&](Item& item, std::uint8_t kind, unsigned level,
                              std::unique_ptr<Archive::FileWriter>& chunk) {
        Archive::ComplexOffset& at = item.GetOffsetStorage();
        at = Archive::ComplexOffset(plan.start, 0);
        Common::Error error = data->CreateChunk(chunk, Archive::CHUNK_FILE_DESC, &at);
        if (error.Code() == 0) {
            Archive::RecordWriter record(*chunk);
            record.String(item.GetName());
            record.U8(kind);
            record.U32(level);
        }
        return error;
    };
    Archive::Header::Traverser walk(header.GetTree(), source, header.GetTitle().NeedCIComparing());
    for (; !walk.IsDone(); walk.DoNext()) {
        const auto& node = walk.GetNode();
        Item* item = node.GetItem();
        const bool stored = item->GetStatus() == Item::NEW || item->GetStatus() == Item::CHANGED;
        if (!stored || (item->IsFolder() && !folders)) {
            continue;
        }
        std::unique_ptr<Archive::FileWriter> chunk;
        if (item->IsFolder()) {
            result.error = describe(*item, Archive::FILE_DESC_FOLDER, node.GetLevel(), chunk);
            if (result.error.Code() != 0) {
                return result;
            }
            continue;
        }
        const std::int64_t inode = item->GetPrelHardLinkInfo().Inode;
        if (inode != 0 && firstLinks.count(inode) != 0) {
            item->GetOffsetStorage() = firstLinks[inode]->GetOffset();
            continue;
        }
        std::string bytes;
        if (item->GetFileType() == FILE_TYPE_REGULAR) {
            std::unique_ptr<i_file> in(node.GetDir()->OpenI(node.GetIdentifier(), false));
            if (in == nullptr) {
                result.error = node.GetDir()->GetError();
                return result;
            }
            char buffer[4096];
            unsigned got = 0;
            do {
                in->Read(buffer, sizeof buffer, got);
                bytes.append(buffer, got);
            } while (got != 0);
        }
        result.error = describe(*item, 0, node.GetLevel(), chunk);
        if (result.error.Code() != 0) {
            return result;
        }
        result.error = data->CreateChunk(chunk, 1, nullptr);
        if (result.error.Code() != 0) {
            return result;
        }
        for (std::size_t from = 0; from < bytes.size(); from += 60000) {
            const auto piece =
                static_cast<unsigned>(std::min<std::size_t>(60000, bytes.size() - from));
            chunk->Write(chunk->CreateRawDataCopy(bytes.data() + from, piece));
        }
        chunk.reset();
        if (inode != 0) {
            firstLinks[inode] = item;
        }
    }
    result.error = Archive::Utility::MarkEndOfData(*data);
    if (result.error.Code() == 0) {
        result.error = data->Flush();
    }
    if (result.error.Code() != 0) {
        return result;
    }
    result.dataBytes = data->GetRawTarget()->GetWriteCount();
    data.reset();
    auto head = Archive::CreateOldAsyncStream(plan.output, plan.deflateLevel);
    if (!header.Save(head.get(), plan.start + result.dataBytes, result.headerOffset, result.error,
                     true)) {
        return result;
    }
    Archive::SavePitTail(*head->GetRawTarget(), result.headerOffset);
    result.error = head->Flush();
    return result;
}

// A folder of the local tree.
inline std::unique_ptr<rio_dir> LocalDir(const std::string& path) {
    return std::unique_ptr<rio_dir>(OSFiles()->OpenDir(U16(path).c_str()));
}

// The item below slot by path ("a/b"), or null.
inline const Item* Find(const Archive::Header::Slot& slot, const std::u16string& path) {
    const Archive::Header::Slot* at = &slot;
    const Item* found = nullptr;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = path.find(u'/', from);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        const std::u16string name = path.substr(from, end - from);
        found = nullptr;
        for (const auto& item : at->GetItems()) {
            if (item->GetName() == name) {
                found = item.get();
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        at = found;
        from = end + 1;
    }
    return found;
}

// The source tree's own folder: the top-level item, named by its full path.
inline const Item& TopOf(const Archive::Header::Slot& tree) {
    EXPECT_EQ(tree.GetItems().size(), 1u);
    return *tree.GetItems().front();
}

// Point pit's header with its tree read; throws when there is none.
inline const Archive::Header::Manager& HeaderOf(Archive::EssenceImpl& essence, unsigned pit) {
    Common::Error error;
    const Archive::Header::Manager* header = nullptr;
    error = essence.GetRestoreHeader(pit, &header);
    EXPECT_EQ(error.Code(), 0u);
    if (header == nullptr) {
        throw std::runtime_error("no header");
    }
    return *header;
}

// The bytes stored for an item (the first 4 KiB of the chunk behind its 'f'
// chunk), or what is missing in angle brackets.
inline std::string StoredBytes(ri_file& file, const Item& item) {
    Archive::CachedFile cache(&file);
    Archive::ReadersProvider provider(&cache);
    auto reader = provider.GetReader(item.GetOffset());
    if (reader == nullptr) {
        return "<no reader>";
    }
    char id = 0;
    auto desc = reader->NextChunk(id);
    if (desc == nullptr || id != Archive::CHUNK_FILE_DESC) {
        return "<no file chunk>";
    }
    desc.reset();
    auto body = reader->NextChunk(id);
    if (body == nullptr) {
        return "<no data chunk>";
    }
    std::string out(1 << 12, '\0');
    unsigned got = 0;
    body->Read(out.data(), static_cast<unsigned>(out.size()), got);
    out.resize(got);
    return out;
}

// Answers every error question of a backup or clone with answer, keeping
// the errors; on_percent sees every percent.
class Answers final : public Archive::BackupCallback {
  public:
    explicit Answers(unsigned answer) : answer_(answer) {}
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned percent) override {
        if (on_percent) {
            on_percent(percent);
        }
    }
    unsigned OnError(const i_dir::dir_and_ident&, const Common::Error& error) override {
        errors.push_back(error);
        return answer_;
    }
    std::vector<Common::Error> errors;
    std::function<void(unsigned)> on_percent;

  private:
    unsigned answer_;
};

// Where each chunk of the header at offset begins (its id byte), by id, and
// where the header ends (its tail begins).
struct HeaderLayout {
    std::map<char, std::int64_t> chunks;
    std::int64_t end = 0;
};

inline HeaderLayout LayoutOf(const std::string& payload, std::int64_t offset) {
    HeaderLayout layout;
    file_test::memory_file file(payload);
    Archive::CachedFile cache(&file);
    auto reader = Archive::OpenOldStream(&cache, offset, 0);
    char id = 0;
    for (;;) {
        const std::int64_t at = reader->GetPos().ZStreamOffset;
        auto chunk = reader->NextChunk(id);
        if (chunk == nullptr) {
            break;
        }
        layout.chunks[id] = at;
        static_cast<Archive::FileReader2&>(*chunk).Close();
        if (id == Archive::CHUNK_HEADER_END) {
            layout.end = reader->GetPos().ZStreamOffset;
            break;
        }
    }
    return layout;
}

// An output that fails one write crossing failAt with a full disk, as a
// volume running out of space would, and takes later writes again.
class FailingFile final : public rio_file {
  public:
    FailingFile(std::unique_ptr<rio_file> inner, file_off_t failAt)
        : inner_(std::move(inner)), fail_at_(failAt) {}
    using i_file::Read;
    using o_file::Write;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        inner_->Read(buffer, size, got);
    }
    void Write(const void* data, unsigned size, unsigned& put) override {
        put = 0;
        if (Bad()) {
            return;
        }
        if (!failed_ && position_ + size > fail_at_) {
            failed_ = true;
            SetError(LINE_TAG, FILE_DISK_FULL);
            return;
        }
        inner_->Write(data, size, put);
        position_ += put;
    }
    void Rewind() override { Seek(0); }
    file_off_t Size() override { return inner_->Size(); }
    file_off_t Seek(file_off_t position) override { return position_ = inner_->Seek(position); }
    file_off_t SeekRel(file_off_t offset) override { return position_ = inner_->SeekRel(offset); }
    file_off_t SeekEnd(file_off_t offset) override { return position_ = inner_->SeekEnd(offset); }
    void Truncate(file_off_t length) override { inner_->Truncate(length); }

  private:
    std::unique_ptr<rio_file> inner_;
    file_off_t fail_at_;
    file_off_t position_ = 0;
    bool failed_ = false;
};

constexpr std::int64_t kOldTime = 1500000000;  // seconds; a fixed past time

// A scratch folder with a source tree (src/tree, with an empty folder "sub")
// and an archive folder (arch) that points of the source are written into
// (private.qva), each with WritePoint.
class PointsTest : public ::testing::Test {
  protected:
    explicit PointsTest(bool folders = false) : folders_(folders) {}

    void SetUp() override {
        char pattern[] = "/tmp/qva-pits-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(::mkdir((root_ + "/src").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root_ + "/arch").c_str(), 0755), 0);
        tree_ = root_ + "/src/tree";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tree_ + "/sub").c_str(), 0755), 0);
        arch_ = LocalDir(root_ + "/arch");
        ASSERT_NE(arch_, nullptr);
    }
    void TearDown() override {
        arch_.reset();
        data_bytes_.clear();
        ::nftw(
            root_.c_str(),
            [](const char* item, const struct stat*, int, FTW*) { return ::remove(item); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }

    // A file of the source tree with a fixed modification time, so that a
    // rewrite within the same millisecond still counts as a change.
    void Put(const std::string& name, const std::string& bytes, std::int64_t time = kOldTime) {
        const std::string path = tree_ + "/" + name;
        PutFile(path, bytes);
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // A second name of the file name1, both below the tree.
    void Link(const std::string& name1, const std::string& name2) {
        ASSERT_EQ(::link((tree_ + "/" + name1).c_str(), (tree_ + "/" + name2).c_str()), 0);
    }
    // The sample tree: each named file holding "contents of NAME", and
    // "link1" (which must be among them) linked as "sub/link2".
    void PutSample(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            Put(name, "contents of " + name);
        }
        Link("link1", "sub/link2");
    }

    // Writes the archive's first point.
    void Create(Archive::CompressionLevel level, const std::u16string& password = u"",
                const std::u16string& description = u"first") {
        auto output = CreateMultiFileArchive(arch_.get(), u"private.qva", nullptr, {});
        ASSERT_NE(output, nullptr);
        Common::Error error;
        auto creator = Archive::Create(output.get(), {password, level}, &error);
        ASSERT_EQ(error.Code(), 0u);
        creator->SetDescription(description);
        Archive::BackupPlan plan = creator->PrepareBackup();
        Finish(plan, *output);
    }

    // Appends one point of type; the archive must open without a password.
    void Append(Archive::IncrementType type, const std::u16string& description = u"") {
        Common::Error error;
        auto file =
            AppendMultiFileArchive(arch_.get(), u"private.qva", nullptr, nullptr, {}, error);
        ASSERT_NE(file, nullptr) << error.Code();
        auto archiver = Archive::Append(file.get(), {}, type, &error);
        ASSERT_NE(archiver, nullptr) << error.Code();
        if (!description.empty()) {
            archiver->SetDescription(description);
        }
        Archive::BackupPlan plan;
        ASSERT_EQ(archiver->PrepareBackup(plan).Code(), 0u);
        Finish(plan, *file);
    }

    void Finish(Archive::BackupPlan& plan, o_file& output) {
        auto source = LocalDir(root_ + "/src");
        const Written written = WritePoint(plan, source.get(), folders_);
        ASSERT_EQ(written.error.Code(), 0u);
        output.Flush();
        ASSERT_TRUE(output.Good()) << output.GetError().Code();
        data_bytes_.push_back(written.dataBytes);
    }

    // The archive's payload as one file.
    std::unique_ptr<ri_file> OpenPayload() {
        Common::Error error;
        auto file = OpenMultiFileArchive(arch_.get(), u"private.qva", nullptr, error);
        EXPECT_NE(file, nullptr) << error.Code();
        return file;
    }

    bool folders_;  // folders get description records of their own
    std::string root_, tree_;
    std::unique_ptr<rio_dir> arch_;
    std::vector<std::int64_t> data_bytes_;  // per point written
};

}  // namespace pit_test
