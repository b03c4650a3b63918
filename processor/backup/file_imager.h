// The file archive as the operations see it: a reader that lists the points
// in time of an existing archive and restores, verifies or clones them, and a
// builder that writes one new point (the first, full point of a new archive,
// or an incremental or differential point appended to an existing one).
//
// Why adapters: the operations speak in progress commits, user questions and
// point numbers from 1, while the archive layer speaks in activities,
// callbacks and indexes from 0. The reader and the builders translate, and
// they alone keep the rule that makes a run cancellable from another thread:
// an activity is made and stored under the object's lock, run without it, and
// destroyed under it again; Cancel takes the lock and reaches only an
// activity stored at that moment.
//
// Point numbers: 1 is the oldest point, the point count the newest, and 0
// stands for the newest. Point types are DaProcessor::ArchivePit::Type
// (0 full, 1 incremental, 2 differential); a missing point answers -1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/password_protected.h"
#include "file/dir.h"
#include "file/file.h"
#include "processor/backup/archive_types.h"
#include "processor/process/progress.h"
#include "processor/utils/browser.h"
#include "processor/utils/string.h"

namespace Archive {
class EssenceImpl;
}

namespace DaProcessor {

using PitGuid = Common::GuidTemplate<Common::LittleEndian>;

using ::PasswordProtected;

class FileBackupBuilder;

// A password as the archive layer takes it: each byte widened to one unit
// (null text: the empty password).
std::u16string PasswordText(const char* text, unsigned length);

// Restore flags of the reader (the archive layer's restore options).
inline constexpr unsigned kRestoreToOrigin = 0x01;
inline constexpr unsigned kRestoreNoSecurity = 0x02;
inline constexpr unsigned kRestoreTouch = 0x04;
inline constexpr unsigned kRestoreKeepNotOlder = 0x08;
inline constexpr unsigned kRestoreNeverOverwrite = 0x10;

// flags with the overwrite bits of mode: 2 replaces every target, 1 keeps
// targets not older than the stored item, 0 never overwrites; another mode
// leaves flags as they are.
constexpr unsigned WithOverwriteMode(unsigned flags, unsigned mode) {
    switch (mode) {
        case 2:
            return flags & ~(kRestoreKeepNotOlder | kRestoreNeverOverwrite);
        case 1:
            return (flags & ~kRestoreNeverOverwrite) | kRestoreKeepNotOlder;
        case 0:
            return (flags & ~kRestoreKeepNotOlder) | kRestoreNeverOverwrite;
        default:
            return flags;
    }
}

class FileBackupReader : public PasswordProtected {
  public:
    // True when text is the archive's password; it unlocks the archive.
    bool SetPassword(const char* text, unsigned length) override = 0;

    // Restores the current point into destination (not null), limited to
    // what selection names when it is not null. renames collects the busy
    // targets (null refuses them).
    [[nodiscard]] virtual Common::Error Read(rio_dir* destination,
                                             Processor::ProgressCommit* commit,
                                             i_dir* selection, SchedRenameList* renames) = 0;
    // Copies the listed points (indexes from 0, as the archive keeps them)
    // into the target builder's new archive.
    [[nodiscard]] virtual Common::Error Clone(FileBackupBuilder* target,
                                              std::vector<unsigned> points,
                                              Processor::ProgressCommit* commit) = 0;
    // Reads the whole archive back.
    [[nodiscard]] virtual Common::Error Verify(Processor::ProgressCommit* commit) const = 0;
    // Cancels the Read, Verify or Clone running now; from any thread.
    virtual void Cancel() = 0;

    virtual void SetProcessSecurity(bool process) = 0;
    virtual void SetIsOriginalLocation(bool original) = 0;
    virtual void SetTouchRestored(bool touch) = 0;
    // 2 always overwrites, 1 keeps a target not older than the item, 0 never
    // overwrites; any other mode changes nothing.
    virtual void SetOverwriteMode(unsigned mode) = 0;
    virtual unsigned GetRestoreFlags() const = 0;

    // The point that Read and GetDir() use (0 = newest).
    virtual void SetCurrentPit(unsigned number) = 0;
    virtual Processor::String GetDescription(unsigned number) = 0;
    // The point's tree (owned by the caller); null when there is no such point.
    virtual std::unique_ptr<ri_dir> GetDir(unsigned number) = 0;
    virtual std::unique_ptr<ri_dir> GetDir() = 0;
    // 0 while the archive is locked by its password.
    virtual unsigned GetPitCount() const = 0;
    // Milliseconds since 1970 UTC; 0 when there is no such point.
    virtual std::int64_t GetPitTime(unsigned number) const = 0;
    // All zero when there is no such point.
    virtual PitGuid GetPitID(unsigned number) const = 0;
    virtual int GetPitType(unsigned number) const = 0;
    // A new walk over the points, oldest first (owned by the caller).
    virtual std::unique_ptr<Processor::Browser::Iterator> GetPitIterator() const = 0;

    // The number of the newest point with that identifier; 0 when none.
    unsigned FindPitIndex(const PitGuid& id) const;
    // The number of the oldest point made in that second; 0 when none.
    unsigned FindPitId(long time) const;

    // The reader over file: on success it owns the file (moved from file);
    // on failure the archive layer's reason, and file stays with the caller.
    [[nodiscard]] static Common::Error Create(std::unique_ptr<ri_file>& file,
                                             std::unique_ptr<FileBackupReader>* reader);

    // The opened archive, for a builder's Clone.
    virtual ::Archive::EssenceImpl* GetArchive() const = 0;
    // Gives up the file without closing it.
    virtual std::unique_ptr<ri_file> ReleaseStream() = 0;
};

class FileBackupBuilder : public PasswordProtected {
  public:
    // The backup's compression choice.
    enum Compression : unsigned { NONE = 0, NORMAL = 1, HIGH = 2, MAXIMUM = 3 };

    // The title level of a choice: 0, 2, 4, 10; 2 for anything else.
    static unsigned ConvertCompressionLevel(unsigned choice);

    // The new point's password (and the existing archive's when appending:
    // then true only when it matches).
    bool SetPassword(const char* text, unsigned length) override = 0;
    // Writes the point from source (a selection tree). Once.
    [[nodiscard]] virtual Common::Error Write(i_dir* source, Processor::ProgressCommit* commit) = 0;
    virtual void SetCompressionLevel(unsigned choice) = 0;
    virtual void SetDescription(const Processor::String& text) = 0;
    virtual void SetProcessSecurity(bool process) = 0;
    virtual void SetIgnoreEncryption(bool ignore) = 0;
    // Flushes the archive file; its error.
    [[nodiscard]] virtual Common::Error Close() = 0;
    // Cancels the Write or Clone running now; from any thread.
    virtual void Cancel() = 0;
    // Writes the listed points of another opened archive (not owned) into
    // this builder's file.
    [[nodiscard]] virtual Common::Error Clone(::Archive::EssenceImpl* source,
                                              std::vector<unsigned> points,
                                              Processor::ProgressCommit* commit) = 0;

    // What the archive layer is handed (for the operations that report them).
    virtual unsigned GetCompressionLevel() const = 0;
    virtual unsigned GetBackupFlags() const = 0;
};

// Backup flags of the builders.
inline constexpr unsigned kBackupNoSecurity = 0x1;
inline constexpr unsigned kBackupIgnoreEncryption = 0x2;

// The file a builder writes: the writer of a new archive, or the appender
// that continues an existing one (read and written through one file).
struct ArchiveOutput {
    std::unique_ptr<o_file> created;
    std::unique_ptr<rio_file> appended;

    o_file* Writer() const {
        return appended != nullptr ? static_cast<o_file*>(appended.get()) : created.get();
    }
    bool Empty() const { return created == nullptr && appended == nullptr; }
};

// The reader of a location's file, or null when the file holds no readable
// archive (the reason is logged; the file then stays with the caller).
std::unique_ptr<FileBackupReader> CreateFileBackupReader(std::unique_ptr<ri_file>& file);

// The builder of a point of type (0 full, 1 incremental, 2 differential)
// over output, which it takes over on success. A full point's builder takes a
// new archive's writer and touches nothing before Write. An appended point's
// builder takes an appender and opens the archive at once: on failure null
// with the reason in error, and output stays with the caller. The wrong kind
// of output for the type gives FILE_UNSUPPORTED.
std::unique_ptr<FileBackupBuilder> CreateFileBackupBuilder(ArchiveOutput& output, unsigned type,
                                                           Common::Error& error);

}  // namespace DaProcessor
