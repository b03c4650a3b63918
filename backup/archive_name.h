// The names of an archive's volume files.
//
// An archive is named by one file name (it may contain path separators), which
// falls into stem, number slot and tail. The tail runs from the last '.' of the
// last path component to the end ("private.qva": ".qva"; "backup": none); the
// number slot between stem and tail is empty in the plain name. Name n >= 1 is
// the stem, n in decimal and the tail: "private3.qva", "backup3",
// "old.set/arch2". A name given for any volume is turned back into the
// archive's stem with StripOutIndex once the volume's number is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "file/file_types.h"

namespace backupmedia {

class ArchiveNameGenerator {
  public:
    explicit ArchiveNameGenerator(const file_char_t* filename);
    // Copies stem and tail; the copy starts on the plain name.
    ArchiveNameGenerator(const ArchiveNameGenerator& other);
    ArchiveNameGenerator& operator=(const ArchiveNameGenerator& other);
    virtual ~ArchiveNameGenerator();

    // Name n (0: the plain name), valid until the next call on the generator;
    // null only when the name buffer could not be allocated.
    file_char_t* GetName(unsigned n);
    // When the stem ends with the decimal digits of n (n != 0) and is longer
    // than them, the digits leave the stem and become the current number:
    // GetName(0) then gives the name without them. Otherwise false, no change.
    bool StripOutIndex(unsigned n);
    // Whether name is volume name n >= 1 of this archive ("private12.qva":
    // 12; digits without a leading zero); n set when it is.
    bool NumberOf(const file_char_t* name, std::uint32_t* n) const;

  protected:
    // Resizes the number slot to `length` units, moving the tail behind it.
    void SetNumberLen(std::size_t length);

  private:
    void CopyFrom(const ArchiveNameGenerator& other);

    std::unique_ptr<file_char_t[]> buffer_;
    std::size_t stem_length_ = 0;
    std::size_t number_length_ = 0;
    // The tail's units and the terminating zero.
    std::size_t tail_length_ = 0;
};

}  // namespace backupmedia
