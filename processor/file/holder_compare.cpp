/*
 * Relates two holders by their place in the directory tree and puts holders in a sorted order. The
 * tree comparison works on identifiers and directories: an identifier marks a file, none marks a
 * folder, and the pairing decides which directories are compared. Equality is built on that
 * relation, while the ordering looks at interfaces and names alone, so the two can disagree: two
 * files of the same display name in unrelated folders are unequal, yet neither sorts before the
 * other.
 */
#include "processor/file/holder_compare.h"

#include <unicode/uchar.h>

namespace Processor {

namespace {

int FromDirCompare(dir_compare result, int same, int inside) {
    switch (result) {
        case DIR_COMPARE_SAME:
            return same;
        case DIR_COMPARE_INSIDE:
            return inside;
        default:
            return kTreeUnrelated;
    }
}

bool IsFile(const FileHolder* holder) {
    return interface_cast<FileRead>(holder) || interface_cast<FileWrite>(holder);
}

bool IsDeviceFolder(const FileHolder* holder) {
    const AutoRef<FolderRead> folder = interface_cast<FolderRead>(holder);
    return folder && folder->IsDevice();
}

// Case folding makes names that differ in case alone equal, so neither is less than the other.
bool CaseLess(const String& a, const String& b) {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
}

}  // namespace

int TreeCompareFileHolders(const Interface* a, const Interface* b) {
    const AutoRef<FileHolderImplIBase> left = interface_cast<FileHolderImplIBase>(a);
    const AutoRef<FileHolderImplIBase> right = interface_cast<FileHolderImplIBase>(b);
    if (!left || !right)
        return kTreeUnrelated;
    const file_identifier* leftId = left->GetIdentifier();
    const file_identifier* rightId = right->GetIdentifier();
    // A holder keeps its directories for life; one that lacks them (which the
    // factories never hand out) is related to nothing.
    if (leftId == nullptr && rightId == nullptr) {
        i_dir* const leftDir = left->GetDir();
        i_dir* const rightDir = right->GetDir();
        if (leftDir == nullptr || rightDir == nullptr)
            return kTreeUnrelated;
        return FromDirCompare(leftDir->CompareDir(rightDir), kTreeSame, kTreeInside);
    }
    if (leftId != nullptr && rightId != nullptr) {
        i_dir* const leftOwner = left->GetOwnerDir();
        i_dir* const rightOwner = right->GetOwnerDir();
        if (leftOwner == nullptr || rightOwner == nullptr)
            return kTreeUnrelated;
        switch (leftOwner->CompareDir(rightOwner)) {
            case DIR_COMPARE_SAME:
                return leftOwner->CompareIDs(leftId, rightId) == 0 ? kTreeSame : kTreeUnrelated;
            case DIR_COMPARE_INSIDE:
                return kTreeInside;
            default:
                return kTreeUnrelated;
        }
    }
    if (leftId == nullptr) {
        // A folder and a file: the file lies in the folder or below it.
        i_dir* const leftDir = left->GetDir();
        i_dir* const rightOwner = right->GetOwnerDir();
        if (leftDir == nullptr || rightOwner == nullptr)
            return kTreeUnrelated;
        // Same and inside both count as inside here. With a folder /a and a file /a/x, the file's
        // owner is /a, so CompareDir says same, yet the file lies in the folder and is not equal
        // to it.
        return FromDirCompare(leftDir->CompareDir(rightOwner), kTreeInside, kTreeInside);
    }
    return kTreeUnrelated;  // nothing lies inside a file
}

bool LessThanCompareFileHolders(const FileHolder* a, const FileHolder* b) {
    const bool aFile = IsFile(a);
    const bool bFile = IsFile(b);
    // Folders come before files: a folder a and a file b give true, and the two swapped give
    // false, as a strict order needs.
    if (aFile != bFile)
        return bFile;
    if (aFile)
        return CaseLess(a->GetDisplayName(), b->GetDisplayName());
    const bool aDevice = IsDeviceFolder(a);
    const bool bDevice = IsDeviceFolder(b);
    if (aDevice != bDevice)
        return aDevice;
    if (aDevice)
        return CaseLess(a->GetName(), b->GetName());
    return CaseLess(a->GetDisplayName(), b->GetDisplayName());
}

// A holder that does not give FileHolderImplIBase is unrelated to everything, so it does not equal
// even itself.
bool EqualCompareFileHolders(const FileHolder* a, const FileHolder* b) {
    return TreeCompareFileHolders(a, b) == kTreeSame;
}

}  // namespace Processor
