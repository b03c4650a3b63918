// Selections: what they keep, in which order, and the logon data of their
// items.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "file/identifier.h"
#include "processor/file/file_selection.h"
#include "processor/file/holder_factory.h"
#include "processor/file/selection_item.h"
#include "tests/processor/file/fake_dir.h"

namespace holder_test {
namespace {

using Processor::AutoRef;
using Processor::Credential;
using Processor::FileHolder;
using Processor::FileSelection;
using Processor::interface_cast;
using Processor::String;

// Two files and a folder below "/top/". The default initialisers run before the constructor body,
// so node exists when the items are added, and node has to stay declared before dir, which is made
// from it. The selections get plain pointers to dir and the identifiers, so the tree is declared
// before them in each test.
struct SelectionTree {
    SelectionTree() {
        node->Add(u"a", FILE_TYPE_REGULAR);
        node->Add(u"b", FILE_TYPE_REGULAR);
        node->Add(u"c", FILE_TYPE_DIRECTORY);
    }
    std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
    FakeDir dir{node, u"/top/"};
    the_identifier a = NameId(u"a");
    the_identifier b = NameId(u"b");
    the_identifier c = NameId(u"c");
};

// Walks the caller's iterator to its end, so the iterator is used up afterwards. The view points
// into the temporary string from GetFullPath, and emplace_back copies the text before that string
// dies.
std::vector<std::u16string> Paths(Processor::InterfaceIterator& items) {
    std::vector<std::u16string> paths;
    for (; items.valid(); items.next())
        paths.emplace_back(interface_cast<FileHolder>(&items)->GetFullPath().view());
    return paths;
}

TEST(SelectionTest, AnEmptySelectionHasNothingToWalk) {
    const AutoRef<FileSelection> selection = Processor::CreateSelection(
        std::list<i_dir::dir_and_ident>{}, std::list<i_dir::dir_and_ident>{});
    ASSERT_TRUE(selection);
    // Both lists are empty, but each query still returns an iterator, which can be tested without
    // a null check.
    EXPECT_FALSE(selection->GetIncluded()->valid());
    EXPECT_FALSE(selection->GetExcluded()->valid());
}

TEST(SelectionTest, ItemsKeepTheirOrderAndDuplicatesAndNameTheirFolderWithoutIdentifier) {
    SelectionTree tree;
    const AutoRef<FileSelection> selection = Processor::CreateSelection(
        std::list<i_dir::dir_and_ident>{
            {&tree.dir, &tree.b}, {&tree.dir, &tree.a}, {&tree.dir, &tree.b}},
        std::list<i_dir::dir_and_ident>{{&tree.dir, nullptr}, {&tree.dir, &tree.c}});

    // The order b, a, b is that of the list passed in: nothing is sorted and the second b is not
    // dropped. In the excluded list the null identifier stands for the directory itself, hence
    // "/top/".
    EXPECT_EQ(Paths(*selection->GetIncluded()),
              (std::vector<std::u16string>{u"/top/b", u"/top/a", u"/top/b"}));
    EXPECT_EQ(Paths(*selection->GetExcluded()),
              (std::vector<std::u16string>{u"/top/", u"/top/c/"}));

    // The directory itself is its root folder holder.
    const std::unique_ptr<Processor::InterfaceIterator> excluded = selection->GetExcluded();
    const AutoRef<FileHolder> folder = interface_cast<FileHolder>(excluded.get());
    EXPECT_TRUE(interface_cast<Processor::FolderRead>(folder));
    EXPECT_FALSE(folder->GetOwner());

    // Equal elements give distinct items; each query gives a new holder.
    const std::unique_ptr<Processor::InterfaceIterator> included = selection->GetIncluded();
    // Current gives the item, not a holder. Two steps on from the first b is the other b, which
    // must be a separate item because each carries its own logon data.
    const AutoRef<Processor::Interface> first = included->Current();
    included->next();
    included->next();
    const AutoRef<Processor::Interface> third = included->Current();
    EXPECT_NE(static_cast<Processor::Interface*>(first), static_cast<Processor::Interface*>(third));
    const AutoRef<FileHolder> once = interface_cast<FileHolder>(first);
    const AutoRef<FileHolder> twice = interface_cast<FileHolder>(first);
    EXPECT_NE(static_cast<FileHolder*>(once), static_cast<FileHolder*>(twice));
    // The two holders are different objects for one file, so callers have to compare with Equal
    // and not by pointer.
    EXPECT_TRUE(once->Equal(twice));
    EXPECT_FALSE(interface_cast<FileSelection>(first));
}

TEST(SelectionTest, TheIteratorStaysPutAtEitherEnd) {
    SelectionTree tree;
    const AutoRef<FileSelection> selection = Processor::CreateSelection(
        std::list<i_dir::dir_and_ident>{{&tree.dir, &tree.a}, {&tree.dir, &tree.b}}, {});
    const std::unique_ptr<Processor::InterfaceIterator> items = selection->GetIncluded();
    // Casting the iterator asks the item it stands on. The name is copied into a u16string because
    // the String it views is a temporary.
    const auto name = [&] {
        return std::u16string(interface_cast<FileHolder>(items.get())->GetName().view());
    };
    // At the first item prev has no effect; it does not move to a place before the start that a
    // later next would have to make up for.
    items->prev();
    EXPECT_EQ(name(), u"a");
    items->next();
    items->prev();
    EXPECT_EQ(name(), u"a");
    items->next();
    // This second step leaves the last item b, and Current is null from here on. Further calls of
    // next stay at that one end position, so a single prev is enough to return to b.
    items->next();
    EXPECT_FALSE(items->valid());
    EXPECT_FALSE(items->Current());
    items->next();
    EXPECT_FALSE(items->valid());
    items->prev();
    EXPECT_EQ(name(), u"b");
}

TEST(SelectionTest, CredentialsExistOnlyWithBothNameAndPassword) {
    SelectionTree tree;
    const AutoRef<FileSelection> selection =
        Processor::CreateSelection(std::list<i_dir::dir_and_ident>{{&tree.dir, &tree.a}}, {});
    // The iterator is a temporary and dies with this statement, while logon keeps the item in use.
    // The user name and password set below are therefore stored in the item itself.
    const AutoRef<Credential> logon = interface_cast<Credential>(selection->GetIncluded().get());
    ASSERT_TRUE(logon);
    EXPECT_FALSE(logon->IsExist());
    EXPECT_TRUE(logon->SetUserName(u"operator"));
    // A user name alone does not make a credential. IsExist turns true only after the password is
    // set as well, and Clear removes both.
    EXPECT_FALSE(logon->IsExist());
    EXPECT_TRUE(logon->SetPassword(u"secret"));
    EXPECT_TRUE(logon->IsExist());
    logon->Clear();
    EXPECT_FALSE(logon->IsExist());
    String user, password;
    logon->GetUserName(user);
    logon->GetPassword(password);
    EXPECT_TRUE(user.empty() && password.empty());
}

// The password is wiped in the item's own storage only: the strings it came
// from and the copies it gave out are the callers' and stay as they were.
TEST(SelectionTest, WipingAPasswordLeavesTheCallersCopiesAlone) {
    SelectionTree tree;
    // Copies of a long text may share one buffer, and a wipe done in a shared buffer would destroy
    // the caller's text too. A short text kept inside the string object could not show that.
    const String given(u"a password long enough to live in a buffer of its own");
    FileSelection::Initializer element;
    element.dir = &tree.dir;
    element.ident = &tree.a;
    element.user = u"operator";
    element.password = given;
    // Declared outside the block so that it outlives the selection and its item, and can be
    // checked after they are destroyed.
    String handedOut;
    {
        const AutoRef<FileSelection> selection =
            Processor::CreateSelection(std::list<FileSelection::Initializer>{element}, {});
        const AutoRef<Credential> logon =
            interface_cast<Credential>(selection->GetIncluded().get());
        EXPECT_TRUE(logon->IsExist());
        logon->GetPassword(handedOut);
        EXPECT_EQ(handedOut, given);
        // The stored password is given up in several ways here: it is replaced, then cleared, and
        // at the closing brace the item itself goes. None of them may reach given, element or
        // handedOut.
        logon->SetPassword(u"a second password, also long enough for a buffer of its own");
        logon->Clear();
    }
    EXPECT_EQ(handedOut, given);
    EXPECT_EQ(element.password, given);
}

TEST(SelectionTest, AWipedStringLeavesZerosInItsStorage) {
    // Both kinds of storage are tried, since a string may keep a short text inside itself and a
    // long one in a separate buffer.
    for (const char16_t* text : {u"short", u"a text too long to fit in the string object itself"}) {
        String secret(text);
        // Pointer and length are taken before the wipe, because afterwards the string is empty and
        // its length no longer tells how much to check. Reading through the pointer later is valid
        // only while secret keeps this storage.
        const char16_t* const storage = secret.getBuffer();
        const int length = secret.length();
        Processor::WipeString(secret);
        EXPECT_TRUE(secret.empty());
        EXPECT_EQ(secret.getBuffer(), storage);  // the same storage, now cleared
        EXPECT_EQ(std::u16string(storage, length), std::u16string(length, u'\0'));
    }
}

TEST(SelectionTest, TheItemsOfASelectionAnswerTheQueriesOfTheirHolders) {
    SelectionTree tree;
    const AutoRef<FileSelection> selection = Processor::CreateSelection(
        std::list<i_dir::dir_and_ident>{{&tree.dir, &tree.a}, {&tree.dir, &tree.c}}, {});
    const std::unique_ptr<Processor::InterfaceIterator> items = selection->GetIncluded();
    const AutoRef<Processor::Interface> file = items->Current();
    items->next();
    const AutoRef<Processor::Interface> folder = items->Current();

    // The item answers Credential itself and passes other queries on to a holder of its element.
    // What it answers thus depends on the element: FileRead for the file a, FolderRead for the
    // folder c.
    EXPECT_TRUE(interface_cast<Credential>(file));
    EXPECT_TRUE(interface_cast<Processor::FileRead>(file));
    EXPECT_FALSE(interface_cast<Processor::FileWrite>(file));  // the list held an i_dir
    EXPECT_FALSE(interface_cast<Processor::FolderRead>(file));
    EXPECT_TRUE(interface_cast<Processor::FolderRead>(folder));
    // Asking for the base interface by its own id gives null, so this id cannot be used to test
    // whether an object is alive.
    EXPECT_FALSE(file->_QueryInterface(Processor::IfaceId::Interface));
    EXPECT_EQ(file->GetInterfaceClass()->GetId(), Processor::IfaceId::Credential);

    const Processor::Interface* const asSelection = static_cast<FileSelection*>(selection);
    EXPECT_EQ(asSelection->GetInterfaceClass()->GetId(), Processor::IfaceId::FileSelection);
    // The selection does not pass queries on to its items, so a caller has to go through an
    // iterator to reach a holder or a credential.
    EXPECT_FALSE(interface_cast<Credential>(asSelection));
    EXPECT_FALSE(interface_cast<FileHolder>(asSelection));
}

}  // namespace
}  // namespace holder_test
