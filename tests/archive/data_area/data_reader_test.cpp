// The data area's read path on hand-made areas: chunk boundaries, the
// end-of-data chunk, positions past a stream's end, seeking inside a chunk,
// the ways an area can end or be damaged, the choice of reader by version,
// and the walk over an item tree.
#include <gtest/gtest.h>

#include "archive/format/items_enumerator.h"
#include "archive/item_data/readers_factory.h"
#include "file/ioctl_requests.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/data_area_support.h"

namespace {

using namespace archive_test;
using Archive::ComplexOffset;

// The length is given because the last byte is zero, which a plain C string would drop. Placed
// after the last chunk, these bytes make NextChunk return null with CHUNK_END_OF_DATA.
const std::string kEnd = std::string("\x18\x69\x01\x00", 4);

// An archive of the given deflate streams, back to back, behind a prefix.
struct Area {
    explicit Area(const std::vector<std::string>& unpackedStreams,
                  Archive::Codec codec = Archive::Codec::Best)
        : bytes(std::string(kStart, 'p')) {
        for (const std::string& unpacked : unpackedStreams) {
            // Taken before the append, so each entry is the offset of its stream's first packed
            // byte. The first is always 7, the length of the prefix.
            starts.push_back(static_cast<std::int64_t>(bytes.size()));
            bytes += RawDeflate(unpacked);
        }
        file = std::make_unique<VolumeFile>(bytes);
        cache = std::make_unique<Archive::CachedFile>(file.get());
        factory = std::make_unique<Archive::NewReadersFactory>(*cache, codec);
    }

    // The second value counts unpacked bytes of the stream, block headers included, and not bytes
    // of chunk data. A stream index out of range throws from at().
    std::unique_ptr<Archive::Reader> At(std::int64_t stream, std::int64_t unpacked) {
        return factory->GetReader(ComplexOffset(starts.at(stream), unpacked), 0);
    }

    // Not zero, so a reader that ignored the stream offset would start on the prefix and fail.
    static constexpr std::size_t kStart = 7;
    std::string bytes;
    std::vector<std::int64_t> starts;
    // The cache is built on the file and the factory on the cache. Members are destroyed in
    // reverse order, so keep these three in this order.
    std::unique_ptr<VolumeFile> file;
    std::unique_ptr<Archive::CachedFile> cache;
    std::unique_ptr<Archive::NewReadersFactory> factory;
};

// Reads until a call delivers nothing, since a short read alone does not mean the end. A failure
// ends the loop in the same way, so callers that care must look at the file's error afterwards.
std::string ReadInPieces(i_file& file, unsigned piece = 4096) {
    std::string out;
    std::vector<char> buffer(piece);
    unsigned got = 0;
    do {
        file.Read(buffer.data(), piece, got);
        out.append(buffer.data(), got);
    } while (got != 0);
    return out;
}

TEST(DataReader, ChunksOneAfterTheOtherUpToTheEnd) {
    for (const Archive::Codec codec : {Archive::Codec::Zlib, Archive::Codec::Best}) {
        // The second chunk is split into two blocks and the third has none, so block joins, an
        // empty chunk and the step into the next stream are all met by one reader.
        Area area({FrameChunk(6, {"posix"}) + FrameChunk(4, {"da", "ta"}) + FrameChunk(5, {}),
                   FrameChunk(1, {"next stream"}) + kEnd},
                  codec);
        auto reader = area.At(0, 0);
        char id = 0;
        auto first = reader->NextChunk(id);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(id, 6);
        // A buffer larger than the chunk: it stops before the next flags byte.
        EXPECT_EQ(ReadInPieces(*first, 100), "posix");
        auto second = reader->NextChunk(id);
        EXPECT_EQ(id, 4);
        char half[1];
        unsigned got = 0;
        second->Read(half, 1, got);  // read only halfway: NextChunk drops the rest
        auto empty = reader->NextChunk(id);
        EXPECT_EQ(id, 5);
        EXPECT_EQ(ReadInPieces(*empty), "");
        EXPECT_TRUE(empty->Good());
        auto next = reader->NextChunk(id);
        EXPECT_EQ(id, 1);
        EXPECT_EQ(ReadInPieces(*next), "next stream");
        // Null with this id is the regular end of the data: the factory stays good, unlike after a
        // damaged area.
        EXPECT_EQ(reader->NextChunk(id), nullptr);
        EXPECT_EQ(id, Archive::CHUNK_END_OF_DATA);
        EXPECT_TRUE(area.factory->Good());
    }
}

TEST(DataReader, APositionPastAStreamsEndIsInTheNextStream) {
    const std::string first = FrameChunk(4, {std::string(70000, 'a')});
    const std::string second = FrameChunk(4, {"b"}) + kEnd;
    Area area({first, second});
    // The framed length, so it is larger than the 70000 data bytes by the block headers. Used as
    // an unpacked offset it lies exactly at the first stream's end.
    const auto size = static_cast<std::int64_t>(first.size());
    struct Case {
        ComplexOffset position;
        std::string data;
    };
    const Case cases[] = {
        {.position = ComplexOffset(area.starts[0], size), .data = "b"},
        {.position = ComplexOffset(area.starts[1], 0), .data = "b"},
        {.position = ComplexOffset(area.starts[0], 0), .data = std::string(70000, 'a')},
    };
    for (const Case& c : cases) {
        auto reader = area.factory->GetReader(c.position, 0);
        char id = 0;
        auto chunk = reader->NextChunk(id);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(ReadInPieces(*chunk), c.data);
        // The chunk "b" is the last one before the end mark, so null must follow it. After the
        // long chunk the same call must find "b" instead.
        EXPECT_EQ(reader->NextChunk(id) == nullptr, c.data == "b");
    }
}

TEST(DataReader, ReadingOnFromAnEarlierStreamsPositionDoesNotStartOver) {
    // The first stream is large and stored as is, so each restart would read
    // all of it again; the chunk in the second stream is read in small pieces
    // from a position given relative to the first.
    const std::string first = FrameChunk(4, {RandomBytes(300000, 1)});
    const std::string data = RandomBytes(200000, 2);
    Area area({first, FrameChunk(4, {data}) + kEnd});
    // Counted before GetReader so that passing over the first stream is included. Both streams
    // hold about 500000 bytes, or some 8 windows of 64 KiB. Starting over for each of the 200
    // small reads would add about 4 windows every time, far above the limit of 20.
    const int readsBefore = area.file->Reads();
    auto reader = area.At(0, static_cast<std::int64_t>(first.size()));
    char id = 0;
    auto chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(ReadInPieces(*chunk, 1000), data);
    // Each 64 KiB of the archive is read about once.
    EXPECT_LT(area.file->Reads() - readsBefore, 20);
    // The position is now given from the second stream's own start, so going on from it no longer
    // involves the first stream.
    EXPECT_EQ(reader->GetPos().ZStreamOffset, area.starts[1]);
}

TEST(DataReader, SeekingInsideAChunkCountsDataBytesOnly) {
    std::vector<std::string> blocks;
    std::string data;
    // The blocks hold 30000, 31000, 32000, 33000 and 34000 bytes, so they end at data offsets
    // 30000, 61000, 93000, 126000 and 160000. Counting headers as data would shift every target
    // behind the first block.
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(TestBytes(30000 + 1000 * i, i));
        data += blocks.back();
    }
    Area area({FrameChunk(4, blocks) + FrameChunk(6, {"after"}) + kEnd});
    auto reader = area.At(0, 0);
    char id = 0;
    auto chunk = reader->NextChunk(id);
    auto& view = dynamic_cast<ri_file&>(*chunk);
    unsigned got = 0;
    char piece[100];
    view.Read(piece, sizeof piece, got);
    // Only 100 bytes have been read here, so this goes back within the first block.
    view.Rewind();
    EXPECT_EQ(ReadInPieces(view).substr(0, 1000), data.substr(0, 1000));
    struct Case {
        file_off_t target;
    };
    // Each pass reads to the end, so every one of these seeks goes backwards from 160000. 29999 is
    // the last byte of the first block and 30000 the first of the second; 100000 lies 7000 bytes
    // into the fourth, and 150000 lies 24000 into the fifth.
    for (const Case c : {Case{100000}, Case{29999}, Case{30000}, Case{150000}, Case{0}}) {
        EXPECT_EQ(view.Seek(c.target), c.target);
        EXPECT_EQ(ReadInPieces(view, 7000), data.substr(static_cast<std::size_t>(c.target)))
            << c.target;
    }
    EXPECT_EQ(view.Seek(10), 10);
    EXPECT_EQ(view.SeekRel(-5), 5);
    // The size is reported as 0 although the chunk holds 160000 bytes, so it must not be taken for
    // a length. Seeking from the end is refused with -1 and leaves an error in the chunk.
    EXPECT_EQ(view.Size(), 0);
    EXPECT_EQ(view.SeekEnd(0), -1);
    EXPECT_EQ(view.GetError().Code(), static_cast<unsigned>(FILE_UNSUPPORTED));
    // The next chunk still begins where it should.
    auto after = reader->NextChunk(id);
    EXPECT_EQ(id, 6);
    EXPECT_EQ(ReadInPieces(*after), "after");
}

TEST(DataReader, AChunkAnswersGrifWithItself) {
    Area area({FrameChunk(4, {"x"}) + kEnd});
    auto reader = area.At(0, 0);
    char id = 0;
    auto chunk = reader->NextChunk(id);
    get_ri_file_ioctl view;
    chunk->IOCTL(view);
    // Checked before the next request, which puts an error into the same chunk.
    EXPECT_TRUE(chunk->Good());
    EXPECT_EQ(view.file, chunk.get());
    EXPECT_EQ(view.size, 0);
    get_unix_flags_ioctl other;
    chunk->IOCTL(other);
    EXPECT_EQ(chunk->GetError().Code(), static_cast<unsigned>(FILE_UNSUPPORTED));
}

TEST(DataReader, HowACutOrDamagedAreaEnds) {
    // Two blocks of 8 bytes each: 08 04 05 "first", 10 06 "second".
    const std::string framed = FrameChunk(4, {"first", "second"});
    struct Case {
        const char* what;
        std::string area;  // raw bytes after the prefix
        std::string data;  // what the chunk delivers (at most, for a cut stream)
        unsigned error;    // of the chunk, or of NextChunk's file when there is no chunk
    };
    const std::string corrupt = std::string("\xFF\xFF\xFF\xFF", 4) + std::string(20, 'x');
    // The framed text is 16 bytes. A cut at 8 falls between the blocks, 9 leaves one byte of the
    // second header, and 13 leaves its 2 header bytes and "sec". Only missing block data counts as
    // damage; an end inside a header is taken as the end of the chunk.
    const Case cases[] = {
        {.what = "after a complete block",
         .area = RawDeflate(framed.substr(0, 8)),
         .data = "first",
         .error = 0},
        {.what = "inside a block header",
         .area = RawDeflate(framed.substr(0, 9)),
         .data = "first",
         .error = 0},
        {.what = "inside block data",
         .area = RawDeflate(framed.substr(0, 13)),
         .data = "firstsec",
         .error = FILE_CORRUPTED},
        {.what = "a cut deflate stream",
         .area = RawDeflate(framed + kEnd).substr(0, 12),
         .data = "firstsecond",
         .error = FILE_CORRUPTED},
        {.what = "not deflate data", .area = corrupt, .data = "", .error = FILE_CORRUPTED},
        {.what = "no first block",
         .area = RawDeflate(std::string("\x10\x01z", 3)),
         .data = "",
         .error = FILE_CORRUPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file, cache and factory for each case, so that no error carries over to the next one.
        VolumeFile file(std::string(Area::kStart, 'p') + c.area);
        Archive::CachedFile cache(&file);
        Archive::NewReadersFactory factory(cache);
        auto reader = factory.GetReader(ComplexOffset(Area::kStart, 0), 0);
        char id = 0;
        auto chunk = reader->NextChunk(id);
        // Even when nothing can be read NextChunk hands out a chunk, and the error is found in it,
        // not in a null result.
        ASSERT_NE(chunk, nullptr);
        std::string got;
        if (chunk->Good()) {
            got = ReadInPieces(*chunk, 3);
        }
        // How much of a cut stream can still be unpacked depends on how it was packed, so any
        // beginning of the data will do. Longer or different data still fails, because substr
        // stops at the expected text.
        if (c.what == std::string("a cut deflate stream")) {
            EXPECT_EQ(got, c.data.substr(0, got.size()));
        } else {
            EXPECT_EQ(got, c.data);
        }
        EXPECT_EQ(chunk->GetError().Code(), c.error);
    }
}

TEST(DataReader, TheFactoryFollowsTheVersion) {
    VolumeFile file(OldChunk('x', "old data"));
    Archive::CachedFile cache(&file);
    struct Case {
        Archive::Version version;
        bool isNew;
    };
    // The border lies between 2.9 and 3.0: the major version 3 brings the new reader.
    for (const Case c : {Case{{2, 9}, false}, Case{{3, 0}, true}, Case{{3, 5}, true}}) {
        auto factory = Archive::CreateReadersFactory(cache, c.version);
        EXPECT_EQ(dynamic_cast<Archive::NewReadersFactory*>(factory.get()) != nullptr, c.isNew);
    }
    auto old = Archive::CreateReadersFactory(cache, false);
    auto reader = old->GetReader(ComplexOffset(0, 0), 0);
    char id = 0;
    auto chunk = reader->NextChunk(id);
    EXPECT_EQ(id, 'x');
    EXPECT_EQ(ReadInPieces(*chunk), "old data");
    // The old format accepts only 0 as the second part of a position. Anything else gives no
    // reader and leaves the error in the factory, not in the cache.
    EXPECT_EQ(old->GetReader(ComplexOffset(0, 5), 0), nullptr);
    EXPECT_EQ(old->GetError().Code(), static_cast<unsigned>(FILE_CORRUPTED));
}

TEST(ItemsEnumerator, WalksParentsBeforeChildren) {
    using Archive::Header::Item;
    auto named = [](const char16_t* name) {
        auto item = std::make_unique<Item>();
        item->SetName(name);
        return item;
    };
    Archive::Header::Slot root;
    // The tree takes over the item and returns a plain pointer to it, which is used to hang
    // children below it.
    Item* a = root.InsertItem(named(u"A"));
    a->InsertItem(named(u"A1"));
    a->InsertItem(named(u"A2"))->InsertItem(named(u"A21"));
    root.InsertItem(named(u"B"));

    std::u16string walk;
    // The enumerator already stands on the first item when it is made, so Get comes before the
    // first Next.
    for (Archive::ItemsEnumerator items(&root); !items.IsEnd(); items.Next(false)) {
        walk += items.Get()->GetName() + u" ";
    }
    EXPECT_EQ(walk, u"A A1 A2 A21 B ");

    Archive::ItemsEnumerator items(&root);
    EXPECT_EQ(items.Next(true)->GetName(), u"B");  // A's children passed over
    // Next returns the item it moved to, or null at the end, and calling it again there is
    // harmless: it stays at the end.
    EXPECT_EQ(items.Next(false), nullptr);
    EXPECT_TRUE(items.IsEnd());
    EXPECT_EQ(items.Next(false), nullptr);

    Archive::Header::Slot empty;
    EXPECT_TRUE(Archive::ItemsEnumerator(&empty).IsEnd());
}

}  // namespace
