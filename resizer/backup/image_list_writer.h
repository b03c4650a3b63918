// Writes an archive's table of contents after its image data: the image list
// (one store per item, each behind its u16 length), then the trailer store,
// its u32 length and the u32 magic, in one write, so that a reader finds
// everything from the file's last 8 bytes.
//
// Contract: SaveImageList throws resizer errors (the stream's failure as a
// write error, an empty list or a record the format cannot hold as internal
// errors) and leaves the stream positioned after the magic on success. The
// password record only gates reading the list; nothing is enciphered.
#pragma once

#include <array>

#include "file/file.h"
#include "resizer/backup/image_list.h"

namespace resizer {

class ImageListReader;
class StreamWrapper;

class ImageListWriter : public virtual ImageList, public virtual ImageStreamInfo {
  public:
    ImageListWriter() = default;
    // Copies the trailer values, the description and the password; the list
    // starts empty.
    ImageListWriter(const ImageListWriter& other);

    // length 0 clears the password; otherwise a fresh salt and its digest.
    void SetPassword(const char* password, unsigned length);
    // Keeps the password of an archive being appended to.
    void SetPassword(const ImageListReader& reader);
    // Null or empty text clears the description.
    void SetDescription(const char* text);
    // Writes the list and the trailer at the stream's current position.
    void SaveImageList(ro_file* stream);
    // The same at the output's position (a builder's archive file).
    void SaveImageList(StreamWrapper& output);

    bool PasswordSet() const { return password_set_; }
    const std::array<unsigned char, 20>& PasswordRecord() const { return password_; }

  private:
    // The list and trailer for a list that starts at offset start.
    std::string ListBytes(std::uint64_t start) const;

    bool password_set_ = false;
    std::array<unsigned char, 20> password_ = {};
};

// A description kept in its UTF-16 form (FF FE + UTF-16LE + NUL) as the 8-bit
// text the list stores: BOCU-1, the form the engine's readers decode; other
// descriptions unchanged up to their first zero byte.
std::string StoredDescription(const std::string& description);

}  // namespace resizer
