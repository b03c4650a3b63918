// The state of one RestoreFile: what has been created, the open target file and
// the first error. It creates the item at most once, turns a second chunk that
// asks for another kind of item into FILE_CORRUPTED, and removes a half-made
// item (not a folder) when the restore fails.
//
// Every operation returns true on success and records its failure in Error();
// once an error is held, creations and setters do nothing.
#pragma once

#include <memory>

#include "file/dir.h"
#include "file/file.h"
#include "file/file_error.h"
#include "file/file_types.h"

class EasyFileRestorer {
  public:
    // Modes of items while they are being restored; the stored mode comes last.
    static constexpr unsigned kFileCreateMode = 0600;
    static constexpr unsigned kDirCreateMode = 0700;
    static constexpr unsigned kNodeCreateMode = 0600;

    // Neither is owned; both outlive the restorer. The directory's read view
    // (every writable tree is a rio_dir) is used to look at existing items.
    // exclusive: the name must be free; nothing existing is looked at or
    // taken over, and a taken name is FILE_ALREADY_EXIST (restore_file_params).
    EasyFileRestorer(ro_dir* dir, const file_char_t* name, bool exclusive = false) noexcept;
    EasyFileRestorer(const EasyFileRestorer&) = delete;
    EasyFileRestorer& operator=(const EasyFileRestorer&) = delete;
    // Closes the target file; with an error held, removes what was created
    // unless it is a folder.
    ~EasyFileRestorer();

    // True when nothing is created yet or kind is the created kind; otherwise
    // the error becomes FILE_CORRUPTED.
    bool MayCreate(file_type kind);
    bool IsCreated() const noexcept { return created_ != -1; }
    bool IsTarget() const noexcept { return target_ != nullptr; }
    // Takes the directory's error; 0 and tolerated count as success (the error
    // is reset). The second form records kind as created on success (-1: not).
    bool ProceedError(unsigned tolerated);
    bool ProceedError(int kind, unsigned tolerated);

    // An existing folder counts as created; an existing item of another kind is
    // FILE_ALREADY_EXIST.
    bool CreateDirectory();
    // A new, empty regular file, open as the target. An existing item that is
    // not a regular file is FILE_ALREADY_EXIST.
    bool CreateFile();
    // True when anything is created already; otherwise CreateFile.
    bool CreateFileIfNot();
    bool CreateSymLink(const file_char_t* target, file_type kind,
                       const file_access_internals* access);
    // The node is made with kNodeCreateMode; mode is applied at the end.
    bool CreateDeviceNode(file_type kind, unsigned major, unsigned minor);

    // Unsupported operations (FILE_UNSUPPORTED) are no failure. Owner and
    // mode go through the open target file when there is one (no name is
    // resolved again), else, or when it does not answer, through the directory.
    bool SetDOSAttributes(unsigned attributes);
    bool SetUnixPermissions(unsigned mode);
    bool SetUnixOwner(unsigned owner, unsigned group);
    bool SetUnixFlags(unsigned flags);
    // Times that are 0 keep the item's current value. Through the open target
    // file (its error taken as it is, FILE_UNSUPPORTED included) or else through
    // the directory (FILE_UNSUPPORTED tolerated).
    bool SetTimes(file_time_t modification, file_time_t creation, file_time_t access);

    // The open target file, and the same file when it can seek (else null).
    o_file* Target() const noexcept { return target_.get(); }
    // The open target file handed over (null when there is none); the
    // restorer no longer touches it.
    std::unique_ptr<o_file> ReleaseTarget() noexcept {
        seekable_ = nullptr;
        return std::move(target_);
    }
    ro_file* SeekableTarget() const noexcept { return seekable_; }

    const file_error& Error() const noexcept { return error_; }
    bool Failed() const noexcept { return error_.Code() != 0; }
    // Records a failure found outside the restorer's own operations.
    void Fail(const file_error& error) { error_ = error; }

  private:
    // Sends request to the open target file; false when there is none or it
    // does not answer (the directory is asked then), else true with the
    // file's outcome as the error.
    bool OnTarget(ioctl_argument& request);
    // The type of the existing item called name_ (not following a link); -1
    // when there is none or it cannot be seen. Leaves the directory's error clear.
    int ExistingType();
    // The item's current times for those of the two that are 0; false when
    // they cannot be read.
    bool CurrentTimes(file_time_t& modification, file_time_t& access);

    int created_ = -1;
    bool exclusive_;
    ro_dir* dir_;
    const file_char_t* name_;
    i_dir* view_;
    std::unique_ptr<o_file> target_;
    ro_file* seekable_ = nullptr;
    file_error error_;
};
