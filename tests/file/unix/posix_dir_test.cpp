// The local tree: listing, reading, creating, renaming, removing, and the
// directory-level operations.
#include "file/unix/posix_dir.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/unix/os_files.h"
#include "posix_tree_fixture.h"

namespace file_test {
namespace {

// The mask can only be read by setting it, so it is set to 0 and put back at once. Between the two
// calls the whole process runs with no mask, so no other thread may create files meanwhile.
mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// What one listed item said of itself: its type before and after its status was read. The two come
// by different routes and have to agree.
struct Listed {
    file_type type_from_entry;
    file_type type;
    bool hidden;
};

TEST_F(PosixTreeTest, Listing) {
    std::unique_ptr<i_dir::iterator> item(dir_->GetIterator());
    ASSERT_NE(item, nullptr);
    std::map<std::u16string, Listed> listed;
    for (; item->Good(); item->Next()) {
        const std::u16string name = item->FileName();
        // Asked before anything that needs the item's status, so the answer comes from the
        // directory entry. If InodeId() were called first, both stored types would rest on the
        // status and the comparison would prove nothing.
        const file_type from_entry = item->FileType();
        listed[name] = {from_entry, FILE_TYPE_REGULAR, item->IsHidden()};
        EXPECT_GT(item->InodeId(), 0) << Printable(name);  // reads the status
        listed[name].type = item->FileType();
    }
    EXPECT_TRUE(item->Empty());
    // Getters called past the end give null or 0. Empty() is asked again afterwards because such
    // calls must not turn a finished listing into a failed one.
    EXPECT_EQ(item->FileName(), nullptr);
    EXPECT_EQ(item->Size(), 0);
    EXPECT_TRUE(item->Empty());

    // The entries "." and ".." are absent because a listing leaves them out, while "..x" is an
    // ordinary name that merely starts with dots. U+F8E9 is a private-use character standing in
    // for a part of the name that is not valid UTF-8.
    const std::map<std::u16string, file_type> expected = {
        {u"file", FILE_TYPE_REGULAR},     {u"folder", FILE_TYPE_DIRECTORY},
        {u"link1", FILE_TYPE_SYMLINK},    {u"link2", FILE_TYPE_SYMLINK},
        {u"dangling", FILE_TYPE_SYMLINK}, {u"fifo", FILE_TYPE_FIFO},
        {u"a\uF8E9b", FILE_TYPE_REGULAR}, {LongName(), FILE_TYPE_REGULAR},
        {u"ro", FILE_TYPE_DIRECTORY},     {u".hidden", FILE_TYPE_REGULAR},
        {u"..x", FILE_TYPE_REGULAR},
    };
    // Equal sizes together with the lookup of each expected name below prove that both sets are
    // the same. The lookups alone would not notice a surplus item.
    EXPECT_EQ(listed.size(), expected.size());

    // Items of a listing and their identifiers open as sub-directories.
    std::unique_ptr<i_dir::iterator> again(dir_->GetIterator());
    // The order of a listing is not fixed, so the item is searched for by name. Good() has to be
    // tested first: past the end FileName() is null, and a string must not be built from it.
    while (again->Good() && std::u16string(again->FileName()) != u"ro") {
        again->Next();
    }
    ASSERT_TRUE(again->Good());
    std::unique_ptr<posix_dir> by_item(dir_->OpenDir(again.get()));
    ASSERT_NE(by_item, nullptr);
    EXPECT_EQ(by_item->NativePath(), tree_ / "ro");
    std::unique_ptr<file_identifier> id(again->GetIdentifier());
    std::unique_ptr<posix_dir> by_id(dir_->OpenDir(id.get()));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->NativePath(), tree_ / "ro");
    std::unique_ptr<i_dir::iterator> inside(by_id->GetIterator());
    ASSERT_TRUE(inside->Good());
    EXPECT_EQ(std::u16string(inside->FileName()), u"inside");
    // With an identifier, GetIterator() looks up that one item instead of listing a directory. The
    // result therefore describes "ro" itself, not the "inside" it holds.
    std::unique_ptr<i_dir::iterator> same(dir_->GetIterator(id.get()));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->FileType(), FILE_TYPE_DIRECTORY);
    for (const auto& [name, type] : expected) {
        SCOPED_TRACE(Printable(name));
        ASSERT_EQ(listed.count(name), 1u);
        EXPECT_EQ(listed[name].type_from_entry, type);
        EXPECT_EQ(listed[name].type, type);
        // Hidden means a leading dot and nothing else, so "..x" counts as hidden just as ".hidden"
        // does.
        EXPECT_EQ(listed[name].hidden, name[0] == u'.');
    }
}

// What a listing hands over of its current item answers as a lookup of the
// item does, and stays on it when the listing moves on.
TEST_F(PosixTreeTest, AListingHandsOverItsCurrentItem) {
    std::unique_ptr<i_dir::iterator> listing(dir_->GetIterator());
    ASSERT_NE(listing, nullptr);
    // The item handed over in the round before. It is checked only after listing->Next() has run,
    // which shows that it does not depend on the listing's position.
    std::unique_ptr<i_dir::iterator> previous;
    std::u16string previous_name;
    for (; listing->Good(); listing->Next()) {
        const std::u16string name = listing->FileName();
        std::unique_ptr<i_dir::iterator> alone(listing->StandAlone());
        ASSERT_NE(alone, nullptr) << Printable(name);
        std::unique_ptr<file_identifier> id(listing->GetIdentifier());
        // An independent lookup of the same item through its identifier. It is the yardstick for
        // each attribute of the handed-over item below.
        std::unique_ptr<i_dir::iterator> looked(dir_->GetIterator(id.get()));
        ASSERT_NE(looked, nullptr) << Printable(name);
        EXPECT_EQ(std::u16string(alone->FileName()), name);
        EXPECT_EQ(alone->FileType(), looked->FileType()) << Printable(name);
        EXPECT_EQ(alone->Size(), looked->Size()) << Printable(name);
        EXPECT_EQ(alone->InodeId(), looked->InodeId()) << Printable(name);
        EXPECT_EQ(alone->UnixPermissions(), looked->UnixPermissions()) << Printable(name);
        EXPECT_EQ(alone->ModificationTime(), looked->ModificationTime()) << Printable(name);
        const file_char_t* target = alone->SymbolicLinkTarget();
        const file_char_t* looked_target = looked->SymbolicLinkTarget();
        // Whether there is a target is compared first, since items other than links have null
        // here. The texts are compared only when both exist, as a string cannot be built from
        // null.
        EXPECT_EQ(target == nullptr, looked_target == nullptr) << Printable(name);
        if (target != nullptr && looked_target != nullptr) {
            EXPECT_EQ(std::u16string(target), std::u16string(looked_target));
        }
        EXPECT_TRUE(alone->Good()) << Printable(name);
        if (previous != nullptr) {
            EXPECT_EQ(std::u16string(previous->FileName()), previous_name);
            EXPECT_TRUE(previous->Good());
        }
        // This comes last because the move leaves "alone" null. The name is copied along with it,
        // since the listing's own name changes with the next step.
        previous = std::move(alone);
        previous_name = name;
    }
    EXPECT_TRUE(listing->Empty());
    EXPECT_EQ(listing->StandAlone(), nullptr);  // past the end
    EXPECT_TRUE(listing->Empty());

    // An item that went after it was listed gives nothing (its lookup then
    // reports why), and the listing goes on.
    std::unique_ptr<i_dir::iterator> again(dir_->GetIterator());
    ASSERT_NE(again, nullptr);
    while (again->Good() && std::u16string(again->FileName()) != u"..x") {
        again->Next();
    }
    ASSERT_TRUE(again->Good());
    // The file goes away while the listing stands on it. The listing already has the name and
    // stays good, but handing the item over needs the file itself and so gives null.
    ASSERT_EQ(::unlink((tree_ / "..x").c_str()), 0);
    EXPECT_EQ(again->StandAlone(), nullptr);
    EXPECT_TRUE(again->Good());
    again->Next();
    // "..x" may have been the last entry, so both a further item and a clean end are right. Only
    // an error state is ruled out.
    EXPECT_TRUE(again->Good() || again->Empty());
}

TEST_F(PosixTreeTest, AttributesOfOneItem) {
    // Sets the permissions outright so that the umask in force when the tree was made has no say.
    // It must precede the LStat() below, because chmod also changes the status change time
    // compared later.
    ASSERT_EQ(::chmod((tree_ / "file").c_str(), 0644), 0);
    const struct stat status = tree_.LStat("file");
    auto item = Item(u"file");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::u16string(item->FileName()), u"file");
    // 0x81A4 is octal 0100644: the regular file type 0100000 plus the permissions 0644.
    EXPECT_EQ(item->UnixPermissions(), 0x81A4u);  // type bits kept
    EXPECT_EQ(item->Size(), 5);
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so 8 blocks
    // make 4096 bytes.
    EXPECT_EQ(item->SizeOnDisk(), static_cast<file_off_t>(status.st_blocks) * 512);
    EXPECT_EQ(item->OwnerID(), status.st_uid);
    EXPECT_EQ(item->GroupID(), status.st_gid);
    EXPECT_EQ(item->HardLinkCount(), 1u);
    EXPECT_EQ(item->InodeId(), static_cast<file_off_t>(status.st_ino));
    // Times are in milliseconds since the epoch, with the rest cut off, not rounded: 10 s and
    // 123999999 ns give 10123.
    EXPECT_EQ(item->ModificationTime(),
              status.st_mtim.tv_sec * 1000 + status.st_mtim.tv_nsec / 1000000);
    EXPECT_EQ(item->AccessTime(), status.st_atim.tv_sec * 1000 + status.st_atim.tv_nsec / 1000000);
    EXPECT_EQ(item->StatusChangeTime(),
              status.st_ctim.tv_sec * 1000 + status.st_ctim.tv_nsec / 1000000);
    // A local item tells no creation time and no DOS attributes. The first comes back as 0, the
    // second as the marker for an unknown value.
    EXPECT_EQ(item->CreationTime(), 0);
    EXPECT_EQ(item->DOSAttributes(), kFileValueNotKnown);
    EXPECT_EQ(item->SymbolicLinkTarget(), nullptr);
    EXPECT_TRUE(item->Good());

    item->Next();  // a single item has no next one
    EXPECT_EQ(item->GetError().Code(), FILE_UNSUPPORTED);

    // A failed lookup returns null, so there is no item to ask for the reason. The directory keeps
    // the error, with the errno value in the "code" field of its suberror.
    EXPECT_EQ(dir_->GetIterator(u"missing"), nullptr);
    const file_error error = dir_->GetError();
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ENOENT));
}

TEST_F(PosixTreeTest, EmptyFolderListsNothing) {
    std::unique_ptr<rio_dir> folder(dir_->OpenDir(u"folder"));
    ASSERT_NE(folder, nullptr);
    std::unique_ptr<i_dir::iterator> item(folder->GetIterator());
    ASSERT_NE(item, nullptr);
    // A listing with no items is not null: it starts at its end. Bad() holds there too, so Empty()
    // is what tells an end from a failure.
    EXPECT_TRUE(item->Bad());
    EXPECT_TRUE(item->Empty());

    std::unique_ptr<rio_dir> missing(dir_->OpenDir(u"no/such"));  // not looked up
    ASSERT_NE(missing, nullptr);
    // OpenDir() succeeds even for a path that does not exist, so the failure surfaces at the first
    // real use. It is recorded in the opened directory, not in the one it was opened from.
    EXPECT_EQ(missing->GetIterator(), nullptr);
    EXPECT_EQ(missing->GetError().Code(), FILE_NOT_FOUND);
}

TEST_F(PosixTreeTest, Reading) {
    std::unique_ptr<i_file> by_name(dir_->OpenI(u"file", false));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(ReadAll(*by_name), "hello");

    // Identifiers and names of items that are not valid UTF-8 lead back to them.
    auto latin = Item(u"a\uF8E9b");
    ASSERT_NE(latin, nullptr);
    // The name cannot be turned back into the file's bytes by plain conversion, so opening by
    // identifier and by item are both tried. Reading "latin" proves that the right file was
    // reached.
    std::unique_ptr<file_identifier> id(latin->GetIdentifier());
    ASSERT_NE(id, nullptr);
    std::unique_ptr<i_file> by_id(dir_->OpenI(id.get(), false));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(ReadAll(*by_id), "latin");
    std::unique_ptr<i_file> by_item(dir_->OpenI(latin.get(), true));
    ASSERT_NE(by_item, nullptr);
    EXPECT_EQ(ReadAll(*by_item), "latin");
    std::unique_ptr<i_file> long_one(dir_->OpenI(LongName().c_str(), false));
    ASSERT_NE(long_one, nullptr);
    EXPECT_EQ(ReadAll(*long_one), "long");

    // A name is a path: links on the way and at the end are followed.
    std::unique_ptr<i_file> through_link(dir_->OpenI(u"link1", false));
    ASSERT_NE(through_link, nullptr);
    EXPECT_EQ(ReadAll(*through_link), "hello");

    EXPECT_EQ(dir_->OpenI(u"missing", false), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_NOT_FOUND);
    // 0xD800 is half of a surrogate pair and has no UTF-8 form. There is no path to try, hence an
    // open error and not "not found".
    EXPECT_EQ(dir_->OpenI(u"bad\xD800", false), nullptr);  // cannot be converted
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);
    // A successful open clears the error left by the failed one before it.
    std::unique_ptr<i_file> ok(dir_->OpenI(u"file", false));
    EXPECT_TRUE(dir_->Good());
}

TEST_F(PosixTreeTest, CreatingRenamingRemoving) {
    const file_access_internals private_file{0, 0600};
    std::unique_ptr<rio_file> created(dir_->Create(u"new", false, &private_file));
    ASSERT_NE(created, nullptr);
    created->Write("data", 4);
    EXPECT_TRUE(created->Good());
    // Destroying the object closes the file before its content is checked from outside.
    created.reset();
    EXPECT_EQ(tree_.ReadFile("new"), "data");
    // The mask 07777 drops the file type bits and leaves the permissions, which must be those
    // asked for at creation.
    EXPECT_EQ(tree_.LStat("new").st_mode & 07777, 0600u);

    std::unique_ptr<rio_file> both(dir_->OpenIO(u"new", false));
    ASSERT_NE(both, nullptr);
    // OpenIO() keeps the content, so writing two bytes at offset 2 turns "data" into "daTA".
    both->Seek(2);
    both->Write("TA", 2);
    both->Rewind();
    char buffer[4];
    both->Read(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "daTA");
    // Null access settings are allowed and mean the defaults. "both" is still open on the same
    // file, and size 0 shows that its content was dropped.
    std::unique_ptr<rio_file> again(dir_->Create(u"new", false, nullptr));  // truncates
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Size(), 0);

    // Exclusive: whatever stands under the name (a file, a link to one) is
    // left as it is and the create fails.
    file_access_internals exclusive{0, 0600};
    exclusive.exclusive = true;
    both.reset();
    // Gives the file a content that a wrongly truncating create would destroy. The check for
    // "kept" below depends on it.
    again->Write("kept", 4);
    again.reset();
    for (const char16_t* taken : {u"new", u"link1"}) {
        EXPECT_EQ(dir_->Create(taken, false, &exclusive), nullptr);
        EXPECT_EQ(dir_->GetError().Code(), FILE_ALREADY_EXIST);
    }
    EXPECT_EQ(tree_.ReadFile("new"), "kept");
    // "link1" leads to this file, so a create that followed the link would have emptied it.
    EXPECT_EQ(tree_.ReadFile("file"), "hello");
    std::unique_ptr<rio_file> fresh(dir_->Create(u"fresh", false, &exclusive));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(dir_->Good());
    fresh.reset();
    dir_->Remove(u"fresh");
    EXPECT_TRUE(dir_->Good());
    // Without the exclusive setting an existing file is emptied again. That is why the renamed
    // file further down reads as "".
    std::unique_ptr<rio_file> emptied(dir_->Create(u"new", false, nullptr));
    ASSERT_NE(emptied, nullptr);
    emptied.reset();

    dir_->CreateDir(u"made", nullptr);
    EXPECT_TRUE(dir_->Good());
    // With null settings a folder gets 0755 less the umask: a mask of 027 leaves 0750. The
    // explicit 0700 below is expected unchanged.
    EXPECT_EQ(tree_.LStat("made").st_mode & 07777, 0755u & ~CurrentUmask());
    const file_access_internals private_dir{0, 0700};
    dir_->CreateDir(u"made/private", &private_dir);
    EXPECT_EQ(tree_.LStat("made/private").st_mode & 07777, 0700u);
    dir_->CreateDir(u"made", nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_ALREADY_EXIST);

    // Both names are paths relative to this directory, so a rename can also move an item into
    // another folder.
    dir_->Rename(u"new", u"made/renamed");
    EXPECT_TRUE(dir_->Good());
    EXPECT_EQ(tree_.ReadFile("made/renamed"), "");
    dir_->RemoveDir(u"made");
    EXPECT_EQ(dir_->GetError().Code(), FILE_REMOVE_ERROR);  // not empty
    // RemoveDir() takes only empty folders, so the contents go first and the parent last.
    dir_->Remove(u"made/renamed");
    dir_->RemoveDir(u"made/private");
    dir_->RemoveDir(u"made");
    EXPECT_TRUE(dir_->Good());
    EXPECT_NE(::access((tree_ / "made").c_str(), F_OK), 0);

    dir_->Remove(u"gone");
    EXPECT_EQ(dir_->GetError().Code(), FILE_NOT_FOUND);
    dir_->Rename(u"gone", u"other");
    EXPECT_EQ(dir_->GetError().Code(), FILE_NOT_FOUND);
    EXPECT_EQ(dir_->Create(u"no/such/file", false, nullptr), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_NOT_FOUND);

    // A directory's error tells its latest operation.
    dir_->Remove(u"gone");
    dir_->Remove(u"..x");
    EXPECT_TRUE(dir_->Good());
}

void CreateInReadOnlyFolder(const std::string& path) {
    // The group has to go first: once the user ID is dropped, the process may no longer change its
    // group. The drop cannot be undone, so a privileged caller must run this in a child process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ADD_FAILURE() << "cannot drop privileges";
        return;
    }
    posix_dir folder(path);
    EXPECT_EQ(folder.Create(u"x", false, nullptr), nullptr);
    const file_error error = folder.GetError();
    // EACCES has no error code of its own and falls back to the code of the failed operation. The
    // errno value in the suberror still tells the cause.
    EXPECT_EQ(error.Code(), FILE_CREATE_ERROR);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(EACCES));
    folder.CreateDir(u"y", nullptr);
    EXPECT_EQ(folder.GetError().Code(), FILE_CREATE_ERROR);
}

TEST_F(PosixTreeTest, CreatingInAReadOnlyFolderIsACreateError) {
    if (::geteuid() == 0) {
        // Root passes permission checks: run the case as an unprivileged user.
        EXPECT_TRUE(RunInChild(CreateInReadOnlyFolder, tree_ / "ro"));
    } else {
        CreateInReadOnlyFolder(tree_ / "ro");
    }
}

TEST_F(PosixTreeTest, PathsAndDirectories) {
    // FullPath() ends with a separator, while the root stays a single "/" and does not become
    // "//".
    EXPECT_EQ(std::u16string(dir_->FullPath()),
              std::u16string(tree_.Path().begin(), tree_.Path().end()) + u"/");
    posix_dir root("/");
    EXPECT_EQ(std::u16string(root.FullPath()), u"/");
    EXPECT_TRUE(dir_->IsNativePath());
    EXPECT_EQ(dir_->PathSeparator(), u'/');
    EXPECT_FALSE(dir_->IsPathSeparator(u'\\'));
    EXPECT_EQ(dir_->DriveType(), FILE_TYPE_FIXED);

    const file_char_t* path = u"folder/sub/name";
    // OpenDirOfFile() splits at the last separator and moves the caller's pointer on to the final
    // name. "folder/sub/name" gives the directory "folder/sub" and leaves "name". The folder "sub"
    // does not exist, and need not.
    std::unique_ptr<rio_dir> holder(dir_->OpenDirOfFile(path));
    ASSERT_NE(dynamic_cast<posix_dir*>(holder.get()), nullptr);
    EXPECT_EQ(std::u16string(path), u"name");
    EXPECT_EQ(dynamic_cast<posix_dir&>(*holder).NativePath(), tree_ / "folder/sub");
    const file_char_t* plain = u"name";
    // Without a separator the pointer stays where it is and the result is another object for the
    // same directory.
    std::unique_ptr<rio_dir> same(dir_->OpenDirOfFile(plain));
    ASSERT_NE(dynamic_cast<posix_dir*>(same.get()), nullptr);
    EXPECT_EQ(std::u16string(plain), u"name");
    EXPECT_EQ(dynamic_cast<posix_dir&>(*same).NativePath(), tree_.Path());

    EXPECT_EQ(dir_->CompareDir(dir_.get()), DIR_COMPARE_SAME);
    EXPECT_EQ(dir_->CompareDir(same.get()), DIR_COMPARE_SAME);
    // The result tells where the argument lies as seen from the object asked. "folder/sub" is
    // inside the tree, but the tree is not inside "folder/sub", so the reverse call says
    // unrelated.
    EXPECT_EQ(dir_->CompareDir(holder.get()), DIR_COMPARE_INSIDE);
    EXPECT_EQ(holder->CompareDir(dir_.get()), DIR_COMPARE_UNRELATED);
    EXPECT_EQ(root.CompareDir(dir_.get()), DIR_COMPARE_INSIDE);
    EXPECT_EQ(dir_->CompareDir(nullptr), DIR_COMPARE_UNRELATED);

    std::unique_ptr<i_dir::iterator> self(root.GetSelfIterator());
    ASSERT_NE(self, nullptr);
    // The root has no last path component to serve as its name, so it is called "/".
    EXPECT_EQ(std::u16string(self->FileName()), u"/");
    EXPECT_EQ(self->FileType(), FILE_TYPE_DIRECTORY);

    const the_identifier a(u"a", "a", 2);
    const the_identifier b(u"b", "b", 2);
    EXPECT_LT(dir_->CompareIDs(&a, &b), 0);
    EXPECT_EQ(dir_->CompareIDs(&b, &b), 0);

    file_off_t total = 0, free = 0, available = 0;
    dir_->GetDriveSize(total, free, available);
    EXPECT_TRUE(dir_->Good());
    EXPECT_GT(total, 0);
    EXPECT_LE(available, total);
}

TEST_F(PosixTreeTest, SpecialFolders) {
    std::unique_ptr<posix_dir> etc(dir_->OpenSpecialDir(FILE_TYPE_SYSTEM_CONFIG));
    ASSERT_NE(etc, nullptr);
    EXPECT_EQ(etc->NativePath(), "/etc");
    std::unique_ptr<posix_dir> temp(dir_->OpenSpecialDir(FILE_TYPE_TEMP));
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->NativePath(), "/tmp");
    EXPECT_EQ(dir_->OpenSpecialDir(FILE_TYPE_NETWORK_ROOT), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);

    const char* saved = std::getenv("HOME");
    // The value is copied at once because setenv() may invalidate the text that getenv() returned.
    // Later on "saved" is only compared with null.
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("HOME", "relative/home", 1);
    // A relative HOME is refused with an open error instead of being resolved against the current
    // directory.
    EXPECT_EQ(dir_->OpenSpecialDir(FILE_TYPE_HOME), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);
    ::setenv("HOME", tree_.Path().c_str(), 1);
    std::unique_ptr<posix_dir> home(dir_->OpenSpecialDir(FILE_TYPE_HOME_2));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->NativePath(), tree_.Path());
    // An unset HOME differs from an empty one. The pointer decides which state to bring back,
    // since "restore" is "" in both cases.
    if (saved != nullptr) {
        ::setenv("HOME", restore.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST_F(PosixTreeTest, DeviceOfTheNearestExistingAncestor) {
    const struct stat status = tree_.LStat("folder");
    // The second path does not exist below "folder". The request climbs to the nearest ancestor
    // that does, so both must report the device of "folder".
    for (const std::string& sub : {std::string("folder"), std::string("folder/no/such/dir")}) {
        SCOPED_TRACE(sub);
        auto dir = tree_.Dir(sub);
        get_system_path_ioctl request;
        dir->IOCTL(request);
        EXPECT_TRUE(dir->Good());
        EXPECT_EQ(request.device_major, major(status.st_dev));
        EXPECT_EQ(request.device_minor, minor(status.st_dev));
        EXPECT_EQ(request.holder_id, 0u);
        EXPECT_EQ(request.computer, nullptr);
    }
    // The root is where such a climb ends, as it has no parent to turn to.
    posix_dir root("/");
    get_system_path_ioctl request;
    root.IOCTL(request);
    EXPECT_TRUE(root.Good());

    get_unix_flags_ioctl unknown;  // not answered by the local tree
    dir_->IOCTL(unknown);
    EXPECT_EQ(dir_->GetError().Code(), FILE_UNSUPPORTED);
    // A request nobody answered shows all bits set, so it cannot be mistaken for an answer of "no
    // flags".
    EXPECT_EQ(unknown.flags, 0xFFFFFFFFu);
}

// A restore's own flushes: a folder's entries by name (only a real folder,
// never through a link in its place) or the directory itself, and an open
// file's data, its writes started first, or its volume at once (the
// directory's sync after its query).
TEST_F(PosixTreeTest, FoldersAndFilesAreFlushedOneByOne) {
    tree_.MakeLink("folder-link", "folder");
    // The code is what the sync itself must leave in the directory, 0 meaning success. The link
    // fails although it leads to a real folder.
    const struct {
        const char* name;
        const char16_t* item;  // null: the directory itself
        unsigned code;
    } cases[] = {
        {.name = "the directory", .item = nullptr, .code = 0},
        {.name = "a folder in it", .item = u"folder", .code = 0},
        {.name = "a link to a folder", .item = u"folder-link", .code = FILE_OPEN_ERROR},
        {.name = "a file", .item = u"file", .code = FILE_OPEN_ERROR},
        {.name = "nothing", .item = u"missing", .code = FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync_folder_ioctl query;
        query.name = c.item;
        // A query only asks whether such a sync is supported and does not judge the item. It
        // succeeds even for the file and the missing name, which the sync then rejects.
        query.query = 1;
        dir_->IOCTL(query);
        EXPECT_EQ(dir_->GetError().Code(), 0u);
        sync_folder_ioctl sync;
        sync.name = c.item;
        dir_->IOCTL(sync);
        EXPECT_EQ(dir_->GetError().Code(), c.code);
    }
    std::unique_ptr<rio_file> file(dir_->Create(u"flushed", false, nullptr));
    ASSERT_NE(file, nullptr);
    unsigned put = 0;
    file->Write("data", 4, put);
    for (const std::uint8_t start : {1, 0}) {
        flush_data_ioctl flush;
        flush.start = start;
        file->IOCTL(flush);
        EXPECT_TRUE(file->Good()) << int{start};
    }
    // The volume the file tells is the system's.
    get_open_file_state_ioctl state;
    file->IOCTL(state);
    ASSERT_TRUE(file->Good());
    const struct stat status = tree_.LStat("flushed");
    EXPECT_EQ(state.volume, static_cast<std::uint64_t>(status.st_dev));
    // The size already counts the four bytes written, although the file is still open.
    EXPECT_EQ(state.size, 4);
    // The directory tells the same volume, and syncs it after the query
    // through the descriptor the query opened.
    sync_volume_ioctl dir_query;
    dir_query.query = 1;
    dir_->IOCTL(dir_query);
    ASSERT_TRUE(dir_->Good());
    EXPECT_EQ(dir_query.volume, state.volume);
    sync_volume_ioctl dir_sync;
    dir_->IOCTL(dir_sync);
    EXPECT_TRUE(dir_->Good());
}

TEST(OSFilesTest, TheCurrentDirectory) {
    // Repeated calls return the same shared object, so the pointer is not owned here and must not
    // be deleted. The clone below is a separate object and is owned.
    rio_dir* root = OSFiles();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, OSFiles());
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(static_cast<posix_dir*>(root)->NativePath(), cwd);
    std::unique_ptr<rio_dir> clone(Clone(root));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(root->CompareDir(clone.get()), DIR_COMPARE_SAME);
}

}  // namespace
}  // namespace file_test
