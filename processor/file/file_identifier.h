// A self-contained handle to one item of a directory, to open, create or
// iterate it later. The item may be named by the directory's identifier, by
// an iterator position (its identifier, or its name when the iterator gives
// none) or by a name. The handle keeps its own copy of the directory and of
// the identifier; the caller keeps its own.
//
// Over a read-only tree (i_dir) the handle opens for reading only: OpenO and
// Create give null without touching the directory. Over a read-write tree
// (rio_dir) it also opens for writing, and creates the item when it is named
// by a name. Failures give null (GetFileName: an empty string) and leave
// their reason in the directory's error (GetDir()->GetError()).
//
// A default-constructed handle names nothing and answers null to everything.
// Copies are independent (each with its own directory copy). A handle is
// used by one thread at a time.
#pragma once

#include <memory>

#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/file.h"
#include "file/identifier.h"
#include "processor/utils/string.h"

namespace Processor {

class FileIdentifierI;

class FileIdentifier {
  public:
    FileIdentifier() noexcept = default;
    FileIdentifier(i_dir* dir, file_identifier* id);
    FileIdentifier(i_dir* dir, i_dir::iterator* item);
    FileIdentifier(i_dir* dir, const String& name);
    FileIdentifier(rio_dir* dir, file_identifier* id);
    FileIdentifier(rio_dir* dir, i_dir::iterator* item);
    FileIdentifier(rio_dir* dir, const String& name);
    FileIdentifier(const FileIdentifier& other);
    FileIdentifier& operator=(const FileIdentifier& other);
    virtual ~FileIdentifier();

    // The handle's own directory copy (still owned by the handle).
    virtual i_dir* GetDir() const;
    // The same as a read-write directory; null over a read-only tree.
    virtual rio_dir* GetRIODir() const;
    // A new iterator standing on the item, or null.
    virtual std::unique_ptr<i_dir::iterator> GetIterator();
    // The item's name; for an item named by identifier, read from the
    // directory (empty when it is gone).
    virtual String GetFileName() const;
    virtual std::unique_ptr<i_file> OpenI() const;
    virtual std::unique_ptr<o_file> OpenO() const;
    // A new file of the item's name; only over a read-write tree and for an
    // item named by a name.
    virtual std::unique_ptr<o_file> Create() const;

  private:
    FileIdentifierI* implementation_ = nullptr;
};

// The read-only implementation.
class FileIdentifierI : public FileIdentifier {
  public:
    enum Kind : int { kByIdentifier = 0, kByName = 1 };

    FileIdentifierI(i_dir* dir, const file_identifier* id);
    FileIdentifierI(i_dir* dir, i_dir::iterator* item);
    FileIdentifierI(i_dir* dir, const String& name);
    ~FileIdentifierI() override;

    i_dir* GetDir() const override { return dir_.get(); }
    rio_dir* GetRIODir() const override { return nullptr; }
    std::unique_ptr<i_dir::iterator> GetIterator() override;
    String GetFileName() const override;
    std::unique_ptr<i_file> OpenI() const override;
    std::unique_ptr<o_file> OpenO() const override { return nullptr; }
    std::unique_ptr<o_file> Create() const override { return nullptr; }

    // A new implementation of the same class with a directory copy of its own.
    virtual FileIdentifierI* Clone() const;

  protected:
    // How the item is named: an identifier (kind 0) or a name (kind 1).
    struct Item {
        Kind kind = kByName;
        std::unique_ptr<file_identifier> id;
        String name;
    };
    static Item ItemOf(const file_identifier* id);
    // The iterator's identifier taken over, or its name when it gives none.
    static Item ItemOf(i_dir::iterator* item);
    static Item ItemOf(const String& name);
    Item CopyItem() const;

    // Takes over dir, already a copy.
    FileIdentifierI(std::unique_ptr<i_dir> dir, Item item);

    Kind kind_;
    std::unique_ptr<i_dir> dir_;
    std::unique_ptr<file_identifier> id_;  // kind 0
    String name_;                          // kind 1
};

// The read-write implementation: its directory copy is a rio_dir.
class FileIdentifierRIO : public FileIdentifierI {
  public:
    FileIdentifierRIO(rio_dir* dir, const file_identifier* id);
    FileIdentifierRIO(rio_dir* dir, i_dir::iterator* item);
    FileIdentifierRIO(rio_dir* dir, const String& name);

    rio_dir* GetRIODir() const override;
    std::unique_ptr<o_file> OpenO() const override;
    std::unique_ptr<o_file> Create() const override;
    FileIdentifierRIO* Clone() const override;

  private:
    FileIdentifierRIO(std::unique_ptr<rio_dir> dir, Item item);
};

}  // namespace Processor
