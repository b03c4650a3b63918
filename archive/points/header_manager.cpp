#include "archive/points/header_manager.h"

#include <chrono>

#include "archive/data_area/cached_file.h"
#include "archive/format/record_io.h"
#include "archive/stream2x/old_stream_reader.h"
#include "common/assert.h"
#include "file/file_error.h"

namespace Archive::Header {

namespace {

// Stored data that does not hold what it must: FILE_CORRUPTED, with the
// failure that showed it nested. A failure of the archive file itself keeps
// its own code.
Common::Error Damaged(Common::LineTag tag, const Common::Error& cause) {
    const unsigned code = cause.Code();
    if (code == FILE_CORRUPTED) {
        return cause;
    }
    if (code != 0 && code != FILE_EOF) {
        return cause;
    }
    Common::Error error(tag, FILE_CORRUPTED);
    if (code != 0) {
        error.AddSuberror(cause);
    }
    return error;
}

// Decodes the rest of a chunk of the 2.x reader and verifies its check value;
// the chunk's error (success when it is whole).
Common::Error CloseChunk(i_file& chunk) {
    // The 2.x stream reader hands out nothing but its own body readers.
    auto& body = static_cast<FileReader2&>(chunk);
    body.Close();
    return body.Bad() ? Common::Error(body.GetError()) : Common::Error();
}

bool IsHeaderId(char id) {
    return static_cast<unsigned char>(id) >= kFirstHeaderChunkId;
}

}  // namespace

std::int64_t CurrentTimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Manager::Manager(std::unique_ptr<Title> title)
    : heading_(std::move(title)), own_tree_(std::make_unique<Slot>()) {
    QVA_ASSERT(heading_ != nullptr);
}

Manager::Manager(const Slot* tree, std::unique_ptr<Title> title) : Manager(std::move(title)) {
    if (tree == nullptr) {
        return;
    }
    own_tree_->BeforeInserting(static_cast<unsigned>(tree->GetItems().size()));
    for (const auto& item : tree->GetItems()) {
        own_tree_->InsertItem(item->Clone(true));
    }
}

Manager::Manager(std::unique_ptr<Slot> tree, std::unique_ptr<Title> title)
    : Manager(std::move(title)) {
    if (tree != nullptr) {
        tree->ResetAsCopy();
        own_tree_ = std::move(tree);
    }
}

Manager::Manager(ri_file* input, Common::Error& error) : input_(input) {
    QVA_ASSERT(input != nullptr);
    Common::Error outcome = Read();
    if (outcome.Code() != 0) {
        error = outcome;
    }
    if (heading_ == nullptr) {
        // Never used after a failure, but every accessor stays safe.
        heading_ = std::make_unique<Title>(u"", u"", 0, 0, 0, INCREMENTAL, 0);
    }
}

Manager::~Manager() = default;

Common::Error Manager::Read() {
    const file_off_t start = input_->SeekRel(0);
    if (input_->Bad()) {
        return input_->GetError();
    }
    CachedFile cache(input_);
    auto reader = OpenOldStream(&cache, start, 0);
    // A header of the current layout ends with its descriptions or its end
    // chunk; one that stops anywhere else is cut or damaged.
    bool ended = false;
    Common::Error failure;
    char id = 0;
    while (!ended && failure.Code() == 0) {
        std::unique_ptr<i_file> chunk = reader->NextChunk(id);
        if (chunk == nullptr) {
            break;
        }
        if (!IsHeaderId(id)) {
            failure = CloseChunk(*chunk);
            break;
        }
        switch (id) {
            case CHUNK_HEADER_TITLE: {
                if (heading_ != nullptr) {
                    failure = Damaged(LINE_TAG, {});
                    break;
                }
                heading_ = std::make_unique<Title>(chunk.get(), start);
                failure = CloseChunk(*chunk);
                if (failure.Code() == 0) {
                    failure = heading_->GetReadError();
                }
                // Older headers hold nothing more that is read here; their
                // tree is found through the title's header offset.
                ended = heading_->GetVersion() < kNewFormatVersion;
                break;
            }
            case CHUNK_PITS_INFO: {
                if (heading_ == nullptr || heading_->GetVersion() < kNewFormatVersion) {
                    failure = Damaged(LINE_TAG, {});
                    break;
                }
                pits_info_loaded_ = true;
                RecordReader record(*chunk);
                const std::uint32_t count = record.U32();
                std::vector<PitInfo> list;
                // Each record takes at least kInfoFixedSize stored bytes, so
                // the list grows only as records actually arrive.
                for (std::uint32_t i = 0; i < count && record.Good(); ++i) {
                    list.emplace_back().ReadFrom(record);
                }
                if (!record.Good()) {
                    failure =
                        Damaged(LINE_TAG, record.Damaged() ? Common::Error()
                                                           : Common::Error(chunk->GetError()));
                    break;
                }
                failure = CloseChunk(*chunk);
                if (failure.Code() == 0) {
                    prev_pits_info_ = std::move(list);
                    ended = true;
                }
                break;
            }
            case CHUNK_HEADER_END:
                failure = CloseChunk(*chunk);
                ended = failure.Code() == 0;
                break;
            case CHUNK_HEADER_CONTENT:
                failure = Damaged(LINE_TAG, {});
                break;
            default:
                // The tree (read on first use) and ids this reader does not
                // know: passed over, but verified.
                failure = CloseChunk(*chunk);
                break;
        }
    }
    if (failure.Code() == 0 && reader->Bad()) {
        failure = reader->GetError();
    }
    if (failure.Code() == 0 && (heading_ == nullptr || !ended)) {
        failure = Damaged(LINE_TAG, {});
    }
    if (failure.Code() != 0) {
        prev_pits_info_.clear();
        return Damaged(LINE_TAG, failure);
    }
    return {};
}

Common::Error Manager::CreateTree() const {
    if (own_tree_ != nullptr || tree_error_.Code() != 0) {
        return tree_error_;
    }
    QVA_ASSERT(input_ != nullptr);
    const file_off_t back = input_->SeekRel(0);
    if (input_->Bad()) {
        tree_error_ = input_->GetError();
        return tree_error_;
    }
    std::unique_ptr<Slot> tree;
    Common::Error failure;
    {
        CachedFile cache(input_);
        auto reader = OpenOldStream(&cache, heading_->GetHeaderOffset(), 0);
        char id = 0;
        while (tree == nullptr && failure.Code() == 0) {
            std::unique_ptr<i_file> chunk = reader->NextChunk(id);
            if (chunk == nullptr) {
                failure = reader->Bad() ? Common::Error(reader->GetError()) : Common::Error();
                break;
            }
            if (!IsHeaderId(id) || id == CHUNK_HEADER_END) {
                failure = CloseChunk(*chunk);
                break;
            }
            if (id != CHUNK_HEADER_TREE) {
                failure = CloseChunk(*chunk);
                continue;
            }
            const Common::Error readError = ReadTree(*chunk, heading_->GetVersion(), &tree);
            // Bytes behind the root slot are decoded too: the check value
            // covers the whole chunk.
            failure = readError.Code() != 0 ? readError : CloseChunk(*chunk);
        }
    }
    input_->Seek(back);
    if (input_->Bad()) {
        input_->DiscardError();
    }
    if (failure.Code() == 0 && tree == nullptr) {
        failure = Damaged(LINE_TAG, {});  // no tree chunk before the header's end
    }
    if (failure.Code() != 0) {
        tree_error_ = Damaged(LINE_TAG, failure);
        return tree_error_;
    }
    own_tree_ = std::move(tree);
    return {};
}

std::unique_ptr<Slot> Manager::TakeTree() {
    if (input_ == nullptr || CreateTree().Code() != 0) {
        return nullptr;
    }
    return std::move(own_tree_);
}

Slot* Manager::GetTree() {
    return CreateTree().Code() == 0 ? own_tree_.get() : nullptr;
}

const Slot* Manager::GetTree() const {
    return CreateTree().Code() == 0 ? own_tree_.get() : nullptr;
}

bool Manager::Save(Writer* writer, std::int64_t base, std::int64_t& headerOffset,
                   Common::Error& error, bool stampTime) {
    QVA_ASSERT(writer != nullptr);
    const Slot* tree = GetTree();
    if (tree == nullptr) {
        error = tree_error_;
        return false;
    }
    error = writer->Flush();
    if (error.Code() != 0) {
        return false;
    }
    headerOffset = WrappingAdd(base, writer->GetRawTarget()->GetWriteCount());
    heading_->SetHeaderOffset(headerOffset);

    std::unique_ptr<FileWriter> chunk;
    // Begins the next chunk (ending the one before); false on a failure.
    auto begin = [&](ChunkId id) {
        error = writer->CreateChunk(chunk, id, nullptr);
        return error.Code() == 0;
    };
    // The chunk's outcome; false on a failure.
    auto good = [&]() {
        if (chunk->Bad()) {
            error = chunk->GetError();
            return false;
        }
        return true;
    };
    if (!begin(CHUNK_HEADER_TITLE)) {
        return false;
    }
    if (stampTime) {
        heading_->SetTime(CurrentTimeMs());
    }
    heading_->Save(chunk.get());
    if (!good()) {
        return false;
    }
    if (!prev_pits_info_.empty()) {
        if (!begin(CHUNK_PITS_INFO)) {
            return false;
        }
        RecordWriter record(*chunk);
        record.U32(static_cast<std::uint32_t>(prev_pits_info_.size()));
        for (const PitInfo& info : prev_pits_info_) {
            info.SaveTo(record);
            record.FlushIfFull();
        }
        if (!record.Flush() || !good()) {
            return false;
        }
    }
    if (!begin(CHUNK_HEADER_TREE)) {
        return false;
    }
    tree->Save(chunk.get());
    if (!good() || !begin(CHUNK_HEADER_END)) {
        return false;
    }
    const unsigned char zero = 0;
    chunk->Write(chunk->CreateRawDataCopy(&zero, 1));
    if (!good()) {
        return false;
    }
    chunk.reset();
    error = writer->Flush();
    return error.Code() == 0;
}

}  // namespace Archive::Header
