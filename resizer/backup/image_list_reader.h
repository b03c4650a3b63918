// Reads an archive's table of contents: the trailer from the file's last
// bytes, then the image list it points to. An archive with a password record
// keeps its list unread until the right password is offered; the password only
// gates the list and enciphers nothing.
//
// Contract: the throwing operations (LoadImageList, LoadHeader, SetPassword)
// raise resizer errors, the forms used inside the image code. Open and
// TryPassword are the guarded entry points for everyone else: they return the
// error (0x70002 for an exhausted allocation) and never throw. Every size the
// file gives (the trailer length, the list's offset and size, each record
// length) is checked against the file before anything is allocated for it;
// a size that does not fit is "Image corrupted" (0x70020).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "file/file.h"
#include "resizer/backup/image_list.h"

namespace resizer {

class ImageListReader : public virtual ImageList, public virtual ImageStreamInfo {
  public:
    // The file stays the caller's and must outlive the reader.
    explicit ImageListReader(ri_file* file) : file_(file) {}

    // Reads the trailer; loads the list too unless a password guards it.
    void LoadImageList();
    // Loads the list once; later calls do nothing.
    void LoadHeader();
    // A guarded archive: true and the list loaded when the password matches.
    // An unguarded one: true only for the empty password.
    bool SetPassword(const char* password, unsigned length);
    // MD5 of fileTime (u64), time, zoneCode and the item count (u32 each), LE.
    void GenerateUniqueID(unsigned char id[16], std::uint64_t file_time, std::uint32_t time,
                          std::uint32_t zone_code) const;
    bool Opened() const { return loaded_; }

    bool PasswordSet() const { return password_set_; }
    const std::array<unsigned char, 20>& PasswordRecord() const { return password_; }
    // Where the trailer says the list lies.
    const ChunkMapItem& ListArea() const { return list_; }

    // Guarded: a reader over the file with its trailer read (and its list,
    // when unguarded).
    [[nodiscard]] static Common::Error Open(ri_file* file, std::unique_ptr<ImageListReader>* out);
    // Guarded SetPassword.
    [[nodiscard]] Common::Error TryPassword(const std::string& password, bool* accepted);

  private:
    void ReadRecord(const unsigned char* data, unsigned size, std::uint64_t file_time,
                    std::uint64_t file_id, ImageItem*& newest);

    ri_file* file_;
    ChunkMapItem list_;
    bool loaded_ = true;  // nothing (more) to load
    bool password_set_ = false;
    std::array<unsigned char, 20> password_ = {};
};

}  // namespace resizer
