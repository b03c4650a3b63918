/*
 * Answers the queries an iterator's tree does not override, with a neutral value or by falling
 * back on a related query. No error is recorded here, so a missing attribute does not end the
 * walk.
 */
#include "file/dir_iterator.h"

const file_char_t* i_dir::iterator::ShortName() {
    return nullptr;
}

const file_char_t* i_dir::iterator::DisplayName() {
    return FileName();
}

file_off_t i_dir::iterator::SizeOnDisk() {
    // Virtual call: a tree that supplies only Size reports that same figure here.
    return Size();
}

file_time_t i_dir::iterator::ModificationTime() {
    return 0;
}

file_time_t i_dir::iterator::StatusChangeTime() {
    return 0;
}

file_time_t i_dir::iterator::CreationTime() {
    return 0;
}

file_time_t i_dir::iterator::AccessTime() {
    return 0;
}

unsigned i_dir::iterator::DOSAttributes() {
    // Not 0, which would be a valid value meaning that no attribute is set.
    return kFileValueNotKnown;
}

unsigned i_dir::iterator::UnixPermissions() {
    return kFileValueNotKnown;
}

bool i_dir::iterator::IsHidden() {
    return false;
}

unsigned i_dir::iterator::OwnerID() {
    return kFileValueNotKnown;
}

unsigned i_dir::iterator::GroupID() {
    return kFileValueNotKnown;
}

const void* i_dir::iterator::OwnerSID() {
    return nullptr;
}

unsigned i_dir::iterator::HardLinkCount() {
    return 1;
}

unsigned i_dir::iterator::DeviceMajor() {
    return 0;
}

unsigned i_dir::iterator::DeviceMinor() {
    return 0;
}

unsigned i_dir::iterator::HasSubdirectories() {
    return 1;
}

i_dir::dir_and_ident i_dir::iterator::ResolveLink(bool) {
    return {};
}

file_off_t i_dir::iterator::InodeId() {
    return 0;
}

const file_char_t* i_dir::iterator::SymbolicLinkTarget() {
    return nullptr;
}

i_dir::iterator* i_dir::iterator::StandAlone() {
    // Leaves the error untouched, so null here tells the caller to look the item up, not that the
    // iterator failed.
    return nullptr;
}
