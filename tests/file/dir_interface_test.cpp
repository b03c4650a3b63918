// The defaults that the directory and iterator interfaces supply, and how a
// rio_dir's two views reach one implementation.
#include "file/dir.h"

#include <gtest/gtest.h>

#include <memory>

#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"

namespace {

// A directory that implements only what the interfaces leave pure. It answers
// one request of its own ("TEST") and counts the requests that reach it.
class fake_dir : public rio_dir {
  public:
    // A tag of the fake's own, so a request that succeeds can be told from one that falls through
    // to the inherited handler.
    static constexpr std::uint64_t kOwnTag = MakeIoctlTag('T', 'E', 'S', 'T');

    ri_file* OpenI(const file_char_t*, bool) override { return nullptr; }
    ri_file* OpenI(iterator*, bool) override { return nullptr; }
    ri_file* OpenI(const file_identifier*, bool) override { return nullptr; }
    // Stores the caller's pointer, not a copy of the text, so the name must outlive any look at
    // last_opened_. The returned directory belongs to the caller and starts with fresh fields: its
    // own request count is 0 and fail_open_ is false.
    rio_dir* OpenDir(const file_char_t* name) override {
        if (fail_open_) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        last_opened_ = name;
        return new fake_dir;
    }
    rio_dir* OpenDir(iterator*) override { return nullptr; }
    rio_dir* OpenDir(const file_identifier*) override { return nullptr; }
    // Hands the whole path on as a folder name and leaves the caller's pointer where it was.
    rio_dir* OpenDirOfFile(const file_char_t*& path) override { return OpenDir(path); }
    iterator* GetIterator() override { return nullptr; }
    iterator* GetIterator(const file_char_t*) override { return nullptr; }
    iterator* GetIterator(const file_identifier*) override { return nullptr; }
    iterator* GetSelfIterator() override { return nullptr; }
    dir_compare CompareDir(i_dir*) override { return DIR_COMPARE_UNRELATED; }
    int CompareIDs(const file_identifier*, const file_identifier*) override { return 0; }
    // Counts before looking at the tag, so refused requests count as well as answered ones.
    void IOCTL(ioctl_argument& request) override {
        ++requests_;
        if (request.tag == kOwnTag) {
            // Success has to clear the error explicitly, or a failure left by an earlier call
            // would still show after this request.
            ClearError();
            return;
        }
        rio_dir::IOCTL(request);
    }
    ro_file* OpenO(const file_char_t*, bool) override { return nullptr; }
    ro_file* OpenO(iterator*, bool) override { return nullptr; }
    ro_file* OpenO(const file_identifier*, bool) override { return nullptr; }
    rio_file* OpenIO(const file_char_t*, bool) override { return nullptr; }
    rio_file* OpenIO(iterator*, bool) override { return nullptr; }
    rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
    // Fails with a code other than the FILE_UNSUPPORTED of the defaults, so a test can tell that a
    // call arrived here.
    rio_file* Create(const file_char_t*, bool, const file_access_internals*) override {
        SetError(LINE_TAG, FILE_READONLY);
        return nullptr;
    }
    void Remove(const file_char_t*) override {}
    void Rename(const file_char_t*, const file_char_t*) override {}
    void CreateDir(const file_char_t*, const file_access_internals*) override {}
    void RemoveDir(const file_char_t*) override {}

    // Plants an error from outside, so a test can show that a later call replaces or clears it.
    void Fail(unsigned code) { SetError(LINE_TAG, code); }

    bool fail_open_ = false;
    const file_char_t* last_opened_ = nullptr;
    int requests_ = 0;
};

TEST(DirInterfaceTest, Defaults) {
    fake_dir dir;
    // Nonzero start values, summing to 6, make the zero sum below prove that the call wrote its
    // outputs even though it fails.
    file_off_t total = 1, free = 2, available = 3;
    dir.GetDriveSize(total, free, available);
    EXPECT_EQ(total + free + available, 0);
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);

    // Both elements start as letters to expose every write: size 0 must leave x alone, and size 1
    // has room for the terminator only, so y must survive.
    file_char_t label[2] = {u'x', u'y'};
    dir.GetVolumeLabel(label, 0);
    EXPECT_EQ(label[0], u'x');
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);
    dir.GetVolumeLabel(label, 1);
    EXPECT_EQ(label[0], 0);
    EXPECT_EQ(label[1], u'y');
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);

    EXPECT_TRUE(dir.IsPathSeparator(u'/'));
    EXPECT_TRUE(dir.IsPathSeparator(u'\\'));
    EXPECT_FALSE(dir.IsPathSeparator(u':'));
    EXPECT_EQ(dir.PathSeparator(), u'\\');
    EXPECT_FALSE(dir.IsNativePath());
    EXPECT_EQ(dir.DriveType(), FILE_TYPE_UNKNOWN_DEVICE);
    EXPECT_EQ(dir.FullPath(), nullptr);
    EXPECT_EQ(dir.GetShellObject(), nullptr);
    EXPECT_EQ(dir.ResolveShellIDLIST(nullptr).dir, nullptr);
    // The label call above left FILE_UNSUPPORTED behind, so a good state here means that the
    // queries in between cleared it. Having no path or shell object is an answer, not an error.
    EXPECT_TRUE(dir.Good());

    EXPECT_EQ(dir.OpenSpecialDir(FILE_TYPE_TEMP), nullptr);
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);
    dir.DisableNotification();
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);

    // Calls made through this view leave their error where dir.GetError() finds it.
    o_dir& writable = dir;
    writable.SetDOSAttributes(u"x", 0);
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);
    writable.CreateDeviceNode(u"x", FILE_TYPE_FIFO, 0644, 0, 0);
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);
}

TEST(DirInterfaceTest, RequestsReachOneHandlerThroughBothViewsAndReplaceErrors) {
    fake_dir dir;
    i_dir& readable = dir;
    o_dir& writable = dir;

    // The planted code differs from FILE_UNSUPPORTED, so the check after the request can't pass on
    // the old error.
    dir.Fail(FILE_READ_ERROR);
    get_unix_flags_ioctl unknown;
    writable.IOCTL(unknown);  // a directory's default replaces the earlier error
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);
    readable.IOCTL(unknown);
    EXPECT_EQ(dir.GetError().Code(), FILE_UNSUPPORTED);
    // Neither refusal wrote to the request: its flags still hold all bits set.
    EXPECT_EQ(unknown.flags, 0xFFFFFFFFu);

    // The bare base request is enough, because the handler reads nothing but the tag for this one.
    ioctl_argument own(fake_dir::kOwnTag);
    dir.Fail(FILE_READ_ERROR);
    writable.IOCTL(own);
    EXPECT_TRUE(dir.Good());
    // Two unknown requests and one of the fake's own: both views led to the same override and the
    // same counter.
    EXPECT_EQ(dir.requests_, 3);
}

TEST(DirInterfaceTest, WritableViewForwardsToTheReadWriteOperations) {
    fake_dir dir;
    o_dir& writable = dir;
    EXPECT_EQ(writable.Create(u"x", false, nullptr), nullptr);  // CreateO over a failing Create
    EXPECT_EQ(dir.GetError().Code(), FILE_READONLY);

    // The name is recorded in the directory that was asked, not in the one returned, so the check
    // below reads dir.
    std::unique_ptr<o_dir> sub(writable.OpenDir(u"sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(std::u16string(dir.last_opened_), u"sub");

    std::unique_ptr<rio_dir> view(dir.OpenRIODir());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::u16string(dir.last_opened_), u".");
}

TEST(DirInterfaceTest, Clone) {
    // The casts pick the overload. Each has to return null for a null directory before calling
    // anything on it.
    EXPECT_EQ(Clone(static_cast<i_dir*>(nullptr)), nullptr);
    EXPECT_EQ(Clone(static_cast<ri_dir*>(nullptr)), nullptr);
    EXPECT_EQ(Clone(static_cast<rio_dir*>(nullptr)), nullptr);
    EXPECT_EQ(Clone(static_cast<o_dir*>(nullptr)), nullptr);

    auto original = std::make_unique<fake_dir>();
    std::unique_ptr<rio_dir> clone(Clone(original.get()));
    std::unique_ptr<o_dir> writable_clone(Clone(static_cast<o_dir*>(original.get())));
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(writable_clone, nullptr);
    // Compares addresses, not text: Clone passes this very constant to OpenDir, which kept the
    // pointer.
    EXPECT_EQ(original->last_opened_, _CloneDirDot);
    original.reset();
    EXPECT_TRUE(clone->Good());  // lives on without the original

    fake_dir failing;
    failing.fail_open_ = true;
    EXPECT_EQ(Clone(static_cast<i_dir*>(&failing)), nullptr);
    // With no clone to carry it, the reason for the failure stays on the directory that was to be
    // cloned.
    EXPECT_EQ(failing.GetError().Code(), FILE_NOT_FOUND);
}

// An iterator that implements only what the interface leaves pure.
class fake_iterator : public i_dir::iterator {
  public:
    // Every step reports the end, so the iterator stands on a single item.
    void Next() override { SetError(LINE_TAG, FILE_EOF); }
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return u"name"; }
    file_off_t Size() override { return 42; }
    file_type FileType() override { return FILE_TYPE_REGULAR; }
};

TEST(DirInterfaceTest, IteratorDefaults) {
    fake_iterator item;
    // Compares pointers: the default display name is the very string that FileName returns.
    EXPECT_EQ(item.DisplayName(), item.FileName());
    EXPECT_EQ(item.ShortName(), nullptr);
    // Falls back to Size(), hence the same 42.
    EXPECT_EQ(item.SizeOnDisk(), 42);
    // Unknown needs a value of its own here, since 0 is a real answer for these: owner 0 is root,
    // and permissions 0 grant nothing.
    EXPECT_EQ(item.DOSAttributes(), kFileValueNotKnown);
    EXPECT_EQ(item.UnixPermissions(), kFileValueNotKnown);
    EXPECT_EQ(item.OwnerID(), kFileValueNotKnown);
    EXPECT_EQ(item.GroupID(), kFileValueNotKnown);
    EXPECT_EQ(item.HardLinkCount(), 1u);
    // The default is 1 even though this item's type is a regular file.
    EXPECT_EQ(item.HasSubdirectories(), 1u);
    EXPECT_EQ(
        item.ModificationTime() + item.StatusChangeTime() + item.CreationTime() + item.AccessTime(),
        0);
    EXPECT_EQ(item.DeviceMajor() + item.DeviceMinor(), 0u);
    EXPECT_EQ(item.InodeId(), 0);
    EXPECT_EQ(item.SymbolicLinkTarget(), nullptr);
    EXPECT_EQ(item.OwnerSID(), nullptr);
    EXPECT_FALSE(item.IsHidden());
    const i_dir::dir_and_ident target = item.ResolveLink(true);
    EXPECT_EQ(target.dir, nullptr);
    EXPECT_EQ(target.ident, nullptr);
    // Unlike the request below, the defaults so far leave no error, even where they return null or
    // an unknown value.
    EXPECT_TRUE(item.Good());

    get_unix_flags_ioctl flags;
    item.IOCTL(flags);
    EXPECT_EQ(item.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(flags.flags, 0xFFFFFFFFu);
}

}  // namespace
