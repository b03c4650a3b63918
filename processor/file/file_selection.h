// A selection: what a file backup takes. Two ordered lists, the included and
// the excluded items, each item one file or folder of a tree (or a directory
// itself) with optional logon data. File masks are not part of it: they are
// matched beside it (processor/file/file_match.h).
//
// A consumer walks GetIncluded() (then GetExcluded()) while valid(), asks each
// item for Credential (its logon data) and for FileHolder (its full path and
// what else its holder answers), and deletes the iterator; an iterator must
// not outlive its selection. Every query of an item other than Credential
// makes a fresh holder of it, so two queries give two holders.
//
// A selection is immutable once built: order and duplicates are kept as
// given, nothing is merged. Items keep their own copies of every directory
// and identifier; the caller keeps and frees what it passed. Logon data may
// change at any time through the item's Credential.
#pragma once

#include <list>
#include <memory>

#include "file/dir.h"
#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"
#include "processor/utils/iterator.h"
#include "processor/utils/string.h"

class file_identifier;

namespace Processor {

class FileSelection : public virtual Interface {
    PROCESSOR_INTERFACE(FileSelection, IfaceId::FileSelection)

    // One item handed to CreateSelection: the directory that holds it and the
    // item in it (null: the directory itself), both borrowed, and logon data.
    struct Initializer {
        i_dir* dir = nullptr;
        file_identifier* ident = nullptr;
        String user = {};
        String password = {};
    };

    // New iterators over the items, owned by the caller.
    virtual std::unique_ptr<InterfaceIterator> GetIncluded() const = 0;
    virtual std::unique_ptr<InterfaceIterator> GetExcluded() const = 0;
};

// The items carry no logon data.
AutoRef<FileSelection> CreateSelection(const std::list<i_dir::dir_and_ident>& included,
                                       const std::list<i_dir::dir_and_ident>& excluded);
AutoRef<FileSelection> CreateSelection(const std::list<FileSelection::Initializer>& included,
                                       const std::list<FileSelection::Initializer>& excluded);

}  // namespace Processor
