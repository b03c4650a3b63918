// The disk kit's drive-letter root: one browsable directory whose items are
// drive letters 'A' to 'Z', each served by a drive handler that opens the
// directories of its drive. The root is a container of the machine tree
// (file/unix/container_dir.h) of type FILE_TYPE_MACHINE_ROOT; a letter is
// listed as "D:" with its handler's drive type, and the paths "D:" and
// "D:/..." open through the handler of 'D'.
//
// The table of handlers is filled before the root is first asked for; the
// root lists the letters whose handler was set then. Shutdown deletes every
// handler (a letter whose handler has gone opens nothing); the manager
// deletes its root. The root and the directories it hands out share the
// machine tree's lock, so they may be used from several threads; a handler
// is called with that lock held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "file/dir.h"

class MountManager {
  public:
    class DriveHandler {
      public:
        virtual ~DriveHandler() = default;
        // A new directory of `path` on the drive (empty: its root), owned by
        // the caller; null when it cannot be opened.
        virtual rio_dir* OpenDir(const file_char_t* path) = 0;
        virtual file_type DriveType() const = 0;
        // The partition the drive shows; 0 when it is not one.
        virtual std::uint32_t GetPartitionID() const { return 0; }
        virtual void Flush() {}
    };

    static constexpr int kLetters = 26;

    MountManager();
    virtual ~MountManager();
    MountManager(const MountManager&) = delete;
    MountManager& operator=(const MountManager&) = delete;

    // The root, built on first use and kept; owned by the manager.
    rio_dir* GetRoot();
    // Deletes every handler and empties the table.
    void Shutdown();
    // FILE_TYPE_MACHINE_ROOT: a new directory over the root's container;
    // other types are not the manager's (null).
    virtual rio_dir* OpenSpecialDir(file_type type);

    // 'A' to 'Z'.
    static bool GoodLetter(int c) { return c >= 'A' && c <= 'Z'; }

  protected:
    // The handler of a letter ('A' to 'Z'), owned by the table; null when the
    // slot is empty.
    DriveHandler* GetHandler(char letter) const;
    // Fills an empty slot; the table owns the handler from now on.
    void SetHandler(char letter, std::unique_ptr<DriveHandler> handler);

  private:
    class Drives;
    class LetterEntry;

    std::mutex lock_;  // building the root
    std::array<std::unique_ptr<DriveHandler>, kLetters> handlers_;
    std::unique_ptr<Drives> drives_;
    std::unique_ptr<rio_dir> root_;
};
