#include "processor/file/file_identifier.h"

#include "file/identifier.h"

namespace Processor {

namespace {

template <class DIR>
std::unique_ptr<DIR> CloneOf(DIR* dir) {
    return std::unique_ptr<DIR>(Clone(dir));
}

}  // namespace

// ---- The handle -----------------------------------------------------------

FileIdentifier::FileIdentifier(i_dir* dir, file_identifier* id)
    : implementation_(new FileIdentifierI(dir, id)) {}
FileIdentifier::FileIdentifier(i_dir* dir, i_dir::iterator* item)
    : implementation_(new FileIdentifierI(dir, item)) {}
FileIdentifier::FileIdentifier(i_dir* dir, const String& name)
    : implementation_(new FileIdentifierI(dir, name)) {}
FileIdentifier::FileIdentifier(rio_dir* dir, file_identifier* id)
    : implementation_(new FileIdentifierRIO(dir, id)) {}
FileIdentifier::FileIdentifier(rio_dir* dir, i_dir::iterator* item)
    : implementation_(new FileIdentifierRIO(dir, item)) {}
FileIdentifier::FileIdentifier(rio_dir* dir, const String& name)
    : implementation_(new FileIdentifierRIO(dir, name)) {}

FileIdentifier::FileIdentifier(const FileIdentifier& other)
    : implementation_(other.implementation_ != nullptr ? other.implementation_->Clone() : nullptr) {
}

FileIdentifier& FileIdentifier::operator=(const FileIdentifier& other) {
    if (this != &other) {
        FileIdentifierI* const copy =
            other.implementation_ != nullptr ? other.implementation_->Clone() : nullptr;
        delete implementation_;
        implementation_ = copy;
    }
    return *this;
}

FileIdentifier::~FileIdentifier() {
    delete implementation_;
}

i_dir* FileIdentifier::GetDir() const {
    return implementation_ != nullptr ? implementation_->GetDir() : nullptr;
}

rio_dir* FileIdentifier::GetRIODir() const {
    return implementation_ != nullptr ? implementation_->GetRIODir() : nullptr;
}

std::unique_ptr<i_dir::iterator> FileIdentifier::GetIterator() {
    return implementation_ != nullptr ? implementation_->GetIterator() : nullptr;
}

String FileIdentifier::GetFileName() const {
    return implementation_ != nullptr ? implementation_->GetFileName() : String();
}

std::unique_ptr<i_file> FileIdentifier::OpenI() const {
    return implementation_ != nullptr ? implementation_->OpenI() : nullptr;
}

std::unique_ptr<o_file> FileIdentifier::OpenO() const {
    return implementation_ != nullptr ? implementation_->OpenO() : nullptr;
}

std::unique_ptr<o_file> FileIdentifier::Create() const {
    return implementation_ != nullptr ? implementation_->Create() : nullptr;
}

// ---- Read-only implementation ---------------------------------------------

FileIdentifierI::Item FileIdentifierI::ItemOf(const file_identifier* id) {
    Item item;
    item.kind = kByIdentifier;
    if (id != nullptr)
        item.id.reset(id->Clone());
    return item;
}

FileIdentifierI::Item FileIdentifierI::ItemOf(i_dir::iterator* iterator) {
    Item item;
    if (iterator == nullptr)
        return item;
    item.id.reset(iterator->GetIdentifier());
    if (item.id) {
        item.kind = kByIdentifier;
    } else {
        const file_char_t* const name = iterator->FileName();
        if (name != nullptr)
            item.name = String(name);
    }
    return item;
}

FileIdentifierI::Item FileIdentifierI::ItemOf(const String& name) {
    Item item;
    item.name = name;
    return item;
}

FileIdentifierI::Item FileIdentifierI::CopyItem() const {
    Item item;
    item.kind = kind_;
    if (id_)
        item.id.reset(id_->Clone());
    item.name = name_;
    return item;
}

FileIdentifierI::FileIdentifierI(std::unique_ptr<i_dir> dir, Item item)
    : kind_(item.kind), dir_(std::move(dir)), id_(std::move(item.id)), name_(item.name) {}

FileIdentifierI::FileIdentifierI(i_dir* dir, const file_identifier* id)
    : FileIdentifierI(CloneOf(dir), ItemOf(id)) {}
FileIdentifierI::FileIdentifierI(i_dir* dir, i_dir::iterator* item)
    : FileIdentifierI(CloneOf(dir), ItemOf(item)) {}
FileIdentifierI::FileIdentifierI(i_dir* dir, const String& name)
    : FileIdentifierI(CloneOf(dir), ItemOf(name)) {}

FileIdentifierI::~FileIdentifierI() = default;

FileIdentifierI* FileIdentifierI::Clone() const {
    return new FileIdentifierI(CloneOf(dir_.get()), CopyItem());
}

std::unique_ptr<i_dir::iterator> FileIdentifierI::GetIterator() {
    if (!dir_)
        return nullptr;
    if (kind_ == kByIdentifier)
        return std::unique_ptr<i_dir::iterator>(id_ ? dir_->GetIterator(id_.get()) : nullptr);
    return std::unique_ptr<i_dir::iterator>(dir_->GetIterator(name_.c_str()));
}

String FileIdentifierI::GetFileName() const {
    if (kind_ == kByName)
        return name_;
    if (!dir_ || !id_)
        return String();
    const std::unique_ptr<i_dir::iterator> item(dir_->GetIterator(id_.get()));
    const file_char_t* const name = item ? item->FileName() : nullptr;
    return name != nullptr ? String(name) : String();
}

std::unique_ptr<i_file> FileIdentifierI::OpenI() const {
    if (!dir_)
        return nullptr;
    if (kind_ == kByIdentifier)
        return std::unique_ptr<i_file>(id_ ? dir_->OpenI(id_.get(), false) : nullptr);
    return std::unique_ptr<i_file>(dir_->OpenI(name_.c_str(), false));
}

// ---- Read-write implementation --------------------------------------------

FileIdentifierRIO::FileIdentifierRIO(std::unique_ptr<rio_dir> dir, Item item)
    : FileIdentifierI(std::unique_ptr<i_dir>(dir.release()), std::move(item)) {}

FileIdentifierRIO::FileIdentifierRIO(rio_dir* dir, const file_identifier* id)
    : FileIdentifierRIO(CloneOf(dir), ItemOf(id)) {}
FileIdentifierRIO::FileIdentifierRIO(rio_dir* dir, i_dir::iterator* item)
    : FileIdentifierRIO(CloneOf(dir), ItemOf(item)) {}
FileIdentifierRIO::FileIdentifierRIO(rio_dir* dir, const String& name)
    : FileIdentifierRIO(CloneOf(dir), ItemOf(name)) {}

// The directory copy was made by Clone(rio_dir*), so it is a rio_dir.
rio_dir* FileIdentifierRIO::GetRIODir() const {
    return static_cast<rio_dir*>(dir_.get());
}

FileIdentifierRIO* FileIdentifierRIO::Clone() const {
    return new FileIdentifierRIO(CloneOf(GetRIODir()), CopyItem());
}

std::unique_ptr<o_file> FileIdentifierRIO::OpenO() const {
    rio_dir* const dir = GetRIODir();
    if (dir == nullptr)
        return nullptr;
    if (kind_ == kByIdentifier)
        return std::unique_ptr<o_file>(id_ ? dir->OpenO(id_.get(), false) : nullptr);
    return std::unique_ptr<o_file>(dir->OpenO(name_.c_str(), false));
}

std::unique_ptr<o_file> FileIdentifierRIO::Create() const {
    rio_dir* const dir = GetRIODir();
    if (dir == nullptr || kind_ != kByName)
        return nullptr;
    return std::unique_ptr<o_file>(dir->Create(name_.c_str(), false, nullptr));
}

}  // namespace Processor
