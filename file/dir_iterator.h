// Iterators: a directory describes its items through them. An iterator stands
// on one item (or on the directory itself) and answers the attribute queries
// that backup and restore need.
//
// Protocol: GetIterator() gives an iterator on the first item, already bad with
// FILE_EOF when the directory is empty. Read the item's attributes, call
// Next(), stop when the iterator is bad: Empty() means the end was reached,
// any other error is a failure. Queries on a bad iterator, or one past its
// end, return the neutral value of their type (null, 0 or kFileValueNotKnown).
// An iterator belongs to one thread at a time.
#pragma once

#include "file/dir.h"
#include "file/file_object.h"
#include "file/file_types.h"

class file_identifier;

class i_dir::iterator : public virtual file_object {
  public:
    virtual void Next() = 0;
    // A new identifier of the current item, owned by the caller.
    virtual file_identifier* GetIdentifier() = 0;
    // The current item's name, valid until the iterator moves.
    virtual const file_char_t* FileName() = 0;
    // Default: null.
    virtual const file_char_t* ShortName();
    // Default: FileName().
    virtual const file_char_t* DisplayName();
    virtual file_off_t Size() = 0;
    // Bytes allocated. Default: Size().
    virtual file_off_t SizeOnDisk();
    virtual file_type FileType() = 0;
    // Default of the four times: 0 (not known).
    virtual file_time_t ModificationTime();
    virtual file_time_t StatusChangeTime();
    virtual file_time_t CreationTime();
    virtual file_time_t AccessTime();
    // Default of these four: kFileValueNotKnown.
    virtual unsigned DOSAttributes();
    // The whole mode, type bits included.
    virtual unsigned UnixPermissions();
    // Default: false.
    virtual bool IsHidden();
    virtual unsigned OwnerID();
    virtual unsigned GroupID();
    // Security identifier. Default: null.
    virtual const void* OwnerSID();
    // Default: 1.
    virtual unsigned HardLinkCount();
    // Default of both: 0.
    virtual unsigned DeviceMajor();
    virtual unsigned DeviceMinor();
    // 0 no, 1 yes, 2 not known without opening the item. Default: 1.
    virtual unsigned HasSubdirectories();
    // The link's target as a directory (new, owned by the caller) and an
    // identifier of the item in it (new, owned by the caller). Default: nulls.
    virtual i_dir::dir_and_ident ResolveLink(bool flag);
    // Default: 0 (not known).
    virtual file_off_t InodeId();
    // The link's contents, valid until the iterator moves. Default: null.
    virtual const file_char_t* SymbolicLinkTarget();
    // A new iterator standing on the current item alone, owned by the caller:
    // it answers as GetIterator(identifier of the item) of the directory
    // would (its own status, its own error), stays on the item when this one
    // moves, and is made without looking the item up by name. Null when this
    // one is bad or has no current item, and by default (then look it up).
    virtual i_dir::iterator* StandAlone();
};
