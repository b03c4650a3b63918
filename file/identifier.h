// Identifiers: opaque tokens that a directory issues for one of its items and
// accepts back to open or iterate that item without a name.
//
// An identifier means something only to the directory class that issued it; a
// directory given an identifier of another class treats it as naming nothing.
#pragma once

#include <cstddef>

#include "file/file_types.h"

class file_identifier {
  public:
    file_identifier() = default;
    file_identifier(const file_identifier&) = default;
    file_identifier& operator=(const file_identifier&) = default;
    virtual ~file_identifier();

    // A new identifier of the same item, owned by the caller.
    virtual file_identifier* Clone() const = 0;
};

// The identifier of the local trees and the file-system drivers: an item's
// UTF-16 name plus identity bytes that only the issuing directory interprets
// (their length is not stored; the issuer knows it). Copies share one immutable
// block with an atomic count, so they may be copied and destroyed on different
// threads. All identifiers with an empty name and no bytes share one static
// block that is never freed.
class the_identifier : public file_identifier {
  public:
    // A null name counts as empty. Copies len bytes of data (data may be null
    // when len is 0).
    the_identifier(const file_char_t* name, const char* data, unsigned len);
    the_identifier(const the_identifier& other) noexcept;
    the_identifier& operator=(const the_identifier& other) noexcept;
    ~the_identifier() override;

    the_identifier* Clone() const override;

    // The item's name; never null.
    const file_char_t* Name() const noexcept;
    // The identity bytes, null when there are none.
    const char* Data() const noexcept;

  private:
    struct Block;

    static void Release(Block* block) noexcept;

    static Block empty_block_;

    Block* block_;
};
