// The machine tree through GUIFiles(): the machine root's entries, full paths
// opened through it, the container directories' operations, special folders,
// the local root's directories, a fake removable volume of the disk kit, the
// logon credentials and the remote-file hooks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/machine_tree/posixsp.h"
#include "file/machine_tree/remote_files.h"
#include "file/machine_tree/root_dir.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "platform/diskkit/dsk_supp.h"
#include "platform/diskkit/smb_handler.h"
#include "tests/file/unix/temp_tree.h"

namespace {

using file_test::TempTree;

// The converted name is held by a temporary that dies at the end of the statement, so it is copied
// into a string before returning.
std::u16string Wide(const std::string& native) {
    return std::u16string(FileNameFromNative(native.c_str()).get());
}

// Name and type are compared together by the defaulted operator, which lets whole listings be
// checked with one EXPECT_EQ and a single entry be looked up with std::find.
struct listed {
    std::u16string name;
    file_type type;
    bool operator==(const listed&) const = default;
};

// Collects the entries in iterator order. A directory that gives no iterator yields an empty list,
// just like one without entries, and the error that ends the walk is not passed on.
std::vector<listed> List(i_dir& dir) {
    std::vector<listed> items;
    std::unique_ptr<i_dir::iterator> item(dir.GetIterator());
    for (; item != nullptr && item->Good(); item->Next()) {
        // The type is read before the name, and the entry is kept only if the name is still there.
        // A volume may be removed between Good and FileName, so a null name has to be skipped and
        // not turned into a string.
        const file_type type = item->FileType();
        const file_char_t* name = item->FileName();
        if (name != nullptr) {  // null: the entry went meanwhile
            items.push_back({name, type});
        }
    }
    return items;
}

// Containers such as the machine root have no path of their own. The marker "(none)" stands for
// them and for a null directory, so a failed open shows up as a failed comparison and not as a
// null pointer used as a string.
std::u16string FullPathOf(i_dir* dir) {
    const file_char_t* path = dir != nullptr ? dir->FullPath() : nullptr;
    return path != nullptr ? path : u"(none)";
}

// Uses the counted Read, for which reaching the end is no error. The comma expression reads first
// and then tests got: 8 bytes of "contents" give got 8, then 0, and the loop stops. A read error
// also gives 0, so a failure shows only as shorter contents.
std::string ReadAll(i_file& file) {
    std::string contents;
    char buffer[256];
    for (unsigned got = 0; file.Read(buffer, sizeof buffer, got), got != 0;) {
        contents.append(buffer, got);
    }
    return contents;
}

TEST(MachineTreeTest, RootListsTheLocalFileSystemThenTheNetwork) {
    std::unique_ptr<rio_dir> tree(GUIFiles());
    // Without removable volumes every listing asks the kit again.
    const std::uint64_t walks = dsk_supp::Instance().MapWalks();
    EXPECT_EQ(List(*tree), (std::vector<listed>{{u"/", FILE_TYPE_DIRECTORY},
                                                {u"Network", FILE_TYPE_NETWORK_ROOT}}));
    std::unique_ptr<rio_dir> again(tree->OpenDir(u"."));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dsk_supp::Instance().MapWalks(), walks + 2);

    std::unique_ptr<i_dir::iterator> item(tree->GetIterator());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->HasSubdirectories(), 2u);
    // The iterator stands on "/", so the first step reaches "Network" and the second leaves the
    // list. There the name is null and the error is FILE_EOF.
    item->Next();
    item->Next();
    EXPECT_TRUE(item->Empty());
    EXPECT_EQ(item->FileName(), nullptr);
    EXPECT_EQ(item->GetError().Code(), FILE_EOF);

    std::unique_ptr<i_dir::iterator> self(tree->GetSelfIterator());
    EXPECT_EQ(self->FileType(), FILE_TYPE_MACHINE_ROOT);
    EXPECT_EQ(std::u16string(self->DisplayName()), u"");
    EXPECT_EQ(std::u16string(self->FileName()), u"");

    std::unique_ptr<rio_dir> network(tree->OpenSpecialDir(FILE_TYPE_NETWORK_ROOT));
    ASSERT_NE(network, nullptr);
    std::unique_ptr<i_dir::iterator> network_self(network->GetSelfIterator());
    EXPECT_EQ(network_self->FileType(), FILE_TYPE_NETWORK_ROOT);
    EXPECT_EQ(std::u16string(network_self->DisplayName()), u"Computers Near Me");
    EXPECT_EQ(List(*network), (std::vector<listed>{{u"SAMBA", FILE_TYPE_NETWORK_SHARE},
                                                   {u"NFS", FILE_TYPE_NETWORK_SHARE}}));
    // No hosts: a share root opens as an empty container, no share path opens.
    std::unique_ptr<i_dir::iterator> samba(network->GetIterator());
    std::unique_ptr<rio_dir> hosts(network->OpenDir(samba.get()));
    ASSERT_NE(hosts, nullptr);
    EXPECT_TRUE(List(*hosts).empty());
    EXPECT_EQ(tree->OpenDir(u"smb://host/share/"), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_NOT_FOUND);

    // Up: from the network root to the machine root; from there, nowhere
    // (and the error is left as it was).
    std::unique_ptr<rio_dir> up(network->OpenDir(u".."));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->CompareDir(tree.get()), DIR_COMPARE_SAME);
    // Remove fails here on purpose, to plant a known error. The ".." after it must return null
    // without touching the error, which could not be told from a good file if none had been set
    // before.
    tree->Remove(u"x");
    EXPECT_EQ(tree->OpenDir(u".."), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_REMOVE_ERROR);
}

TEST(MachineTreeTest, AFullLocalPathOpensThroughTheTree) {
    TempTree local;
    local.MakeDir("folder");
    local.WriteFile("folder/file.txt", "contents");
    std::unique_ptr<rio_dir> tree(GUIFiles());

    const std::u16string full = Wide(local / "folder/file.txt");
    // OpenDirOfFile moves this pointer forward to the last component and returns the directory in
    // front of it. The pointer still refers to the text of full, so full has to live as long as
    // path is used.
    const file_char_t* path = full.c_str();
    std::unique_ptr<rio_dir> holder(tree->OpenDirOfFile(path));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(std::u16string(path), u"file.txt");
    EXPECT_EQ(FullPathOf(holder.get()), Wide(local / "folder/"));
    std::unique_ptr<ri_file> file(holder->OpenI(path, true));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), "contents");

    // An iterator standing on the item of a full path, file or folder.
    std::unique_ptr<i_dir::iterator> item(tree->GetIterator(full.c_str()));
    // Checks that the iterator already stands on the named item without a Next: the size 8 is the
    // length of "contents".
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::u16string(item->FileName()), u"file.txt");
    EXPECT_EQ(item->Size(), 8);
    EXPECT_EQ(item->FileType(), FILE_TYPE_REGULAR);
    // The temporary string lives until the end of this statement, long enough for the call. A
    // trailing slash must not keep the folder from being found.
    std::unique_ptr<i_dir::iterator> folder(tree->GetIterator(Wide(local / "folder/").c_str()));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->FileType(), FILE_TYPE_DIRECTORY);
    // A relative path that no root claims.
    EXPECT_EQ(tree->GetIterator(u"folder/file.txt"), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_NOT_FOUND);

    // A bare name: the working directory, the path as it was; "/" and a name:
    // the root and the name.
    const file_char_t* bare = u"name";
    std::unique_ptr<rio_dir> cwd(tree->OpenDirOfFile(bare));
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(std::u16string(bare), u"name");
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    // getcwd gives no trailing slash here, while FullPath of a directory ends with one, so it is
    // added before comparing.
    EXPECT_EQ(FullPathOf(cwd.get()), Wide(std::string(buffer) + "/"));
    const file_char_t* at_root = u"/name";
    std::unique_ptr<rio_dir> root(tree->OpenDirOfFile(at_root));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(at_root), u"name");
    EXPECT_EQ(FullPathOf(root.get()), u"/");

    // Creation goes to the holding directory with the caller's access record.
    file_access_internals access;
    // Neither 0640 here nor 0710 below has a bit that the usual umask of 022 would clear, so the
    // modes compare equal under it. The mask 07777 drops the file type bits of st_mode.
    access.unix_mode = 0640;
    std::unique_ptr<rio_file> created(
        tree->Create(Wide(local / "folder/new.txt").c_str(), false, &access));
    ASSERT_NE(created, nullptr) << tree->GetError().Code();
    EXPECT_EQ(local.LStat("folder/new.txt").st_mode & 07777, 0640u);
    access.unix_mode = 0710;
    tree->CreateDir(Wide(local / "folder/sub").c_str(), &access);
    EXPECT_TRUE(tree->Good());
    EXPECT_EQ(local.LStat("folder/sub").st_mode & 07777, 0710u);
    // A relative path belongs to no root, so there is no directory to hand the creation to, and
    // the container itself cannot create.
    EXPECT_EQ(tree->Create(u"relative", false, nullptr), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_UNSUPPORTED);

    // Items of a container are neither opened, renamed nor removed.
    tree->Remove(full.c_str());
    EXPECT_EQ(tree->GetError().Code(), FILE_REMOVE_ERROR);
    tree->Rename(full.c_str(), u"/x");
    EXPECT_EQ(tree->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(tree->OpenI(full.c_str(), true), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_UNSUPPORTED);
    // The file is read back from disk, not through the tree, to show that the refused removal and
    // renaming left it alone.
    EXPECT_EQ(local.ReadFile("folder/file.txt"), "contents");
}

TEST(MachineTreeTest, ComparisonsAndIdentifiers) {
    TempTree local;
    local.WriteFile("file", "x");
    std::unique_ptr<rio_dir> tree(GUIFiles());
    std::unique_ptr<rio_dir> same(tree->OpenDir(u"."));
    std::unique_ptr<rio_dir> network(tree->OpenSpecialDir(FILE_TYPE_NETWORK_ROOT));
    std::unique_ptr<posix_dir> plain = local.Dir();
    // The pointers are borrowed from the owners above, which live to the end of the test. A local
    // directory counts as inside the machine root though it was not opened through it; the network
    // root does not.
    const struct {
        i_dir* other;
        dir_compare expected;
    } comparisons[] = {
        {same.get(), DIR_COMPARE_SAME},
        {plain.get(), DIR_COMPARE_INSIDE},
        {network.get(), DIR_COMPARE_UNRELATED},
    };
    for (const auto& comparison : comparisons) {
        EXPECT_EQ(tree->CompareDir(comparison.other), comparison.expected);
    }

    std::unique_ptr<i_dir::iterator> item(tree->GetIterator());
    std::unique_ptr<file_identifier> first(item->GetIdentifier());
    item->Next();
    std::unique_ptr<file_identifier> second(item->GetIdentifier());
    std::unique_ptr<i_dir::iterator> local_item(plain->GetIterator());
    std::unique_ptr<file_identifier> foreign(local_item->GetIdentifier());
    // The sign is positive when the first argument stands earlier in the listing: "/" against
    // "Network" gives 1, the reverse gives -1. An identifier from another kind of directory also
    // gives 1 against the first entry.
    EXPECT_EQ(tree->CompareIDs(first.get(), second.get()), 1);
    EXPECT_EQ(tree->CompareIDs(second.get(), first.get()), -1);
    EXPECT_EQ(tree->CompareIDs(first.get(), first.get()), 0);
    EXPECT_EQ(tree->CompareIDs(foreign.get(), first.get()), 1);

    // An identifier is enough to get back to its entry: the new iterator starts on "Network", not
    // at the beginning of the list.
    std::unique_ptr<i_dir::iterator> from_second(tree->GetIterator(second.get()));
    ASSERT_NE(from_second, nullptr);
    EXPECT_EQ(std::u16string(from_second->FileName()), u"Network");
    // A foreign identifier names nothing here; the error stays as it was.
    tree->Remove(u"x");
    EXPECT_EQ(tree->GetIterator(foreign.get()), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_REMOVE_ERROR);

    // Opening listed entries; past the end there is nothing to open.
    std::unique_ptr<i_dir::iterator> listing(tree->GetIterator());
    std::unique_ptr<rio_dir> slash(tree->OpenDir(listing.get()));
    ASSERT_NE(dynamic_cast<RootDir*>(slash.get()), nullptr);
    EXPECT_EQ(FullPathOf(slash.get()), u"/");
    listing->Next();
    listing->Next();
    // The two failures are told apart by their codes. An iterator of this tree that has passed its
    // end gives FILE_EOF, while an iterator made by another directory class gives
    // FILE_UNSUPPORTED.
    EXPECT_EQ(tree->OpenDir(listing.get()), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_EOF);
    EXPECT_EQ(tree->OpenDir(local_item.get()), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_UNSUPPORTED);
}

TEST(MachineTreeTest, SpecialFolders) {
    std::unique_ptr<rio_dir> tree(GUIFiles());
    const char* saved = std::getenv("HOME");
    // The text is copied at once, because changing the environment may invalidate the pointer from
    // getenv. The optional keeps a variable that was not set apart from an empty one, so that
    // either state can be restored.
    const std::optional<std::string> home =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("HOME");
    // With HOME unset, the home folders fail with FILE_OPEN_ERROR: the request is known but cannot
    // be met. FILE_UNSUPPORTED marks types the tree does not offer at all.
    const struct {
        file_type type;
        unsigned error;
        const char16_t* path;  // FullPath of the result; null: a container
    } cases[] = {
        {.type = FILE_TYPE_SYSTEM_CONFIG, .error = 0, .path = u"/etc/"},
        {.type = FILE_TYPE_HOME, .error = FILE_OPEN_ERROR, .path = nullptr},
        {.type = FILE_TYPE_HOME_2, .error = FILE_OPEN_ERROR, .path = nullptr},
        {.type = static_cast<file_type>(140), .error = FILE_UNSUPPORTED, .path = nullptr},
        {.type = FILE_TYPE_TEMP, .error = FILE_UNSUPPORTED, .path = nullptr},
        {.type = FILE_TYPE_MACHINE_ROOT, .error = 0, .path = nullptr},
    };
    for (const auto& special : cases) {
        SCOPED_TRACE(static_cast<int>(special.type));
        std::unique_ptr<rio_dir> dir(tree->OpenSpecialDir(special.type));
        // Reading the error also clears it, so each row starts with a good tree and a code cannot
        // leak into the next row.
        EXPECT_EQ(tree->GetError().Code(), special.error);
        EXPECT_EQ(dir != nullptr, special.error == 0);
        if (dir != nullptr && special.path != nullptr) {
            EXPECT_EQ(FullPathOf(dir.get()), special.path);
        }
    }
    ::setenv("HOME", "/root-of-home", 1);
    std::unique_ptr<rio_dir> dir(tree->OpenSpecialDir(FILE_TYPE_HOME));
    // The test never creates this folder; only the path built from HOME is compared, with the
    // slash added.
    EXPECT_EQ(FullPathOf(dir.get()), u"/root-of-home/");
    std::unique_ptr<rio_dir> drives(tree->OpenSpecialDir(FILE_TYPE_MACHINE_ROOT));
    std::unique_ptr<i_dir::iterator> self(drives->GetSelfIterator());
    EXPECT_EQ(self->FileType(), FILE_TYPE_MACHINE_ROOT);
    EXPECT_EQ(std::u16string(self->DisplayName()), u"");
    // The environment belongs to the whole process, so the value found at the start is put back
    // for the tests that run later.
    if (home.has_value()) {
        ::setenv("HOME", home->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(MachineTreeTest, LocalRootDirectories) {
    std::unique_ptr<rio_dir> tree(GUIFiles());
    // Paths are folded: repeated and trailing "/" and ".." go.
    const struct {
        const char16_t* path;
        const char16_t* full;
    } folds[] = {{u"/", u"/"}, {u"/tmp///", u"/tmp/"}, {u"/etc/../tmp/.", u"/tmp/"}};
    // "/etc/../tmp/." shows the steps: ".." takes away "etc", "." adds nothing, and "/tmp/"
    // remains. The class is checked as well as the path, since a RootDir can lead back up to the
    // machine tree.
    for (const auto& fold : folds) {
        std::unique_ptr<rio_dir> dir(tree->OpenDir(fold.path));
        ASSERT_NE(dynamic_cast<RootDir*>(dir.get()), nullptr);
        EXPECT_EQ(FullPathOf(dir.get()), fold.full);
    }

    std::unique_ptr<rio_dir> slash(tree->OpenDir(u"/"));
    std::unique_ptr<rio_dir> up(slash->OpenDir(u".."));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->CompareDir(tree.get()), DIR_COMPARE_SAME);
    // A child opened by name stays a RootDir. Its ".." therefore leads to "/", and only the ".."
    // of "/" itself leaves the local root for the machine root.
    std::unique_ptr<rio_dir> tmp(slash->OpenDir(u"tmp"));
    ASSERT_NE(dynamic_cast<RootDir*>(tmp.get()), nullptr);
    std::unique_ptr<rio_dir> back(tmp->OpenDir(u".."));
    ASSERT_NE(dynamic_cast<RootDir*>(back.get()), nullptr);
    EXPECT_EQ(FullPathOf(back.get()), u"/");
    // A full path given to any local directory may lead to another root.
    EXPECT_EQ(tmp->OpenDir(u"nfs://host/export"), nullptr);
    EXPECT_EQ(tmp->GetError().Code(), FILE_NOT_FOUND);

    // This directory has the same path as tmp but is a bare posix_dir. Comparing gives UNRELATED
    // for it and INSIDE for the RootDir, so the path alone does not decide.
    posix_dir plain("/tmp");
    EXPECT_EQ(slash->CompareDir(&plain), DIR_COMPARE_UNRELATED);
    EXPECT_EQ(slash->CompareDir(tmp.get()), DIR_COMPARE_INSIDE);
}

TEST(MachineTreeTest, RemovableVolumeAppearsAndDisappears) {
    TempTree media;
    media.WriteFile("inside.txt", "on the stick");
    dsk_supp& kit = dsk_supp::Instance();
    // The kit is one instance for the whole process, and the number is the key under which the
    // volume is removed again. The removable volume is mounted at the temporary folder, so its
    // files are those of media.
    kit.AddVolume(7, {"usbfake", dsk_volume::kRemovable, dsk_device_kind::removable, media.Path()});
    kit.AddVolume(8, {"fixed", 0, dsk_device_kind::fixed, "/"});
    std::unique_ptr<rio_dir> tree(GUIFiles());

    const std::vector<listed> with = List(*tree);
    EXPECT_NE(std::find(with.begin(), with.end(), listed{u"usbfake", FILE_TYPE_REMOVABLE}),
              with.end());
    EXPECT_EQ(with.size(), 3u);  // "/", "Network" and the volume: not the fixed one
    std::unique_ptr<i_dir::iterator> on_volume(tree->GetIterator());
    // The position of the volume in the list is not assumed. Good must be tested first, because
    // past the end FileName is null and cannot be made into a string.
    while (on_volume->Good() && std::u16string(on_volume->FileName()) != u"usbfake") {
        on_volume->Next();
    }
    ASSERT_TRUE(on_volume->Good());

    // The part before the colon picks the volume and the rest is looked up below its mount point,
    // so this path reaches the inside.txt written to media above.
    const file_char_t* path = u"usbfake:/inside.txt";
    std::unique_ptr<rio_dir> holder(tree->OpenDirOfFile(path));
    ASSERT_NE(holder, nullptr);
    std::unique_ptr<ri_file> file(holder->OpenI(path, true));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), "on the stick");
    // Paths inside a volume never lead above its mount point.
    std::unique_ptr<i_dir::iterator> item(tree->GetIterator(u"usbfake:/../../inside.txt"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Size(), 12);

    // Both volumes have to go, the fixed one too, since other tests expect a tree with nothing but
    // "/" and "Network".
    kit.RemoveVolume(7);
    kit.RemoveVolume(8);
    kit.UnmountAll();
    EXPECT_EQ(List(*tree), (std::vector<listed>{{u"/", FILE_TYPE_DIRECTORY},
                                                {u"Network", FILE_TYPE_NETWORK_ROOT}}));
    // An iterator whose entry went answers nothing for it, opens nothing, and
    // goes on with the entries after it.
    EXPECT_EQ(on_volume->FileName(), nullptr);
    EXPECT_TRUE(on_volume->Good());
    // The iterator is still good, yet opening its vanished entry gives null and FILE_EOF, the same
    // answer as past the end.
    EXPECT_EQ(tree->OpenDir(on_volume.get()), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_EOF);
    for (on_volume->Next(); on_volume->Good(); on_volume->Next()) {
        const file_char_t* name = on_volume->FileName();
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(std::u16string(name) == u"/" || std::u16string(name) == u"Network");
    }
    EXPECT_EQ(on_volume->GetError().Code(), FILE_EOF);
    EXPECT_EQ(tree->GetIterator(u"usbfake:/inside.txt"), nullptr);
    EXPECT_EQ(tree->GetError().Code(), FILE_NOT_FOUND);
}

TEST(MachineTreeTest, TreesMayBeUsedFromSeveralThreadsWhileVolumesComeAndGo) {
    TempTree local;
    local.WriteFile("file.txt", "local");
    const std::u16string full = Wide(local / "file.txt");
    dsk_supp& kit = dsk_supp::Instance();
    // The main thread and the users share these two without a lock, hence the atomics. opened
    // counts complete passes, from listing to reading.
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> users;
    for (int user = 0; user < 4; ++user) {
        users.emplace_back([&] {
            while (!done) {
                // Each pass makes its own tree and its own path pointer, which OpenDirOfFile
                // moves. What the threads share is the kit behind the trees and the string full,
                // which is only read.
                std::unique_ptr<rio_dir> tree(GUIFiles());
                const std::vector<listed> items = List(*tree);
                // The volume may add a third entry at any moment, but "/" and "Network" must be in
                // every listing.
                EXPECT_GE(items.size(), 2u);
                const file_char_t* path = full.c_str();
                std::unique_ptr<rio_dir> holder(tree->OpenDirOfFile(path));
                ASSERT_NE(holder, nullptr);
                std::unique_ptr<ri_file> file(holder->OpenI(path, true));
                ASSERT_NE(file, nullptr);
                EXPECT_EQ(ReadAll(*file), "local");
                // The volume may be there or not; either answer is whole.
                std::unique_ptr<i_dir::iterator> item(tree->GetIterator(u"usbfake:/file.txt"));
                EXPECT_TRUE(item == nullptr || item->Size() == 5);
                ++opened;
            }
        });
    }
    // Runs at least 200 rounds and goes on until 100 passes are complete. On a slow machine the
    // rounds could otherwise be over before the users had met many changes.
    for (int round = 0; round < 200 || opened < 100; ++round) {
        kit.AddVolume(
            7, {"usbfake", dsk_volume::kRemovable, dsk_device_kind::removable, local.Path()});
        std::unique_ptr<rio_dir> tree(GUIFiles());
        (void)List(*tree);
        kit.RemoveVolume(7);
        kit.UnmountAll();
    }
    // Set only after the last volume is gone, and before the joins, as the users loop until they
    // see it.
    done = true;
    for (std::thread& user : users) {
        user.join();
    }
}

TEST(MachineTreeTest, LogonCredentialsAndRemoteHooks) {
    std::unique_ptr<rio_dir> tree(GUIFiles());
    set_password_ioctl logon;
    logon.user = u"backup";
    logon.password = u"s3cret";
    tree->IOCTL(logon);
    // A code of 0 means the request was answered. The credentials are then looked up in the
    // handler, because the tree passes them on to that process-wide instance.
    EXPECT_EQ(tree->GetError().Code(), 0u);
    EXPECT_EQ(SMBHandler::Instance().LogonUser(), u"backup");
    EXPECT_TRUE(SMBHandler::Instance().PasswordMatches(u"s3cret"));

    // The password is left at its preset. Such a request must be declined as a whole: the stored
    // user stays "backup" and is not replaced by "other".
    set_password_ioctl half;
    half.user = u"other";
    tree->IOCTL(half);
    EXPECT_EQ(tree->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(SMBHandler::Instance().LogonUser(), u"backup");
    get_system_path_ioctl other;
    tree->IOCTL(other);
    EXPECT_EQ(tree->GetError().Code(), FILE_UNSUPPORTED);
    // The handler outlives this test, so the credentials are cleared, and the old password must no
    // longer match.
    SMBHandler::Instance().ClearLogonCredentials();
    EXPECT_FALSE(SMBHandler::Instance().PasswordMatches(u"s3cret"));

    EXPECT_EQ(OpenRemoteFiles(nullptr), nullptr);
    DisconnectRemoteFiles(nullptr);
    // The 77 and the bytes 1, 2, 3 are marks. A call that returns false must leave both outputs as
    // they were: the first four bytes still add up to 1 + 2 + 3 + 0 = 6.
    unsigned short kind = 77;
    alignas(16) unsigned char storage[64] = {1, 2, 3};
    EXPECT_FALSE(
        GetRemoteFilesSessionID(nullptr, kind, *reinterpret_cast<RemoteFilesSessionID*>(storage)));
    EXPECT_EQ(kind, 77);
    EXPECT_EQ(storage[0] + storage[1] + storage[2] + storage[3], 6);
    // An empty list of files adds no names, and the entry already in the vector must not be
    // cleared.
    std::vector<std::u16string> lockers = {u"someone"};
    FindFileLockers({}, &lockers);
    EXPECT_EQ(lockers, std::vector<std::u16string>{u"someone"});
}

}  // namespace
