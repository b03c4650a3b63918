/*
 * Checks an archive by walking its points from the first byte of the file to the last. Execute
 * takes the file size and starts a Run, whose Check asks a Depository for the points and passes
 * them in turn to CheckPit. Control moves by position: the data area, the header and the tail are
 * read at offsets that earlier steps derived, and the end of one tail is the start demanded of the
 * next point. The steps share one file object, one read buffer and the owner's cancel flag, and
 * the first failure ends the walk.
 */
#include "archive/browse/verifier.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/readers_provider.h"
#include "archive/format/format.h"
#include "archive/points/depository.h"
#include "archive/stream2x/old_stream_reader.h"
#include "file/file_error.h"

namespace Archive {

namespace {

// FILE_CORRUPTED with the failure that showed it nested; a failure that is
// already FILE_CORRUPTED, or the cancel, stays as it is.
Common::Error Damaged(Common::LineTag tag, const Common::Error& cause) {
    // Check passes the result of CheckPit through here, so without this test a cancel would reach
    // the caller as damage, and a FILE_CORRUPTED would be wrapped in a second one.
    if (cause.Code() == FILE_CORRUPTED || cause.Code() == FILE_CANCELED) {
        return cause;
    }
    Common::Error error(tag, FILE_CORRUPTED);
    // A lookup can come back null without setting an error. The result is then a plain
    // FILE_CORRUPTED with no empty suberror inside.
    if (cause.Code() != 0) {
        error.AddSuberror(cause);
    }
    return error;
}

// The lowest stored position inside [from, to) of the tree's items, or to.
std::int64_t LowestOwnPosition(const Header::Slot& tree, std::int64_t from, std::int64_t to) {
    // Starting at to makes the test below enforce the upper bound as well, and lets the caller
    // recognize "none found" by comparing the result with to.
    std::int64_t lowest = to;
    // An explicit stack replaces recursion, so a deeply nested tree costs heap memory and not call
    // stack.
    std::vector<const Header::Slot*> pending{&tree};
    while (!pending.empty()) {
        const Header::Slot* slot = pending.back();
        pending.pop_back();
        for (const auto& item : slot->GetItems()) {
            const std::int64_t at = item->GetOffset().ZStreamOffset;
            // Positions before from belong to data outside this point and are passed over. With
            // from 1000, to 5000 and stored positions 400, 1800 and 1200, the result is 1200.
            if (at >= from && at < lowest) {
                lowest = at;
            }
            pending.push_back(item.get());
        }
    }
    return lowest;
}

}  // namespace

// The state of one Execute.
class Verifier::Run {
  public:
    Run(Verifier& owner, std::int64_t size)
        : owner_(owner), file_(owner.file_), size_(size), piece_(kPieceSize) {}

    Common::Error Check();

  private:
    // end is the position right behind the point's tail and may be used only when the call
    // succeeded.
    Common::Error CheckPit(PitImpl& pit, std::int64_t start, std::int64_t& end);
    // Where the data area of a point without own items begins: behind the
    // filler's zero bytes.
    Common::Error SkipFiller(std::int64_t from, std::int64_t to, std::int64_t& start);
    Common::Error CheckDataArea(std::int64_t start);
    Common::Error CheckOldDataArea(std::int64_t start, std::int64_t end);
    // The header from offset on; tail receives where its tail begins.
    Common::Error CheckHeader(std::int64_t offset, std::int64_t& tail);
    // Reads a chunk to its end.
    Common::Error ReadChunk(i_file& chunk);
    Common::Error CheckCanceled() const {
        return owner_.IsCanceled() ? Common::Error(LINE_TAG, FILE_CANCELED) : Common::Error();
    }
    // SeekRel(0) asks for the current position without moving it. The clamp keeps what the sink
    // sees within 0 and size_.
    void Report() {
        if (owner_.progress_) {
            const file_off_t at = file_.SeekRel(0);
            owner_.progress_(std::clamp<std::int64_t>(at, 0, size_), size_);
        }
    }

    Verifier& owner_;
    ri_file& file_;
    const std::int64_t size_;
    // Allocated once and reused for all chunks. The bytes are thrown away: reading them is what
    // makes the readers go through the stream and report damage.
    std::vector<char> piece_;
};

Common::Error Verifier::Run::Check() {
    if (size_ <= static_cast<std::int64_t>(kSignatureSize)) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    Common::Error error;
    Depository depository(file_, error);
    if (error.Code() != 0) {
        return Damaged(LINE_TAG, error);
    }
    // Archives before 3.0 list only their newest point on opening: walk back
    // to the first one, which must be there.
    if (depository.GetPit(0, error) == nullptr) {
        return Damaged(LINE_TAG, error);
    }
    // The position at which the next point has to begin. If the first point ends at 7000, the
    // second is accepted only with a pit offset of 7000, so no gap or overlap goes unnoticed.
    std::int64_t start = 0;
    for (const auto& pit : depository.GetPits()) {
        std::int64_t end = 0;
        error = CheckPit(*pit, start, end);
        if (error.Code() != 0) {
            return Damaged(LINE_TAG, error);
        }
        start = end;
    }
    // Bytes behind the newest tail count as damage too: with the last end at 9500, a file of 9600
    // bytes fails here.
    if (start != size_) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    return {};
}

Common::Error Verifier::Run::CheckPit(PitImpl& pit, std::int64_t start, std::int64_t& end) {
    if (Common::Error canceled = CheckCanceled(); canceled.Code() != 0) {
        return canceled;
    }
    const Header::Manager* header = pit.GetHeader();
    if (header == nullptr) {
        return pit.GetError();
    }
    const Header::Title& title = header->GetTitle();
    // Bounded below before it serves as a seek target and as the upper end of the data area. It
    // may equal start, which means an empty data area; only the old format gets through with that,
    // since SkipFiller fails on an empty range.
    const std::int64_t headerOffset = title.GetHeaderOffset();
    // Each point begins where the tail of the one before it ends.
    if (title.GetPitOffset() != start || headerOffset < start || headerOffset >= size_) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    // The tree is read into a header of this step alone, so that the check
    // holds one point's tree at a time, however many points the archive has.
    file_.Seek(headerOffset);
    if (file_.Bad()) {
        return file_.GetError();
    }
    Common::Error readError;
    const Header::Manager own(&file_, readError);
    if (readError.Code() != 0) {
        return readError;
    }
    const Header::Slot* tree = own.GetTree();
    // A tree that could not be read has its reason in GetTreeError; readError covers only the
    // construction of the header.
    if (tree == nullptr) {
        return own.GetTreeError();
    }
    Common::Error error;
    if (title.GetVersion() >= kNewFormatVersion) {
        // A result equal to headerOffset means that no item has a position in this point, so the
        // start has to be searched for in the bytes themselves.
        std::int64_t dataStart = LowestOwnPosition(*tree, start, headerOffset);
        if (dataStart == headerOffset) {
            error = SkipFiller(start, headerOffset, dataStart);
        }
        if (error.Code() == 0) {
            error = CheckDataArea(dataStart);
        }
    } else {
        error = CheckOldDataArea(start, headerOffset);
    }
    std::int64_t tail = 0;
    if (error.Code() == 0) {
        error = CheckHeader(headerOffset, tail);
    }
    if (error.Code() != 0) {
        return error;
    }
    // The tail: the same header offset, then the signature.
    unsigned char bytes[kPitTailSize] = {};
    // The chunk readers work on the same file object and may leave it at another position, so the
    // tail is sought explicitly.
    file_.Seek(tail);
    if (file_.Good()) {
        file_.Read(bytes, sizeof bytes);
    }
    if (file_.Bad()) {
        return file_.GetError();
    }
    std::uint64_t stored = 0;
    std::uint32_t signature = 0;
    // Both numbers are stored lowest byte first and are put together by shifts, so the byte order
    // of the machine does not matter. The bytes 0x10 0x27 followed by six zeros give 0x2710, which
    // is 10000.
    for (unsigned i = 0; i < 8; ++i) {
        stored |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    for (unsigned i = 0; i < 4; ++i) {
        signature |= static_cast<std::uint32_t>(bytes[8 + i]) << (8 * i);
    }
    end = tail + kPitTailSize;
    // A listed end of 0 counts as unknown and is not compared. Any other value must agree with the
    // end computed from the header just read.
    const std::int64_t listedEnd = pit.GetInfo().EndOffset;
    if (static_cast<std::int64_t>(stored) != headerOffset || signature != kSignature ||
        (listedEnd != 0 && listedEnd != end)) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    Report();
    return {};
}

Common::Error Verifier::Run::SkipFiller(std::int64_t from, std::int64_t to, std::int64_t& start) {
    CachedFile cache(&file_);
    std::int64_t at = from;
    while (at < to) {
        unsigned got = 0;
        const unsigned char* bytes = cache.Read(at, got);
        if (bytes == nullptr) {
            return cache.Bad() ? Common::Error(cache.GetError())
                               : Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        // The cache may hand out more than is left before the header, and a header byte must not
        // be taken for data. With at 4000, to 4100 and got 65536, only 100 bytes are searched.
        const unsigned usable = static_cast<unsigned>(std::min<std::int64_t>(got, to - at));
        const unsigned char* found =
            std::find_if(bytes, bytes + usable, [](unsigned char b) { return b != 0; });
        if (found != bytes + usable) {
            start = at + (found - bytes);
            return {};
        }
        at += usable;
    }
    return Common::Error(LINE_TAG, FILE_CORRUPTED);  // nothing but filler before the header
}

Common::Error Verifier::Run::ReadChunk(i_file& chunk) {
    for (;;) {
        // Asked before each piece and not just once per chunk, so a cancel waits for at most one
        // read of kPieceSize bytes, even in a huge chunk.
        if (Common::Error canceled = CheckCanceled(); canceled.Code() != 0) {
            return canceled;
        }
        unsigned got = 0;
        chunk.Read(piece_.data(), static_cast<unsigned>(piece_.size()), got);
        if (chunk.Bad()) {
            Common::Error error = chunk.GetError();
            // A chunk may end in two ways: with FILE_EOF, which is success here, or with a read of
            // zero bytes and no error, handled below.
            return error.Code() == FILE_EOF ? Common::Error() : error;
        }
        Report();
        if (got == 0) {
            return {};
        }
    }
}

Common::Error Verifier::Run::CheckDataArea(std::int64_t start) {
    // The reader works through the provider and the provider through the cache. Declared in this
    // order, they are destroyed in reverse, users first.
    CachedFile cache(&file_);
    ReadersProvider provider(&cache);
    std::unique_ptr<Reader> reader = provider.GetReader(ComplexOffset(start, 0));
    if (reader == nullptr) {
        return provider.GetError();
    }
    char id = 0;
    // NextChunk answers null at the end-of-data chunk only; a failure comes
    // as a chunk that carries it.
    while (std::unique_ptr<i_file> chunk = reader->NextChunk(id)) {
        if (chunk->Bad()) {
            return chunk->GetError();
        }
        if (Common::Error error = ReadChunk(*chunk); error.Code() != 0) {
            return error;
        }
    }
    return {};
}

Common::Error Verifier::Run::CheckOldDataArea(std::int64_t start, std::int64_t end) {
    // A point may have no data area at all, as with start and header both at 9000. There is then
    // no chunk stream to open.
    if (start == end) {
        return {};
    }
    CachedFile cache(&file_);
    auto reader = OpenOldStream(&cache, start, end - start);
    char id = 0;
    while (std::unique_ptr<i_file> chunk = reader->NextChunk(id)) {
        if (Common::Error error = ReadChunk(*chunk); error.Code() != 0) {
            return error;
        }
        // Close can still turn the chunk bad after all its bytes were read, hence the second look
        // at Bad. The cast relies on OpenOldStream's reader handing out FileReader2 objects.
        static_cast<FileReader2&>(*chunk).Close();
        if (chunk->Bad()) {
            return chunk->GetError();
        }
    }
    // Null ends the loop both at the end of the range and on failure; the reader's state tells
    // which it was.
    return reader->Bad() ? Common::Error(reader->GetError()) : Common::Error();
}

Common::Error Verifier::Run::CheckHeader(std::int64_t offset, std::int64_t& tail) {
    CachedFile cache(&file_);
    auto reader = OpenOldStream(&cache, offset, 0);
    char id = 0;
    bool first = true;
    unsigned trees = 0;
    for (;;) {
        std::unique_ptr<i_file> chunk = reader->NextChunk(id);
        // Null is a failure in either case, because the loop returns at the end chunk before
        // asking for another one.
        if (chunk == nullptr) {
            return reader->Bad() ? Common::Error(reader->GetError())
                                 : Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        // The title first and once, the tree once, the end chunk last, and
        // nothing that is no header chunk.
        const bool headerId = static_cast<unsigned char>(id) >= kFirstHeaderChunkId;
        // first != (id == CHUNK_HEADER_TITLE) covers two faults at once: a first chunk that is no
        // title, and a title that comes later. The unsigned cast above keeps ids over 127 from
        // comparing as negative where char is signed.
        if (!headerId || first != (id == CHUNK_HEADER_TITLE) || id == CHUNK_HEADER_CONTENT) {
            return Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        first = false;
        trees += id == CHUNK_HEADER_TREE ? 1 : 0;
        if (Common::Error error = ReadChunk(*chunk); error.Code() != 0) {
            return error;
        }
        static_cast<FileReader2&>(*chunk).Close();
        if (chunk->Bad()) {
            return chunk->GetError();
        }
        if (id == CHUNK_HEADER_END) {
            if (trees != 1) {
                return Common::Error(LINE_TAG, FILE_CORRUPTED);
            }
            // Taken only after the end chunk was read and closed, so the position lies behind it,
            // where CheckPit expects the tail.
            tail = reader->GetPos().ZStreamOffset;
            return {};
        }
    }
}

Verifier::Verifier(ri_file& file, ProgressSink progress)
    : file_(file), progress_(std::move(progress)) {}

Error Verifier::Execute() {
    file_.Seek(0);
    if (file_.Bad()) {
        return Common::Error(file_.GetError());
    }
    const file_off_t size = file_.Size();
    if (file_.Bad()) {
        return Common::Error(file_.GetError());
    }
    // An empty std::function throws when called, so the sink is tested first, here and in Report.
    if (progress_) {
        progress_(0, size);
    }
    // The cancel flag lives in the verifier, not in the Run, and is not cleared here. A Cancel
    // that came before Execute therefore still ends the check, at the first point.
    Run run(*this, size);
    return run.Check();
}

}  // namespace Archive
