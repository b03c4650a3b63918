/*
 * Presents a readable directory tree through the read-write directory interface. Reads go to the
 * inner directory, and Took then carries that directory's error state over to the view;
 * directories opened on the way are wrapped again by Wrap, so the refusals hold at every depth.
 * Changes and opens for writing end in RefuseChange or Refused without touching the inner
 * directory. Reads and refusals share the view's one error state, so a caller has to look at it
 * before the next call replaces it.
 */
#include "resizer/kit/read_only_view.h"

#include <new>

#include "common/line_tag.h"
#include "file/dir_iterator.h"

namespace resizer::kit {

namespace {

class ReadOnlyDir final : public rio_dir {
  public:
    explicit ReadOnlyDir(std::unique_ptr<ri_dir> inner) : inner_(std::move(inner)) {}

    ri_dir* Inner() const noexcept { return inner_.get(); }

    ri_file* OpenI(const file_char_t* name, bool share) override {
        return Took(inner_->OpenI(name, share));
    }
    // The iterator was handed out by the inner directory without a wrapper, so it goes back as it
    // is. The opened file needs no wrapper either, since ri_file is already the reading interface.
    ri_file* OpenI(iterator* item, bool share) override { return Took(inner_->OpenI(item, share)); }
    ri_file* OpenI(const file_identifier* item, bool share) override {
        return Took(inner_->OpenI(item, share));
    }
    rio_dir* OpenDir(const file_char_t* name) override { return Wrap(inner_->OpenDir(name)); }
    rio_dir* OpenDir(iterator* item) override { return Wrap(inner_->OpenDir(item)); }
    rio_dir* OpenDir(const file_identifier* item) override { return Wrap(inner_->OpenDir(item)); }
    // path is a reference to the caller's pointer, so whatever the inner call does to that pointer
    // reaches the caller.
    rio_dir* OpenDirOfFile(const file_char_t*& path) override {
        return Wrap(inner_->OpenDirOfFile(path));
    }
    // Answered here without asking the inner directory, and with an error of its own: the request
    // is unsupported, not a refused change.
    rio_dir* OpenSpecialDir(file_type) override {
        SetError(UnsupportedRequest());
        return nullptr;
    }
    iterator* GetIterator() override { return Took(inner_->GetIterator()); }
    iterator* GetIterator(const file_char_t* name) override {
        return Took(inner_->GetIterator(name));
    }
    iterator* GetIterator(const file_identifier* item) override {
        return Took(inner_->GetIterator(item));
    }
    iterator* GetSelfIterator() override { return Took(inner_->GetSelfIterator()); }
    const file_char_t* FullPath() override { return inner_->FullPath(); }
    dir_compare CompareDir(i_dir* other) override {
        // When the other side is a view as well, its inner directory is compared, so the inner
        // tree meets a directory of its own kind and not the wrapper. Anything else is passed on
        // unchanged.
        auto* view = dynamic_cast<ReadOnlyDir*>(other);
        return inner_->CompareDir(view != nullptr ? view->Inner() : other);
    }
    int CompareIDs(const file_identifier* a, const file_identifier* b) override {
        return inner_->CompareIDs(a, b);
    }
    file_type DriveType() override { return inner_->DriveType(); }
    void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) override {
        inner_->GetDriveSize(total, free, available);
        // There is no result to hand on; the call is made just to bring the inner directory's
        // error state over to the view.
        Took(true);
    }
    void GetVolumeLabel(file_char_t* buffer, unsigned capacity) override {
        inner_->GetVolumeLabel(buffer, capacity);
        Took(true);
    }
    bool IsPathSeparator(const file_char_t c) const override { return inner_->IsPathSeparator(c); }
    file_char_t PathSeparator() const override { return inner_->PathSeparator(); }
    bool IsNativePath() const override { return inner_->IsNativePath(); }

    // Every change is refused here, before the inner tree sees it.
    ro_file* OpenO(const file_char_t*, bool) override { return Refused<ro_file>(); }
    ro_file* OpenO(iterator*, bool) override { return Refused<ro_file>(); }
    ro_file* OpenO(const file_identifier*, bool) override { return Refused<ro_file>(); }
    // Refused although it covers reading too, because the rio_file it returns could also write. A
    // caller that just reads has to use OpenI.
    rio_file* OpenIO(const file_char_t*, bool) override { return Refused<rio_file>(); }
    rio_file* OpenIO(iterator*, bool) override { return Refused<rio_file>(); }
    rio_file* OpenIO(const file_identifier*, bool) override { return Refused<rio_file>(); }
    rio_file* Create(const file_char_t*, bool, const file_access_internals*) override {
        return Refused<rio_file>();
    }
    void Remove(const file_char_t*) override { RefuseChange(); }
    void Rename(const file_char_t*, const file_char_t*) override { RefuseChange(); }
    void RenameNoReplace(const file_char_t*, const file_char_t*) override { RefuseChange(); }
    void RenameExchange(const file_char_t*, const file_char_t*) override { RefuseChange(); }
    void CreateHardLink(const file_char_t*, const file_char_t*) override { RefuseChange(); }
    void CreateSymLink(const file_char_t*, const file_char_t*, file_type,
                       const file_access_internals*) override {
        RefuseChange();
    }
    void CreateDir(const file_char_t*, const file_access_internals*) override { RefuseChange(); }
    void RemoveDir(const file_char_t*) override { RefuseChange(); }
    void SetAccessRights(const file_char_t*, const file_access_internals*) override {
        RefuseChange();
    }
    void SetDOSAttributes(const file_char_t*, unsigned) override { RefuseChange(); }
    void SetUnixPermissions(const file_char_t*, unsigned) override { RefuseChange(); }
    void SetUnixOwner(const file_char_t*, unsigned, unsigned) override { RefuseChange(); }
    void CreateDeviceNode(const file_char_t*, file_type, unsigned, unsigned, unsigned) override {
        RefuseChange();
    }
    o_file* CreateO(const file_char_t*, bool, const file_access_internals*) override {
        return Refused<o_file>();
    }
    o_dir* OpenDirO(const file_char_t*) override { return Refused<o_dir>(); }
    o_dir* OpenDirOfFileO(const file_char_t*&) override { return Refused<o_dir>(); }

  private:
    // The inner directory's outcome of the call that made `made`.
    template <typename T>
    T Took(T made) {
        // The argument is evaluated before this body runs, so the inner call has finished by the
        // time its state is asked for.
        if (inner_->Bad()) {
            SetError(inner_->GetError());
        } else {
            // Without this, an earlier refusal or failure would still show after a read that
            // worked.
            ClearError();
        }
        return made;
    }
    rio_dir* Wrap(ri_dir* opened) {
        // Took comes first so that a null result leaves with the inner directory's error already
        // set. From here the opened directory has an owner, which frees it if no view can be made.
        std::unique_ptr<ri_dir> owned(Took(opened));
        if (owned == nullptr) {
            return nullptr;
        }
        auto* view = new (std::nothrow) ReadOnlyDir(std::move(owned));
        if (view == nullptr) {
            // The inner open succeeded and Took cleared the error, so the failure has to be set
            // here or the caller would get null with no reason.
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return view;
    }
    void RefuseChange() { SetError(LINE_TAG, FILE_READONLY); }
    template <typename T>
    T* Refused() {
        RefuseChange();
        return nullptr;
    }

    // Const, so one view keeps one directory from construction to destruction, and the pointer
    // from Inner is good for as long as the view lives.
    const std::unique_ptr<ri_dir> inner_;
};

}  // namespace

rio_dir* ReadOnlyView(ri_dir* dir) {
    // Ownership is taken before anything can fail: if the allocation below yields null, the
    // constructor does not run and owned destroys dir on return. The caller must not use or free
    // dir after the call, whatever comes back.
    std::unique_ptr<ri_dir> owned(dir);
    if (owned == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) ReadOnlyDir(std::move(owned));
}

}  // namespace resizer::kit
