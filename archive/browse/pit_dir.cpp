/*
 * Shows the item tree of one point as directories that can be walked, searched and opened. A
 * PitDir pairs the list of its children with an iterator standing on its own item in the list
 * above; that iterator also carries the directory's path, the point, and the handle that keeps the
 * made-up root list alive. Lookups walk the lists part by part and pass over removed items, and
 * what they find becomes another PitDir, an iterator, or a file read through the point's
 * depository. A folder path that is not found is answered by a DummyDir, which remembers the
 * directory it was asked of.
 */
#include "archive/browse/pit_dir.h"

#include "archive/browse/split_file_view.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/item_readers.h"
#include "archive/points/depository.h"
#include "archive/points/pit.h"
#include "archive/restore/restore_plan.h"
#include "common/assert.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"

namespace Archive {

namespace {

using Header::Item;

constexpr char16_t kSlash = u'/';

// Either slash separates, whatever the platform: "a\b/c" has three parts.
bool IsSeparator(char16_t unit) {
    return unit == u'/' || unit == u'\\';
}

// Removed items stay in the tree's lists as records, so each walk and lookup has to leave them out
// itself.
bool Removed(const Item& item) {
    return item.GetStatus() == Item::REMOVED || item.GetStatus() == Item::REMOVED_BEFORE;
}

// Folders of every kind: directories, volume roots and the other folder types
// up to links to folders.
bool IsShownAsFolder(file_type type) {
    // Leans on the order of file_type: a value added between the two bounds counts as a folder
    // here.
    return type >= FILE_TYPE_DIRECTORY && type <= FILE_TYPE_DIR_SYMLINK;
}

// The index of item in list, or list.size().
std::size_t IndexOf(const PitItems& list, const Item* item) {
    // Compares addresses, not names, so the answer is this very item and not another of the same
    // name.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == item) {
            return i;
        }
    }
    return list.size();
}

}  // namespace

// ---------------------------------------------------------------- paths

void SplitPath(const file_char_t* path, std::vector<std::u16string>& out) {
    // Parts are appended to what out already holds; only those from first on are touched at the
    // end.
    const std::size_t first = out.size();
    std::u16string gathered;
    bool previousSeparator = false;
    for (const file_char_t* at = path; at != nullptr && *at != 0; ++at) {
        if (IsSeparator(*at)) {
            // The first separator of a run ends the part, and each further one is kept at that
            // part's end. The iterators build paths as name plus "/", so a volume named "C:\"
            // appears as "C:\/Users/"; it splits into "C:\" and "Users", and the name comes back
            // whole.
            if (previousSeparator && out.size() > first) {
                out.back().push_back(at[-1]);
            } else {
                out.push_back(gathered);
                gathered.clear();
            }
            previousSeparator = true;
        } else {
            gathered.push_back(*at);
            previousSeparator = false;
        }
    }
    // A separator at the end of the path makes no empty last part, but a leading one does make an
    // empty first part: "/a" gives "" and "a".
    if (!gathered.empty()) {
        out.push_back(gathered);
    }
    for (std::size_t i = first; i < out.size(); ++i) {
        // A bare drive gets its backslash back: "C:/x" splits at the slash into "C:" and "x", and
        // the first becomes "C:\", the form a volume's name has when it was kept through a doubled
        // separator.
        if (out[i].size() == 2 && out[i][1] == u':') {
            out[i].push_back(u'\\');
        }
    }
}

// Drops the last part and ends each remaining one with "/": "C:\/Users/" gives "C:\/", and a path
// of one part gives the empty path of the root. The result therefore meets the rule the iterator's
// constructor asserts.
std::u16string ExtractParentPath(const std::u16string& path) {
    if (path.empty()) {
        return {};
    }
    std::vector<std::u16string> parts;
    SplitPath(path.c_str(), parts);
    QVA_ASSERT(!parts.empty());
    std::u16string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent += parts[i];
        parent.push_back(kSlash);
    }
    return parent;
}

// ---------------------------------------------------------------- iterator

PitDirIterator::PitDirIterator(const PitImpl* pit, std::u16string path, const PitItems* items,
                               std::size_t first, std::shared_ptr<const void> keep)
    : pit_(pit), path_(std::move(path)), items_(items), current_(first), keep_(std::move(keep)) {
    // Names are appended to the path without looking for a separator first, so it must be empty or
    // already end with one.
    QVA_ASSERT(path_.empty() || path_.back() == kSlash);
    SkipRemoved();
}

// With descend the copy stays on the same item, but its path becomes that of the folder's
// contents. This turns an iterator met while listing, whose path names the directory around the
// item, into the self iterator a PitDir needs, whose path names the directory itself. Attributes
// already read are not taken over.
PitDirIterator::PitDirIterator(const PitDirIterator& other, bool descend)
    : file_object(),
      i_dir::iterator(),
      pit_(other.pit_),
      path_(other.path_),
      items_(other.items_),
      current_(other.current_),
      keep_(other.keep_) {
    if (descend && other.GetCurrentHeader() != nullptr) {
        path_ += other.GetCurrentHeader()->GetName();
        path_.push_back(kSlash);
    }
    // The error state starts fresh in a copy, so a copy of an iterator at its end gets its own
    // FILE_EOF here.
    SkipRemoved();
}

// Moves to the next item that is still part of the point, staying put when the present one is.
// Past the last item it sets FILE_EOF, so an empty list, or one with removed items only, gives an
// iterator that is at its end from the start.
void PitDirIterator::SkipRemoved() {
    while (current_ < items_->size() && Removed(*(*items_)[current_])) {
        ++current_;
    }
    if (current_ >= items_->size()) {
        current_ = items_->size();
        SetError(LINE_TAG, FILE_EOF);
    }
}

void PitDirIterator::Next() {
    if (current_ >= items_->size()) {
        SetError(LINE_TAG, FILE_EOF);
        return;
    }
    // Both caches belong to the item being left; kept, they would give its owner, mode and link
    // target to the next one.
    attributes_.reset();
    stream_attributes_.reset();
    ++current_;
    SkipRemoved();
}

bool PitDirIterator::IsCurrentRemoved() const {
    const Item* item = GetCurrentHeader();
    return item != nullptr && Removed(*item);
}

const Item* PitDirIterator::GetCurrentHeader() const {
    return current_ < items_->size() ? (*items_)[current_].get() : nullptr;
}

// Reads the item's stored attributes on the first call and keeps them until Next, so asking for
// mode, owner and group costs one extraction. Null at the end of the list.
const restore_file_attributes* PitDirIterator::Attributes() {
    const Item* item = GetCurrentHeader();
    if (item == nullptr) {
        return nullptr;
    }
    if (attributes_ == nullptr) {
        Depository* owner = pit_->GetOwner();
        // Attributes fetched in advance are used when there are any for this item; otherwise they
        // are read from the archive now.
        if (AttributesAhead* ahead = owner->ItemAttributesAhead(); ahead != nullptr) {
            attributes_ = ahead->Take(*item);
        }
        if (attributes_ == nullptr) {
            attributes_ = ExtractFileAttributes(owner->GetInput(), *item, owner->IsFormatNew(),
                                                owner->ItemReading());
        }
    }
    return attributes_.get();
}

// The identifier is made new on each call and not kept here, so it is the caller's to delete.
file_identifier* PitDirIterator::GetIdentifier() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? new PitDirFileIdentifier(item->GetName()) : nullptr;
}

const file_char_t* PitDirIterator::FileName() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? item->GetName().c_str() : nullptr;
}

const file_char_t* PitDirIterator::DisplayName() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? item->GetDisplayName().c_str() : nullptr;
}

file_off_t PitDirIterator::Size() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? item->GetSizeOnDisk() : 0;
}

file_type PitDirIterator::FileType() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? item->GetFileType() : FILE_TYPE_REGULAR;
}

file_time_t PitDirIterator::ModificationTime() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? item->GetModificationTime() : 0;
}

file_off_t PitDirIterator::InodeId() {
    const Item* item = GetCurrentHeader();
    return item != nullptr ? item->GetInodeId() : 0;
}

// The item only tells that it is hard linked, not how often: 2 stands for "more than one" and is
// no count.
unsigned PitDirIterator::HardLinkCount() {
    const Item* item = GetCurrentHeader();
    return item != nullptr && item->GetHardLinked() ? 2 : 1;
}

unsigned PitDirIterator::HasSubdirectories() {
    const Item* item = GetCurrentHeader();
    // A split file's parts are no folder's entries.
    return item != nullptr && IsShownAsFolder(item->GetFileType()) && !item->GetItems().empty()
               ? 1
               : 0;
}

file_time_t PitDirIterator::CreationTime() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->time : 0;
}

unsigned PitDirIterator::DOSAttributes() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->dos_attributes : kFileValueNotKnown;
}

unsigned PitDirIterator::UnixPermissions() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->unix_mode : kFileValueNotKnown;
}

// Not known is told apart from 0 here, since 0 is a real owner: root.
unsigned PitDirIterator::OwnerID() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->owner_id : kFileValueNotKnown;
}

unsigned PitDirIterator::GroupID() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->group_id : kFileValueNotKnown;
}

unsigned PitDirIterator::DeviceMajor() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->device_major : 0;
}

unsigned PitDirIterator::DeviceMinor() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr ? stored->device_minor : 0;
}

// The pointer leads into the kept attributes and ends with them at Next. An item stored without a
// target answers null, not an empty string.
const file_char_t* PitDirIterator::SymbolicLinkTarget() {
    const restore_file_attributes* stored = Attributes();
    return stored != nullptr && !stored->link_target.empty() ? stored->link_target.c_str()
                                                             : nullptr;
}

const void* PitDirIterator::OwnerSID() {
    const Item* item = GetCurrentHeader();
    if (item == nullptr) {
        return nullptr;
    }
    // The SID comes from an extraction of its own, kept apart from Attributes(), so it is run only
    // when somebody asks for the SID. The pointer returned lasts until Next.
    if (stream_attributes_ == nullptr) {
        Depository* owner = pit_->GetOwner();
        stream_attributes_ =
            ExtractFileAttributesFromStream(owner->GetInput(), *item, owner->IsFormatNew(),
                                            owner->ItemReading());
    }
    return stream_attributes_->owner_sid.empty() ? nullptr : stream_attributes_->owner_sid.c_str();
}

// The tag tells the request's type, which is what makes the casts below valid; each branch must
// test its tag before it casts. Tags not handled here go to the base class.
void PitDirIterator::IOCTL(ioctl_argument& request) {
    const Item* item = GetCurrentHeader();
    if (request.tag == get_raw_extended_attributes_ioctl::kTag) {
        if (item == nullptr) {
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
        }
        Depository* owner = pit_->GetOwner();
        ExtractExtendedAttributes(owner->GetInput(), *item,
                                  static_cast<get_raw_extended_attributes_ioctl&>(request),
                                  owner->IsFormatNew(), owner->ItemReading());
        return;
    }
    if (request.tag == plan_item_reading_ioctl::kTag) {
        // Planning announces reads to the depository's shared reading, so without one there is
        // nothing to plan into and the request is refused.
        const std::shared_ptr<SharedReading>& reading = pit_->GetOwner()->ItemReading();
        if (item == nullptr || reading == nullptr) {
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
        }
        reading->Plan(PlanItemStreams(*item));
        // Attributes in advance are optional: the plan for the item's streams stands without them.
        // Their number is bounded by kMaxItems, however many large files lie below the item.
        if (AttributesAhead* ahead = pit_->GetOwner()->ItemAttributesAhead(); ahead != nullptr) {
            ahead->Plan(PlanLargeFiles(*item, AttributesAhead::kMaxItems));
        }
        // An error left by an earlier call would otherwise look like the outcome of this request.
        ClearError();
        return;
    }
    if (request.tag == get_raw_security_ioctl::kTag) {
        if (item == nullptr || !item->GetRawSecurityInfo().IsValid()) {
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
        }
        item->GetRawSecurityInfo().InitIOCTL(static_cast<get_raw_security_ioctl&>(request));
        ClearError();
        return;
    }
    i_dir::iterator::IOCTL(request);
}

// ---------------------------------------------------------------- PitDir

PitDir::PitDir(std::unique_ptr<PitDirIterator> self, const PitItems* items)
    : self_(std::move(self)), items_(items) {
    // self_ stands on this directory's own item in the list above, its path being the directory's
    // own, and items_ are the children. The two must belong together: ".." climbs from the first,
    // lookups go down through the second.
    QVA_ASSERT(self_ != nullptr && self_->GetPit() != nullptr);  // Slice
}

// The rule is stored in the point's header, not taken from the platform; a point without a header
// compares with case.
bool PitDir::CaseInsensitive() const {
    const Header::Manager* header = self_->GetPit()->GetHeader();
    return header != nullptr && header->GetTitle().NeedCIComparing();
}

// Finds the item a relative path leads to. For "a/b/c.txt", items becomes the list of b, index the
// place of c.txt in it, and "a/b/" is appended to prefix. Folder names go into prefix as the
// caller spelled them, also when they matched without case. On failure the three are left as they
// were.
bool PitDir::GetItemsIteratorByPath(const file_char_t* path, const PitItems** items,
                                    std::size_t& index, std::u16string& prefix) const {
    std::vector<std::u16string> parts;
    SplitPath(path, parts);
    // A null or empty path names no item.
    if (parts.empty()) {
        return false;
    }
    const bool ci = CaseInsensitive();
    const PitItems* search = items_;
    std::u16string gathered;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t found = search->size();
        for (std::size_t at = 0; at < search->size(); ++at) {
            const Item& candidate = *(*search)[at];
            const bool match = ci ? Item::CICompareByNamePred(parts[i].c_str())(&candidate)
                                  : Item::CompareByNamePred(parts[i].c_str())(&candidate);
            // A deleted item is not part of the point.
            if (match && !Removed(candidate)) {
                found = at;
                break;
            }
        }
        // One missing part fails the whole lookup; no nearest match is given.
        if (found == search->size()) {
            return false;
        }
        if (i + 1 == parts.size()) {
            *items = search;
            index = found;
            prefix += gathered;
            return true;
        }
        // More parts follow, so the search goes on among the children of the item just found.
        gathered += parts[i];
        gathered.push_back(kSlash);
        search = &(*search)[found]->GetItems();
    }
    return false;
}

ri_file* PitDir::Open(const Item& item) {
    Depository* owner = self_->GetPit()->GetOwner();
    Common::Error error;
    // A split file's data lies in its parts: joined by a view of its own.
    std::unique_ptr<ri_file> file =
        MayBeSplit(item) ? OpenSplitFile(owner->GetInput(), item, owner->IsFormatNew(), error,
                                         owner->ItemReading())
                         : OpenFileStream(owner->GetInput(), item, owner->IsFormatNew(), error,
                                          owner->ItemReading());
    // The error is handed on to this directory, where the caller, who gets only a null pointer,
    // can read it.
    if (file == nullptr) {
        SetError(error);
    }
    return file.release();
}

ri_file* PitDir::OpenI(const file_char_t* path, bool) {
    const PitItems* items = nullptr;
    std::size_t index = 0;
    std::u16string prefix;
    if (!GetItemsIteratorByPath(path, &items, index, prefix)) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    return Open(*(*items)[index]);
}

// Takes the item straight from the iterator, without a lookup by name. The item need not lie in
// this directory, but it is read through this point's depository, so the iterator must come from
// the same one.
ri_file* PitDir::OpenI(iterator* item, bool) {
    auto* own = dynamic_cast<PitDirIterator*>(item);
    if (own == nullptr || own->GetCurrentHeader() == nullptr) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    return Open(*own->GetCurrentHeader());
}

ri_file* PitDir::OpenI(const file_identifier* item, bool share) {
    auto* own = dynamic_cast<const PitDirFileIdentifier*>(item);
    if (own == nullptr) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    return OpenI(own->Name().c_str(), share);
}

// Never answers null: a path that is not found, or that leads to something other than a folder,
// gives a DummyDir.
ri_dir* PitDir::OpenDir(const file_char_t* path) {
    const std::u16string name = path != nullptr ? path : u"";
    if (name == u".") {
        return new PitDir(std::make_unique<PitDirIterator>(*self_, false), items_);
    }
    if (name == u"..") {
        // The new directory needs a self iterator on the parent's item, and that item lies in the
        // list one level further up. So the climb goes from the own item to its list, to the item
        // owning that list, and to the list holding that one.
        const Item* self = self_->GetCurrentHeader();
        const Header::Slot* parent = self != nullptr ? self->GetParent() : nullptr;
        const Item* parentItem = parent != nullptr ? parent->GetSelfItem() : nullptr;
        const Header::Slot* grand = parentItem != nullptr ? parentItem->GetParent() : nullptr;
        // Near the top the list belongs to no item, and there is nothing for a self iterator to
        // stand on. The DummyDir made instead remembers this directory, so ".." asked of it leads
        // back here.
        if (grand == nullptr) {
            return new DummyDir(std::make_unique<PitDirIterator>(*self_, false), items_);
        }
        const PitItems& list = grand->GetItems();
        // The index is needed since iterators work by place in the list; a slot that is the item's
        // parent must hold it.
        const std::size_t at = IndexOf(list, parentItem);
        QVA_ASSERT(at != list.size());
        QVA_ASSERT(!self_->GetPath().empty());
        auto up = std::make_unique<PitDirIterator>(
            self_->GetPit(), ExtractParentPath(self_->GetPath()), &list, at, self_->Keep());
        return new PitDir(std::move(up), &parentItem->GetItems());
    }
    const PitItems* items = nullptr;
    std::size_t index = 0;
    std::u16string prefix;
    if (GetItemsIteratorByPath(path, &items, index, prefix)) {
        const Item& item = *(*items)[index];
        if (IsShownAsFolder(item.GetFileType())) {
            // The path is this directory's own, the folders passed on the way, and the stored name
            // of the item found: "a/" asked for "b/c" gives "a/b/c/".
            auto self = std::make_unique<PitDirIterator>(
                self_->GetPit(), self_->GetPath() + prefix + item.GetName() + u"/", items, index,
                self_->Keep());
            return new PitDir(std::move(self), &item.GetItems());
        }
    }
    return new DummyDir(std::make_unique<PitDirIterator>(*self_, false), items_);
}

// Opens what the iterator stands on, with no lookup. Unlike the path form it does not look at the
// item's type: the directory simply shows the items below it.
ri_dir* PitDir::OpenDir(iterator* item) {
    auto* own = dynamic_cast<PitDirIterator*>(item);
    if (own == nullptr || own->GetCurrentHeader() == nullptr) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    return new PitDir(std::make_unique<PitDirIterator>(*own, true),
                      &own->GetCurrentHeader()->GetItems());
}

ri_dir* PitDir::OpenDir(const file_identifier* item) {
    auto* own = dynamic_cast<const PitDirFileIdentifier*>(item);
    if (own == nullptr) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    return OpenDir(own->Name().c_str());
}

// Opens the directory part of path and, on success only, moves path on to the file's name. Null
// leaves path as it was and sets no error, so the caller can still try the whole path another way.
ri_dir* PitDir::OpenDirOfFile(const file_char_t*& path) {
    if (path == nullptr) {
        return nullptr;
    }
    const file_char_t* fileStart = nullptr;
    for (const file_char_t* at = path; *at != 0; ++at) {
        if (IsPathSeparator(*at)) {
            fileStart = at + 1;
        }
    }
    if (fileStart == nullptr) {
        return nullptr;
    }
    const std::u16string dirPart(path, fileStart);
    std::u16string walked = self_->GetPath();
    const PitItems* list = items_;
    std::size_t at = 0;
    // Stored names are matched against the front of the remaining text instead of splitting it,
    // because a top-level name can be a full path with separators inside. With the items
    // "/srv/data" and "docs" below it, "/srv/data/docs/x.txt" matches 9 units, skips the separator
    // to 10, matches "docs" up to 14 and ends at 15, the length of the directory part; path is
    // left at "x.txt".
    while (at < dirPart.size()) {
        std::size_t found = list->size();
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Item& candidate = *(*list)[i];
            const std::u16string& name = candidate.GetName();
            if (Removed(candidate) || name.empty() || dirPart.compare(at, name.size(), name) != 0) {
                continue;
            }
            const std::size_t end = at + name.size();
            // The match must end where a component ends; without this test an item "doc" would be
            // taken for the folder in "docs/x.txt".
            if (end == dirPart.size() || IsPathSeparator(dirPart[end])) {
                found = i;
                break;
            }
        }
        if (found == list->size()) {
            return nullptr;
        }
        const Item& matched = *(*list)[found];
        walked += matched.GetName();
        walked.push_back(kSlash);
        at += matched.GetName().size();
        // Several separators in a row count as one.
        while (at < dirPart.size() && IsPathSeparator(dirPart[at])) {
            ++at;
        }
        if (at >= dirPart.size()) {
            path = fileStart;
            auto self = std::make_unique<PitDirIterator>(self_->GetPit(), walked, list, found,
                                                         self_->Keep());
            return new PitDir(std::move(self), &matched.GetItems());
        }
        list = &matched.GetItems();
    }
    return nullptr;
}

// Starts at the first item still in the point. An empty directory gives an iterator at its end,
// not null.
i_dir::iterator* PitDir::GetIterator() {
    return new PitDirIterator(self_->GetPit(), self_->GetPath(), items_, 0, self_->Keep());
}

// The iterator's path names the directory that holds the item, not the item: here that is the own
// path plus the folders passed. Nothing found gives null, with no error set.
i_dir::iterator* PitDir::GetIterator(const file_char_t* path) {
    const PitItems* items = nullptr;
    std::size_t index = 0;
    std::u16string prefix;
    if (!GetItemsIteratorByPath(path, &items, index, prefix)) {
        return nullptr;
    }
    return new PitDirIterator(self_->GetPit(), self_->GetPath() + prefix, items, index,
                              self_->Keep());
}

i_dir::iterator* PitDir::GetIterator(const file_identifier* item) {
    auto* own = dynamic_cast<const PitDirFileIdentifier*>(item);
    if (own == nullptr) {
        return nullptr;
    }
    // Looks in this directory alone and compares the whole name exactly, without splitting it, so
    // a name with separators inside still matches.
    for (std::size_t i = 0; i < items_->size(); ++i) {
        if ((*items_)[i]->GetName() == own->Name() && !Removed(*(*items_)[i])) {
            return new PitDirIterator(self_->GetPit(), self_->GetPath(), items_, i, self_->Keep());
        }
    }
    return nullptr;
}

// A copy, so that moving it does not move this directory's own place.
i_dir::iterator* PitDir::GetSelfIterator() {
    return new PitDirIterator(*self_, false);
}

const file_char_t* PitDir::FullPath() {
    return self_->GetPath().c_str();
}

dir_compare PitDir::CompareDir(i_dir* other) {
    auto* pit = dynamic_cast<PitDir*>(other);
    if (pit == nullptr) {
        return DIR_COMPARE_UNRELATED;
    }
    // Two objects over the same list are the same directory, however each was reached.
    if (pit->items_ == items_) {
        return DIR_COMPARE_SAME;
    }
    const std::u16string& mine = self_->GetPath();
    const std::u16string& theirs = pit->self_->GetPath();
    // Paths end with "/", which makes the prefix test sound: "a/" is no prefix of "ab/". The
    // root's empty path is a prefix of each other path in the point. Paths of different points say
    // nothing about each other, hence the comparison of the points first.
    if (pit->self_->GetPit() == self_->GetPit() && mine.size() < theirs.size() &&
        theirs.compare(0, mine.size(), mine) == 0) {
        return DIR_COMPARE_INSIDE;
    }
    return DIR_COMPARE_UNRELATED;
}

int PitDir::CompareIDs(const file_identifier* a, const file_identifier* b) {
    auto* left = dynamic_cast<const PitDirFileIdentifier*>(a);
    auto* right = dynamic_cast<const PitDirFileIdentifier*>(b);
    QVA_ASSERT(left && right);  // lhs && rhs
    return left->CompareWith(*right);
}

void PitDir::IOCTL(ioctl_argument& request) {
    // The shared reading belongs to the depository, so asking one directory for it serves the
    // other directories and iterators of that depository too.
    if (request.tag == share_item_reading_ioctl::kTag) {
        self_->GetPit()->GetOwner()->ShareItemReading();
        ClearError();
        return;
    }
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

// ---------------------------------------------------------------- DummyDir

DummyDir::DummyDir(std::unique_ptr<PitDirIterator> self, const PitItems* items)
    : self_(std::move(self)), items_(items) {}

// A DummyDir holds the self iterator and items of the directory it was asked of, not any of its
// own. Depth is not counted: further steps down give another dummy with the same origin, and a
// single ".." returns to it.
DummyDir* DummyDir::Again() const {
    return new DummyDir(std::make_unique<PitDirIterator>(*self_, false), items_);
}

PitDir DummyDir::Origin() const {
    return PitDir(std::make_unique<PitDirIterator>(*self_, false), items_);
}

ri_file* DummyDir::OpenI(const file_char_t*, bool) {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

ri_file* DummyDir::OpenI(iterator*, bool) {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

ri_file* DummyDir::OpenI(const file_identifier*, bool) {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

ri_dir* DummyDir::OpenDir(const file_char_t* path) {
    const std::u16string name = path != nullptr ? path : u"";
    if (name == u"..") {
        return new PitDir(std::make_unique<PitDirIterator>(*self_, false), items_);
    }
    // A path that climbs out first is answered by the origin: "../docs" opens "docs" there, the 3
    // skipped units being the two dots and the separator.
    if (name.size() > 3 && name.compare(0, 2, u"..") == 0 && IsSeparator(name[2])) {
        PitDir origin = Origin();
        ri_dir* result = origin.OpenDir(name.c_str() + 3);
        // The origin is a local object, so its error has to be copied before it goes.
        if (origin.Bad()) {
            SetError(origin.GetError());
        }
        return result;
    }
    return Again();
}

ri_dir* DummyDir::OpenDir(iterator*) {
    return Again();
}

ri_dir* DummyDir::OpenDir(const file_identifier*) {
    return Again();
}

ri_dir* DummyDir::OpenDirOfFile(const file_char_t*&) {
    return Again();
}

// Null with FILE_NOT_FOUND, where an empty PitDir would give an iterator at its end: this is how a
// caller tells a missing directory from an empty one.
i_dir::iterator* DummyDir::GetIterator() {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

i_dir::iterator* DummyDir::GetIterator(const file_char_t*) {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

i_dir::iterator* DummyDir::GetIterator(const file_identifier*) {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

i_dir::iterator* DummyDir::GetSelfIterator() {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

// The items compared are the origin's, so SAME would claim the dummy is that directory; it is
// turned into INSIDE, and the other answers pass unchanged.
dir_compare DummyDir::CompareDir(i_dir* other) {
    const dir_compare answer = Origin().CompareDir(other);
    return answer == DIR_COMPARE_SAME ? DIR_COMPARE_INSIDE : answer;
}

int DummyDir::CompareIDs(const file_identifier*, const file_identifier*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return -1;
}

// ---------------------------------------------------------------- the point

std::unique_ptr<PitDir> PitImpl::GetDir() const {
    Header::Manager* header = GetHeader();
    // A point without a header or a tree has no directory to show.
    if (header == nullptr || header->GetTree() == nullptr) {
        return nullptr;
    }
    // The point's own root item, in a list of its own that the directories
    // and iterators made from this one keep alive.
    auto root = std::make_shared<PitItems>();
    // The root needs an item for its self iterator to stand on, and the tree has none for it. Its
    // status is UNCHANGED, so SkipRemoved does not step past it.
    root->push_back(std::make_unique<Item>(u"", u"", 0, 0, ComplexOffset(), FILE_TYPE_DIRECTORY, 0,
                                           Item::UNCHANGED, 0, 0));
    const PitItems* list = root.get();
    auto self = std::make_unique<PitDirIterator>(this, u"", list, 0, root);
    // The children come from the tree, not from the made-up item, whose own list stays empty. The
    // point and its tree are held by plain pointers, so both must outlive the directories and
    // iterators made from here.
    return std::make_unique<PitDir>(std::move(self), &header->GetTree()->GetItems());
}

}  // namespace Archive
