// The builder's output file: position counting with padding, failures as
// write errors that stick, the shared write lock; and the multi-volume
// writer's answers to the padding and lock requests.
#include "resizer/backup/stream_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/archive_writer.h"
#include "backup/file_space.h"
#include "common/line_tag.h"
#include "file/ioctl_requests.h"
#include "resizer/library/reserror.h"
#include "tests/support/memory_tree.h"

namespace {

using resizer::StreamWrapper;

// A target whose answers to padding, lock and writes are scripted.
class ScriptedTarget final : public o_file {
  public:
    // Answer to WPAD: an error code, or 0 and the padding in pad.
    unsigned padding_error = FILE_UNSUPPORTED;
    std::uint32_t pad = 0;
    // Both requests are refused by default, as by a target that knows neither; a test sets the
    // code to 0 to have one granted.
    unsigned lock_error = FILE_UNSUPPORTED;
    // Write never clears this field or short_by, so a scripted failure stays in force until the
    // test resets it.
    unsigned write_error = 0;   // set on the next write
    unsigned short_by = 0;      // bytes the next write leaves out, error-free
    std::string bytes;
    unsigned padding_requests = 0, lock_requests = 0;
    // Holds what the last granted lock request carried: null before the first one and again once
    // the lock is withdrawn. The target doesn't own it.
    Mutex* lock = nullptr;
    // Points at a flag in the test, which must outlive the target because the destructor writes
    // through it.
    bool* deleted = nullptr;

    ~ScriptedTarget() override {
        if (deleted != nullptr) {
            *deleted = true;
        }
    }
    using o_file::Write;
    // An error stores nothing and reports put as 0. A short write sets no error, so put is the
    // caller's only sign that bytes are missing.
    void Write(const void* data, unsigned size, unsigned& put) override {
        put = 0;
        if (write_error != 0) {
            SetError(LINE_TAG, write_error);
            return;
        }
        // The min keeps the unsigned subtraction from wrapping when short_by exceeds size. With
        // size 6 and short_by 1, put is 5.
        put = size - std::min(size, short_by);
        bytes.append(static_cast<const char*>(data), put);
    }
    // A refusal is reported through SetError, while a grant is answered in the request object
    // itself. The downcasts rely on the tag having been compared first. Other requests go to the
    // base class.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == write_padding_ioctl::kTag) {
            ++padding_requests;
            if (padding_error != 0) {
                SetError(LINE_TAG, padding_error);
                return;
            }
            static_cast<write_padding_ioctl&>(request).written = pad;
            // Padding lands in bytes as zeros, so the size of bytes counts chunks and padding
            // together.
            bytes.append(pad, '\0');
            return;
        }
        if (request.tag == set_write_lock_ioctl::kTag) {
            ++lock_requests;
            if (lock_error != 0) {
                SetError(LINE_TAG, lock_error);
                return;
            }
            lock = static_cast<set_write_lock_ioctl&>(request).lock;
            return;
        }
        o_file::IOCTL(request);
    }
};

// The code of the image error thrown by body and of its nested cause.
struct Raised {
    // Both codes stay 0 when nothing was thrown.
    unsigned code = 0;
    unsigned cause = 0;
};
// Only Common::Error is turned into codes; an exception of another type passes through and fails
// the test.
template <class Body>
Raised RaisedBy(Body&& body) {
    try {
        body();
    } catch (const Common::Error& error) {
        return Raised{.code = error.Code(), .cause = error.Suberror().Code()};
    }
    return {};
}

// With padding 12 and start 100, construction pads to 112, then 5 bytes and a second padding give
// 129 after two requests. A target that refuses is asked once, during construction, and
// WritePadding then does nothing, leaving 105.
TEST(StreamWrapperTest, PaddingOffsetsThePositionAndFollowsEachChunkOnlyWhenTheTargetPads) {
    struct Case {
        const char* name;
        unsigned padding_error;
        std::uint32_t pad;
        long long start;       // position after construction
        long long after;       // after 5 bytes and WritePadding
        unsigned requests;     // WPAD requests the target saw
    };
    for (const Case c : {Case{.name = "pads 12", .padding_error = 0, .pad = 12, .start = 112,
                              .after = 129, .requests = 2},
                         Case{.name = "no padding", .padding_error = FILE_UNSUPPORTED, .pad = 0,
                              .start = 100, .after = 105, .requests = 1}}) {
        // No delete follows, because the wrapper takes the target over and reports that by setting
        // owned.
        auto* target = new ScriptedTarget;
        target->padding_error = c.padding_error;
        target->pad = c.pad;
        bool owned = false;
        StreamWrapper wrapper(target, owned, 100);
        EXPECT_TRUE(owned) << c.name;
        EXPECT_TRUE(wrapper.Good()) << c.name;
        EXPECT_EQ(wrapper.GetPosition(), c.start) << c.name;
        EXPECT_EQ(wrapper.IsCDRecorder(), c.padding_error == 0) << c.name;
        wrapper.Write("chunk", 5);
        wrapper.WritePadding();
        EXPECT_EQ(wrapper.GetPosition(), c.after) << c.name;
        EXPECT_EQ(target->padding_requests, c.requests) << c.name;
        // The starting position of 100 is only an offset, not stored bytes: 129 - 100 = 29, which
        // is 12 + 5 + 12.
        EXPECT_EQ(target->bytes.size(), static_cast<std::size_t>(c.after - 100)) << c.name;
        EXPECT_EQ(wrapper.TargetDirectory(), target) << c.name;
    }
}

TEST(StreamWrapperTest, AnotherPaddingErrorFailsConstructionAndLeavesTheTargetToTheCaller) {
    bool deleted = false;
    auto target = std::make_unique<ScriptedTarget>();
    target->padding_error = FILE_NOT_READY;
    target->deleted = &deleted;
    // Starts as true so that the check below proves the failing constructor reset it.
    bool owned = true;
    const Raised raised = RaisedBy([&] { StreamWrapper wrapper(target.get(), owned, 0); });
    EXPECT_EQ(raised.code, 0x70004u);
    EXPECT_EQ(raised.cause, static_cast<unsigned>(FILE_NOT_READY));
    EXPECT_FALSE(owned);
    EXPECT_FALSE(deleted);  // the caller's unique_ptr still owns it
}

// Disk full and cancellation keep codes of their own, with the target's error nested as the cause.
// A short write that leaves the target without an error is raised as FILE_WRITE_ERROR.
TEST(StreamWrapperTest, WriteFailuresRaiseMappedErrorsAndStick) {
    struct Case {
        const char* name;
        unsigned write_error;
        unsigned short_by;
        Raised expected;
    };
    for (const Case c :
         {Case{.name = "short write, target good", .write_error = 0, .short_by = 1,
               .expected = {.code = 0x70004, .cause = FILE_WRITE_ERROR}},
          Case{.name = "target error", .write_error = FILE_WRITE_ERROR, .short_by = 0,
               .expected = {.code = 0x70004, .cause = FILE_WRITE_ERROR}},
          Case{.name = "disk full", .write_error = FILE_DISK_FULL, .short_by = 0,
               .expected = {.code = 0x70015, .cause = FILE_DISK_FULL}},
          Case{.name = "cancelled", .write_error = FILE_CANCELED, .short_by = 0,
               .expected = {.code = 0x70022, .cause = FILE_CANCELED}}}) {
        auto* target = new ScriptedTarget;
        target->padding_error = 0;  // a padding target, so WritePadding must raise too
        bool owned = false;
        StreamWrapper wrapper(target, owned, 0);
        target->write_error = c.write_error;
        target->short_by = c.short_by;
        const Raised first = RaisedBy([&] { wrapper.Write("abcdef", 6); });
        EXPECT_EQ(first.code, c.expected.code) << c.name;
        EXPECT_EQ(first.cause, c.expected.cause) << c.name;
        // The target would succeed now; the wrapper keeps its failure.
        target->write_error = 0;
        target->short_by = 0;
        // The short write stored 5 of its 6 bytes and the error cases none; padding adds nothing
        // here because pad is 0. This size must not grow once the wrapper has failed.
        const std::size_t stored = target->bytes.size();
        // A braced list is evaluated left to right, so the write, the flush and the padding run in
        // that order, each on the already failed wrapper.
        for (const Raised again : {RaisedBy([&] { wrapper.Write("x", 1); }),
                                   RaisedBy([&] { wrapper.Flush(); }),
                                   RaisedBy([&] { wrapper.WritePadding(); })}) {
            EXPECT_EQ(again.code, c.expected.code) << c.name;
        }
        EXPECT_EQ(target->bytes.size(), stored) << c.name;
        EXPECT_EQ(wrapper.InitWriteLock(true), nullptr) << c.name;
    }
}

// FILE_UNSUPPORTED gives a null lock without spoiling the wrapper, so a later call may ask again.
// The request count runs 2 after two refusals, 3 after the grant, still 3 on reuse and 4 after the
// withdrawal.
TEST(StreamWrapperTest, WriteLockIsRetriedUntilSupportedThenKeptAndWithdrawn) {
    auto* target = new ScriptedTarget;
    bool owned = false;
    StreamWrapper wrapper(target, owned, 0);
    EXPECT_EQ(wrapper.InitWriteLock(true), nullptr);
    EXPECT_TRUE(wrapper.Good());
    EXPECT_EQ(wrapper.InitWriteLock(true), nullptr);
    EXPECT_EQ(target->lock_requests, 2u);  // each call asks again

    target->lock_error = 0;
    Mutex* lock = wrapper.InitWriteLock(true);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(target->lock, lock);
    EXPECT_EQ(wrapper.InitWriteLock(true), lock);
    EXPECT_EQ(target->lock_requests, 3u);  // made once, then reused

    // Withdrawing is a request too: it hands the target a null lock, so the target no longer
    // points at the wrapper's mutex.
    EXPECT_EQ(wrapper.InitWriteLock(false), nullptr);
    EXPECT_EQ(target->lock, nullptr);
    EXPECT_EQ(target->lock_requests, 4u);

    // Another refusal of the lock is the wrapper's error.
    target->lock_error = FILE_NOT_READY;
    // The refusal isn't thrown here. The call returns null, and the error surfaces at the next
    // write as its cause.
    EXPECT_EQ(wrapper.InitWriteLock(true), nullptr);
    EXPECT_EQ(RaisedBy([&] { wrapper.Write("x", 1); }).cause,
              static_cast<unsigned>(FILE_NOT_READY));
}

// A medium that wants 100 bytes of padding before each chunk.
class PaddingSpace final : public backupmedia::FileSpaceWrapper {
  public:
    using FileSpaceWrapper::FileSpaceWrapper;
    bool NeedPadding() const override { return true; }
    unsigned PaddingSize() override { return 100; }
};

TEST(StreamWrapperOverVolumesTest, TheWriterPadsOnlyWhereTheMediumAsks) {
    auto tree = std::make_shared<test_support::MemoryTree>();
    {
        std::unique_ptr<rio_dir> dir(test_support::NewMemoryDir(tree));
        auto writer = CreateMultiFileArchive(
            dir.get(), u"plain.qva", nullptr, MultiFileArchiveParameters{});
        ASSERT_NE(writer, nullptr);
        bool owned = false;
        StreamWrapper wrapper(writer.get(), owned, 0);
        ASSERT_TRUE(owned);
        // Released only after construction succeeded, since a throwing constructor leaves the
        // target to the caller. dir is declared before the wrapper and so outlives the writer it
        // now owns.
        writer.release();
        EXPECT_FALSE(wrapper.IsCDRecorder());  // the writer answered 0x4000E
        wrapper.Write("abc", 3);
        wrapper.WritePadding();
        EXPECT_EQ(wrapper.GetPosition(), 3);
    }
    {
        auto writer = std::make_unique<backupmedia::MultiFileArchiveWriter>(
            std::make_unique<PaddingSpace>(test_support::NewMemoryDir(tree)), u"padded.qva",
            nullptr, false);
        bool owned = false;
        StreamWrapper wrapper(writer.get(), owned, 0);
        writer.release();
        EXPECT_TRUE(wrapper.IsCDRecorder());
        EXPECT_EQ(wrapper.GetPosition(), 0);  // no volume open yet: nothing padded
        // 5 << 20 is 5,242,880 bytes, enough to have a volume open by the time padding is
        // requested. The expected position is 5,242,980, as construction padded nothing.
        const std::string chunk(5 << 20, 'c');
        wrapper.Write(chunk.data(), static_cast<unsigned>(chunk.size()));
        wrapper.WritePadding();
        EXPECT_EQ(wrapper.GetPosition(), static_cast<long long>(chunk.size()) + 100);
        wrapper.Flush();
    }
}

// The source thread raises reading while it holds the lock, and the tree's probe looks at that
// flag during volume writes. An overlap is counted if the writer works without holding the same
// lock.
TEST(StreamWrapperOverVolumesTest, SourceReadsNeverOverlapVolumeWritesUnderTheSharedLock) {
    auto tree = std::make_shared<test_support::MemoryTree>();
    std::atomic<bool> reading{false};
    std::atomic<unsigned> overlaps{0}, volume_writes{0}, reads{0};
    tree->write_probe = [&](bool begin) {
        if (begin) {
            ++volume_writes;
            // Looking before and after the pause catches a read already running when the write
            // begins and one still running when the pause ends.
            if (reading) {
                ++overlaps;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (reading) {
                ++overlaps;
            }
        }
    };
    std::unique_ptr<rio_dir> dir(test_support::NewMemoryDir(tree));
    auto writer = CreateMultiFileArchive(dir.get(), u"locked.qva", nullptr,
                                                      MultiFileArchiveParameters{});
    ASSERT_NE(writer, nullptr);
    bool owned = false;
    StreamWrapper wrapper(writer.get(), owned, 0);
    writer.release();
    // The lock must be in place before the source thread starts, because that thread locks it on
    // each pass.
    Mutex* lock = wrapper.InitWriteLock(true);
    ASSERT_NE(lock, nullptr);

    std::atomic<bool> done{false};
    // The recording source: each read holds the lock, as the builder's do.
    std::thread source([&] {
        while (!done) {
            // Taken before reading is set and released after it is cleared, so the flag is true
            // only while the lock is held.
            Common::Locker<Mutex> held(lock);
            reading = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++reads;
            reading = false;
        }
    });
    // 64 pieces of 256 KiB make 16 MiB, written while the source keeps competing for the lock.
    const std::string piece(256 << 10, 'p');
    for (int i = 0; i < 64; ++i) {
        wrapper.Write(piece.data(), static_cast<unsigned>(piece.size()));
    }
    // Flushing before done is set makes the remaining writes compete with reads too.
    wrapper.Flush();
    done = true;
    source.join();
    // Without volume writes and reads having happened, zero overlaps would prove nothing.
    EXPECT_GT(volume_writes.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(overlaps.load(), 0u);
    // Withdrawn only after the join, when the source thread can no longer use the lock.
    EXPECT_EQ(wrapper.InitWriteLock(false), nullptr);
}

}  // namespace
