// A read folder that forwards every call to the folder it wraps and wraps the
// folders it opens alike, for tests and fuzz targets that change one answer
// of a real folder: a backup of chosen items that fails, a full path that
// reads the same wherever the folder lies. Iterators and identifiers are the
// inner folder's own; the inner folder's error is the wrapper's.
#pragma once

#include <memory>

#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"

namespace test_support {

class forwarding_dir : public i_dir {
  public:
    // Takes inner (not null) over.
    explicit forwarding_dir(i_dir* inner) : inner_(inner) {}

    i_file* OpenI(const file_char_t* name, bool share) override {
        return Take(inner_->OpenI(name, share));
    }
    i_file* OpenI(iterator* item, bool share) override { return Take(inner_->OpenI(item, share)); }
    i_file* OpenI(const file_identifier* item, bool share) override {
        return Take(inner_->OpenI(item, share));
    }
    i_dir* OpenDir(const file_char_t* name) override { return Opened(inner_->OpenDir(name)); }
    i_dir* OpenDir(iterator* item) override { return Opened(inner_->OpenDir(item)); }
    i_dir* OpenDir(const file_identifier* item) override { return Opened(inner_->OpenDir(item)); }
    i_dir* OpenDirOfFile(const file_char_t*& path) override {
        return Opened(inner_->OpenDirOfFile(path));
    }
    iterator* GetIterator() override { return Take(inner_->GetIterator()); }
    iterator* GetIterator(const file_char_t* name) override {
        return Take(inner_->GetIterator(name));
    }
    iterator* GetIterator(const file_identifier* item) override {
        return Take(inner_->GetIterator(item));
    }
    iterator* GetSelfIterator() override { return Take(inner_->GetSelfIterator()); }
    const file_char_t* FullPath() override { return inner_->FullPath(); }
    dir_compare CompareDir(i_dir* other) override {
        auto* wrapped = dynamic_cast<forwarding_dir*>(other);
        return Take(inner_->CompareDir(wrapped != nullptr ? wrapped->inner_.get() : other));
    }
    int CompareIDs(const file_identifier* a, const file_identifier* b) override {
        return Take(inner_->CompareIDs(a, b));
    }
    bool IsPathSeparator(const file_char_t c) const override { return inner_->IsPathSeparator(c); }
    file_char_t PathSeparator() const override { return inner_->PathSeparator(); }
    bool IsNativePath() const override { return inner_->IsNativePath(); }
    void IOCTL(ioctl_argument& request) override {
        inner_->IOCTL(request);
        Take(0);
    }

  protected:
    // A folder opened through this one, wrapped as this one is.
    virtual forwarding_dir* Wrap(i_dir* dir) = 0;

    i_dir& Inner() const noexcept { return *inner_; }
    // The inner folder's error becomes this folder's; result passes through.
    template <class T>
    T Take(T result) {
        if (inner_->Bad()) {
            SetError(inner_->GetError());
        } else {
            ClearError();
        }
        return result;
    }

  private:
    i_dir* Opened(i_dir* dir) {
        Take(0);
        return dir != nullptr ? Wrap(dir) : nullptr;
    }

    std::unique_ptr<i_dir> inner_;
};

}  // namespace test_support
