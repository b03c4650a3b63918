// Starting a new point in time: the first one of a new archive (Create), or
// one more behind the points an archive holds (Append).
//
// Both prepare what the backup writes and nothing else: a header whose title
// names the new point (number, increment type, where it begins, password
// check value, compression level), whose tree is empty for the first point
// and a deep copy of the base point's tree for an increment (the merge brings
// it up to date), and, for an increment, the descriptions of every earlier
// point; the offset where the data area starts; and the deflate level. The
// backup then writes the data area, the header and the tail there.
//
// Why the level is translated here: titles store the level the caller chose
// (the operations pass 0, 2, 4 or 10), while every writer takes a deflate
// level; the deflate level is one less, 0 staying 0, so no writer ever sees a
// title level.
//
// An increment is compared with the newest point (INCREMENTAL) or with the
// first one (DIFFERENTIAL), and is appended only to archives of 3.0 and later.
// Its data starts behind the filler the volume writer may put in first (the
// WPAD request); the new point's PitOffset is the size before the filler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/format/title.h"
#include "archive/open/essence.h"
#include "archive/points/header_manager.h"
#include "common/error.h"
#include "file/file.h"

namespace Archive {

struct CreateStruct {
    std::u16string password;     // only its check value is stored
    CompressionLevel level = 0;  // stored in the title
};

// The deflate level of a title level: level - 1, 0 for 0, at most 9.
unsigned DeflateLevel(CompressionLevel level);

// What a backup into a new point in time needs.
struct BackupPlan {
    o_file* output = nullptr;  // not owned
    std::unique_ptr<Header::Manager> header;
    std::int64_t start = 0;  // archive offset where the data area begins
    unsigned deflateLevel = 0;
};

class CreatorImpl {
  public:
    // file (not owned) outlives the creator; error receives the file's
    // pending error.
    CreatorImpl(o_file& file, const CreateStruct& create, Common::Error& error);

    void SetDescription(const std::u16string& text) { description_ = text; }
    // The archive's first point: FULL, number 0, from offset 0.
    BackupPlan PrepareBackup() const;

  private:
    o_file& output_;
    CreateStruct create_;
    std::u16string description_;
};

class ArchiverImpl {
  public:
    // type is not FULL. error receives the outcome: the opened archive's
    // error, or ERROR_IMPOSSIBLE for an archive older than 3.0.
    ArchiverImpl(rio_file& file, const CreateStruct& create, IncrementType type,
                 Common::Error& error);

    bool IsValid() const noexcept { return essence_.IsValid(); }
    EssenceImpl& GetEssence() noexcept { return essence_; }
    // As EssenceImpl::SetPassword; a matching password is also the new
    // point's password.
    bool SetPassword(const std::u16string& password);
    void SetDescription(const std::u16string& text) { description_ = text; }
    // The next point: FILE_ACCESS_DENIED while locked, ERROR_PIT_NOT_FOUND
    // when the base point is missing, or why a header cannot be read. Seeks
    // the output to the archive's end and asks it for filler. The base
    // point's tree read from the archive moves into the plan's header (no
    // copy of a large tree): items of it taken through GetEssence before
    // this call must not be used after it; the base point reads its tree
    // again when asked.
    [[nodiscard]] Common::Error PrepareBackup(BackupPlan& plan);

  private:
    EssenceImpl essence_;
    IncrementType incr_type_;
    CreateStruct create_;
    rio_file& output_;
    std::u16string description_;
};

// The creator of a new archive over file (not null). Always handed out; the
// error (when given) carries the output's error at this moment.
std::unique_ptr<CreatorImpl> Create(o_file* file, const CreateStruct& create, Common::Error* error);
// The archive over file (not null) readied for one more point of type (not
// FULL), or null with the reason in error (when given).
std::unique_ptr<ArchiverImpl> Append(rio_file* file, const CreateStruct& create, IncrementType type,
                                     Common::Error* error);

}  // namespace Archive
