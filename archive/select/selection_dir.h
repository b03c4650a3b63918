// A selection tree (archive/select/sel_node.h) seen as a read-only directory of the
// file layer, so that the backup walks it like any tree: selection_dir shows
// one directory node, s_iterator lists its children, self_s_iterator stands
// on one node, s_identifier names one node.
//
// Answers come from the nodes, and so from the real directories behind them:
// after every operation that asks the shown node, the directory's sticky
// error is the node's GetError (success included). Three requests are answered
// here: 'ARID' (the archiver id of the shown directory) and 'BKUP' (the node
// backs itself up from its real place, so that the file layer's generic
// backup never runs on the selection itself); 'CBKP' is answered for a file
// node, which then stops borrowing from its listing, as its real tree answers.
//
// Iterators, identifiers and directories handed to a selection_dir must be
// ones a selection directory gave out; any other is refused with
// FILE_UNSUPPORTED. Everything handed out keeps its node alive, so it may
// outlive the selection_dir that made it.
//
// A clone (OpenDir of ".") shows the same node, so it belongs to the thread
// of its original; CopyForThread (through CloneForThread, archive/select/sel_dir.h)
// gives one over a copy of the tree for a walk on another thread.
#pragma once

#include <memory>

#include "archive/select/sel_iterators.h"
#include "archive/select/sel_node.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"

struct concurrent_backup_ioctl;

namespace Archive {

class s_identifier final : public file_identifier {
  public:
    explicit s_identifier(ObjRef<SelNode> node) noexcept : node_(std::move(node)) {}

    s_identifier* Clone() const override;
    const ObjRef<SelNode>& Node() const noexcept { return node_; }

  private:
    ObjRef<SelNode> node_;
};

class s_iterator : public i_dir::iterator {
  public:
    // Takes the listing over; an empty listing is at its end at once.
    explicit s_iterator(std::unique_ptr<SelNodeIterator> nodes);

    // Does nothing while the iterator is bad. At the end the error is
    // FILE_EOF, or the listing's failure when the real directory failed.
    void Next() override;
    file_identifier* GetIdentifier() override;
    const file_char_t* FileName() override;
    const file_char_t* ShortName() override;
    const file_char_t* DisplayName() override;
    file_off_t Size() override;
    file_off_t SizeOnDisk() override;
    file_type FileType() override;
    file_time_t ModificationTime() override;
    file_time_t StatusChangeTime() override;
    file_time_t CreationTime() override;
    file_time_t AccessTime() override;
    unsigned DOSAttributes() override;
    unsigned UnixPermissions() override;
    bool IsHidden() override;
    unsigned OwnerID() override;
    unsigned GroupID() override;
    const void* OwnerSID() override;
    unsigned HardLinkCount() override;
    unsigned DeviceMajor() override;
    unsigned DeviceMinor() override;
    file_off_t InodeId() override;
    const file_char_t* SymbolicLinkTarget() override;
    // The current node's request (to its origin iterator).
    void IOCTL(ioctl_argument& request) override;

    // The current node; empty when there is none.
    virtual ObjRef<SelNode> Origin();

  protected:
    s_iterator() noexcept = default;

  private:
    // The current node's answer; the iterator's error becomes the node's.
    template <class Value, class Call>
    Value Ask(Value neutral, Call call);

    std::unique_ptr<SelNodeIterator> nodes_;
};

// Stands on one node; Next leaves it there.
class self_s_iterator final : public s_iterator {
  public:
    explicit self_s_iterator(ObjRef<SelNode> node) noexcept : node_(std::move(node)) {}

    void Next() override {}
    ObjRef<SelNode> Origin() override { return node_; }

  private:
    ObjRef<SelNode> node_;
};

class selection_dir final : public i_dir {
  public:
    explicit selection_dir(ObjRef<SelectedDir> node) noexcept : node_(std::move(node)) {}

    // Always null: entries are opened by iterator or identifier.
    i_file* OpenI(const file_char_t* name, bool share) override;
    i_file* OpenI(iterator* item, bool share) override;
    i_file* OpenI(const file_identifier* item, bool share) override;
    // "." the same node; another name is looked for in the listing.
    i_dir* OpenDir(const file_char_t* name) override;
    // A new selection_dir over a copy of the shown node and everything below
    // it (SelNode::Copy), for a walk on another thread; null with the reason
    // here when a directory cannot be cloned.
    selection_dir* CopyForThread();
    i_dir* OpenDir(iterator* item) override;
    i_dir* OpenDir(const file_identifier* item) override;
    // Always null.
    i_dir* OpenDirOfFile(const file_char_t*& path) override;
    iterator* GetIterator() override;
    // The real entry of that name, whatever the selection takes.
    iterator* GetIterator(const file_char_t* name) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    const file_char_t* FullPath() override;
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;
    void IOCTL(ioctl_argument& request) override;

    const ObjRef<SelectedDir>& Node() const noexcept { return node_; }

  private:
    // The directory's error becomes the shown node's, success included.
    void TakeNodeError();
    // The node behind an iterator or identifier of a selection, or empty with
    // FILE_UNSUPPORTED for a foreign one (and empty, error untouched, for an
    // iterator without a current node).
    bool OwnNode(iterator* item, ObjRef<SelNode>& node);
    bool OwnNode(const file_identifier* item, ObjRef<SelNode>& node);
    i_file* OpenNode(const ObjRef<SelNode>& node, bool share);
    void AnswerConcurrentBackup(concurrent_backup_ioctl& request);

    ObjRef<SelectedDir> node_;
};

}  // namespace Archive
