// Directory links in a tree that reports them as such (junctions, directory
// symbolic links): selected as an item, a link stands for its target; met in
// a listing, it is left out, so that nothing is reached twice or outside the
// selection through it. The local tree never reports them (it takes every
// symbolic link as the link), so a local directory is taught to here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "archive/points/callbacks.h"
#include "archive/select/sel_dir.h"
#include "common/line_tag.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using selection_test::TakeAll;

using selection_test::Native;

// A name shorter than two characters compares as unequal rather than failing, so "d" and the empty
// name are no links. In the tree below "dlt" qualifies and "plain" does not.
bool IsDirLinkName(const std::string& name) {
    return name.compare(0, 2, "dl") == 0;
}

// Resolves every symbolic link on the way and gives an absolute path. A target that does not exist
// gives an empty string, which the callers take as no target.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

class LinkDir;

// An entry of a LinkDir: a symbolic link named "dl..." is a directory link
// that resolves to where it points.
class LinkIterator : public i_dir::iterator {
  public:
    // Takes ownership of inner. self marks the entry that stands for the directory itself, and
    // selfName is filled only if that directory was opened through a link. An error inner already
    // has is taken over at once.
    LinkIterator(i_dir::iterator* inner, std::string folder, bool self = false,
                 std::string selfName = {})
        : inner_(inner), folder_(std::move(folder)), self_(self), self_name_(std::move(selfName)) {
        Take();
    }

    void Next() override {
        inner_->Next();
        Take();
    }
    file_identifier* GetIdentifier() override { return inner_->GetIdentifier(); }
    // The name is kept in a member because the caller gets a bare pointer, which must stay valid
    // after the return.
    const file_char_t* FileName() override {
        if (self_ && !self_name_.empty()) {
            name_ = selection_test::Wide(self_name_);
            return name_.c_str();
        }
        return inner_->FileName();
    }
    file_off_t Size() override { return inner_->Size(); }
    // A directory's own entry is a link exactly when it has a link name to show. A listed entry
    // needs both the symbolic link type and the "dl" name, so a plain file called "dlx" keeps its
    // type.
    file_type FileType() override {
        if (self_) {
            return self_name_.empty() ? inner_->FileType() : FILE_TYPE_DIR_SYMLINK;
        }
        const file_type type = inner_->FileType();
        return type == FILE_TYPE_SYMLINK && IsDirLinkName(Native(inner_->FileName()))
                   ? FILE_TYPE_DIR_SYMLINK
                   : type;
    }
    i_dir::dir_and_ident ResolveLink(bool) override;

    i_dir::iterator& Inner() { return *inner_; }
    // The path the entry names (a link: the link itself).
    std::string Path() { return folder_ + Native(FileName()); }

  private:
    // The wrapper has an error state of its own, so inner's error must be copied after each move
    // or a failed listing would look like a finished one.
    void Take() {
        if (inner_->Bad()) {
            SetError(inner_->GetError());
        }
    }

    std::unique_ptr<i_dir::iterator> inner_;
    std::string folder_;
    bool self_;
    std::string self_name_;
    std::u16string name_;
};

class LinkDir : public posix_dir {
  public:
    // through: the name of the directory link this directory was opened by,
    // shown: the path of that link, which the directory then shows as its own.
    explicit LinkDir(const std::string& path, std::string through = {}, std::string shown = {})
        : posix_dir(path), through_(std::move(through)), shown_(selection_test::Wide(shown)) {}

    // Only the path shown changes; entries are still read from the real directory.
    const file_char_t* FullPath() override {
        return shown_.empty() ? posix_dir::FullPath() : shown_.c_str();
    }

    using posix_dir::GetIterator;
    using posix_dir::OpenDir;

    i_dir::iterator* GetIterator() override { return Wrap(posix_dir::GetIterator()); }
    i_dir::iterator* GetIterator(const file_char_t* name) override {
        return Wrap(posix_dir::GetIterator(name));
    }
    i_dir::iterator* GetIterator(const file_identifier* item) override {
        return Wrap(posix_dir::GetIterator(item));
    }
    // Passing through_ on makes a directory opened by a link present itself under the link's name
    // and type.
    i_dir::iterator* GetSelfIterator() override {
        i_dir::iterator* self = posix_dir::GetSelfIterator();
        return self != nullptr ? new LinkIterator(self, Folder(), true, through_) : nullptr;
    }
    // Opening p/dlt resolves to root/t and gives a LinkDir that reads there but shows root/p/dlt/
    // as its path. Other wrapped entries are unwrapped first, so that the base class gets the
    // iterator it made itself. A link without a target gives null.
    posix_dir* OpenDir(i_dir::iterator* item) override {
        auto* own = dynamic_cast<LinkIterator*>(item);
        if (own == nullptr) {
            return posix_dir::OpenDir(item);
        }
        if (own->FileType() == FILE_TYPE_DIR_SYMLINK) {
            const std::string target = RealPath(own->Path());
            return target.empty() ? nullptr
                                  : new LinkDir(target, Native(own->FileName()), own->Path() + "/");
        }
        return posix_dir::OpenDir(&own->Inner());
    }
    // The lookup goes through the overridden GetIterator, so a link found by its identifier is
    // opened by the same rule as one found by iterator.
    posix_dir* OpenDir(const file_identifier* item) override {
        std::unique_ptr<i_dir::iterator> entry(GetIterator(item));
        return entry != nullptr ? OpenDir(entry.get()) : nullptr;
    }

  protected:
    explicit LinkDir(std::shared_ptr<posix_dir_handle> handle) : posix_dir(std::move(handle)) {}
    // Directories the base class makes from a handle are LinkDirs too, so links deeper in the tree
    // are also reported.
    posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> handle) override {
        return new LinkDir(std::move(handle));
    }

  private:
    // Asks the base class on purpose: links have to be resolved from the place really read, not
    // from the path shown.
    std::string Folder() { return Native(posix_dir::FullPath()); }
    i_dir::iterator* Wrap(i_dir::iterator* inner) {
        return inner != nullptr ? new LinkIterator(inner, Folder()) : nullptr;
    }

    std::string through_;
    std::u16string shown_;
};

// Defined after LinkDir because it creates one. For a directory's own entry folder_ already is the
// target; a listed link is resolved from its path. Unlike OpenDir, the result gets no shown path,
// so what lies below p/dlt appears as t/.
i_dir::dir_and_ident LinkIterator::ResolveLink(bool) {
    if (FileType() != FILE_TYPE_DIR_SYMLINK) {
        return {};
    }
    const std::string target = RealPath(self_ ? folder_ : Path());
    return target.empty() ? i_dir::dir_and_ident{}
                          : i_dir::dir_and_ident{new LinkDir(target), nullptr};
}

TEST(SelectionLinks, ASelectedLinkIsItsTargetAndAListedOneIsLeftOut) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    // The scratch path may itself lead through a symbolic link. Targets come back fully resolved,
    // so root must be resolved as well or their paths would not lie below it.
    const std::string root = RealPath(scratch.Path());
    // "name>target" makes a symbolic link, with the target relative to the link's folder: "../t"
    // from p and "t" from the top both lead to the same directory.
    selection_test::MakeTree(root, {"t/", "t/in", "t/deep/", "t/deep/f", "p/", "p/own",
                                    "p/dlt>../t", "p/plain>own", "dlt>t"});
    LinkDir top(root);
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<std::string> walked;
    };
    // In the last case the listing of p drops dlt, so t is reached only through the item p/dlt and
    // appears once.
    const Case cases[] = {
        {.name = "a selected link stands for its target",
         .items = {"dlt"},
         .walked = {"t/", "t/deep/", "t/deep/f", "t/in"}},
        {.name = "a listed link is left out, a plain symbolic link is an item",
         .items = {"p"},
         .walked = {"p/", "p/own", "p/plain"}},
        {.name = "both: the target once",
         .items = {"p", "p/dlt"},
         .walked = {"p/", "p/own", "p/plain", "t/", "t/deep/", "t/deep/f", "t/in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<std::u16string> paths;
        for (const std::string& item : c.items) {
            paths.push_back(selection_test::Wide(item));
        }
        // pairs holds what is borrowed from items, so items must outlive the selection; being
        // declared earlier, it and the filterer are destroyed later.
        std::list<Archive::DirAndIdent> items;
        Archive::ResolvePaths(&top, paths, items);
        ASSERT_EQ(items.size(), c.items.size());
        Archive::DAIList pairs;
        for (const Archive::DirAndIdent& item : items) {
            pairs.push_back(item.Borrow());
        }
        TakeAll filterer;
        Common::Error error;
        std::unique_ptr<i_dir> selection =
            Archive::CreateSelectedDir(pairs, filterer, nullptr, &error);
        ASSERT_NE(selection, nullptr) << error.Code();
        std::vector<std::string> walked = selection_test::WalkBelow(*selection, root);
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, c.walked);
    }
}

}  // namespace
