/*
 * Builds the drive-letter root and sends each path under it to the handler of its letter. GetRoot
 * makes one container with an entry for every filled slot. An entry strips its "D:" and looks its
 * handler up in the manager's table at each call, so clearing the table also cuts off entries
 * already built.
 */
#include "processor/diskadm/mount_manager.h"

#include <new>
#include <string>

#include "common/line_tag.h"
#include "file/file_error.h"
#include "file/unix/container_dir.h"

// The container of the letters; special folders are the manager's.
class MountManager::Drives final : public ContainerDirManager {
  public:
    explicit Drives(MountManager* manager)
        : ContainerDirManager(FILE_TYPE_MACHINE_ROOT, u"", nullptr), manager_(manager) {}

    rio_dir* OpenSpecialDir(file_type type) override {
        rio_dir* dir = manager_->OpenSpecialDir(type);
        if (dir == nullptr)
            SetError(LINE_TAG, FILE_UNSUPPORTED);
        else
            ClearError();
        return dir;
    }

  private:
    MountManager* const manager_;
};

// One letter, "D:", claiming "D:" and "D:/...".
class MountManager::LetterEntry final : public EntryPoint {
  public:
    LetterEntry(Drives* owner, const MountManager* manager, char letter)
        : EntryPoint(owner, Registered(letter).c_str()),
          manager_(manager),
          letter_(letter),
          name_{static_cast<char16_t>(letter), u':'} {}

    // Expects a path that IsYour accepted, since the two characters of the name are skipped
    // unread. "D:/docs/a" opens "docs/a", and "D:" or "D:/" opens the drive's root as an empty
    // path.
    rio_dir* GetDir(const file_char_t* path) override {
        path += name_.size();
        while (*path == u'/')
            ++path;
        return Open(path);
    }
    rio_dir* GetDir() override { return Open(u""); }
    const file_char_t* GetName() const override { return name_.c_str(); }
    file_type GetType() const override {
        const DriveHandler* handler = manager_->GetHandler(letter_);
        return handler != nullptr ? handler->DriveType() : FILE_TYPE_FIXED;
    }
    // "D:" itself or below it, not "D:x".
    bool IsYour(const file_char_t* path) override {
        // The tests run left to right, so a shorter path fails at its terminator before anything
        // past it is read.
        return path[0] == name_[0] && path[1] == u':' && (path[2] == 0 || path[2] == u'/');
    }

  private:
    static std::string Registered(char letter) { return std::string{letter, ':'}; }

    rio_dir* Open(const file_char_t* path) {
        DriveHandler* handler = manager_->GetHandler(letter_);
        rio_dir* dir = handler != nullptr ? handler->OpenDir(path) : nullptr;
        if (dir == nullptr)
            SetError(LINE_TAG, FILE_OPEN_ERROR);
        else
            ClearError();
        return dir;
    }

    const MountManager* const manager_;
    const char letter_;
    const std::u16string name_;
};

MountManager::MountManager() = default;

MountManager::~MountManager() {
    // The directories first: they refer to the container.
    root_.reset();
    drives_.reset();
}

rio_dir* MountManager::GetRoot() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (root_ == nullptr) {
        drives_ = std::make_unique<Drives>(this);
        for (int i = 0; i < kLetters; ++i) {
            if (handlers_[i] != nullptr)
                new LetterEntry(drives_.get(), this, static_cast<char>('A' + i));
        }
        // If this allocation fails, root_ stays null and the next call starts over with a new
        // container.
        root_.reset(new (std::nothrow) ContainerDir(drives_.get()));
    }
    return root_.get();
}

void MountManager::Shutdown() {
    // The tree lock keeps a handler from being deleted while a directory of the tree is calling
    // it.
    const Common::Locker<Mutex> tree(MachineTreeLock());
    for (std::unique_ptr<DriveHandler>& handler : handlers_)
        handler.reset();
}

rio_dir* MountManager::OpenSpecialDir(file_type type) {
    // GetRoot is called for its effect on drives_, which is null until the root has been built.
    if (type != FILE_TYPE_MACHINE_ROOT || GetRoot() == nullptr)
        return nullptr;
    return new (std::nothrow) ContainerDir(drives_.get());
}

MountManager::DriveHandler* MountManager::GetHandler(char letter) const {
    return GoodLetter(letter) ? handlers_[letter - 'A'].get() : nullptr;
}

void MountManager::SetHandler(char letter, std::unique_ptr<DriveHandler> handler) {
    // A refused handler, for a bad letter or a filled slot, is deleted with the parameter.
    if (GoodLetter(letter) && handlers_[letter - 'A'] == nullptr)
        handlers_[letter - 'A'] = std::move(handler);
}
