// An opened archive file seen as its chain of points in time.
//
// The points are found from the end of the file: the last 12 bytes are the
// newest point's tail (header offset and signature), its header lists every
// earlier point (3.0 and later), so opening reads one tail and one header and
// the list is complete. Archives older than 3.0 list nothing: their headers
// are found one by one going back (each point's PitOffset is where the tail
// of the one before it ends), and only as far as a requested number needs.
//
// Why the walk back checks what it reads: the offsets and numbers come from
// the file. Each step must reach a strictly older point (a lower PitOffset of
// at least a tail's size, a lower number), otherwise a crafted archive could
// make the walk repeat itself forever; a step that does not is FILE_CORRUPTED.
//
// A depository is used by one thread at a time; its points live as long as it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/shared_reading.h"
#include "archive/item_data/attributes_ahead.h"
#include "archive/points/pit.h"
#include "common/error.h"
#include "file/file.h"

namespace Archive {

class Depository {
  public:
    // Opens file (not owned; it must outlive the depository); error receives
    // the outcome. Not valid on a failure.
    Depository(ri_file& file, Common::Error& error);
    virtual ~Depository();
    Depository(const Depository&) = delete;
    Depository& operator=(const Depository&) = delete;

    bool IsValid() const noexcept { return newest_ != nullptr; }
    // The newest point's number plus one; 0 when not valid.
    unsigned GetPitNumber() const;
    // The newest header is of version 3.0 or later (data in the 3.x stream).
    bool IsFormatNew() const noexcept { return format_new_; }
    // Oldest first.
    const std::vector<std::unique_ptr<PitImpl>>& GetPits() const noexcept { return pits_; }
    // The point with that number, or null with ERROR_NO_PIT (no points) or
    // ERROR_PIT_NOT_FOUND (with the walk's error nested, when it failed).
    PitImpl* GetPit(unsigned number, Common::Error& error);
    // The newest title's password check; the depository must be valid.
    bool CheckPassword(const std::u16string& password) const;
    ri_file& GetInput() const noexcept { return input_file_; }
    // From now on the items opened through the depository's points (their
    // data and attributes) read the archive through one sharing with
    // read-ahead (archive/data_area/shared_reading.h); for a walk that opens
    // item after item. Data areas older than 3.0 are not made of streams and
    // stay as they are. Once the sharing is on, the archive is read on other
    // threads too, so the points' headers and trees are read through a handle
    // of the sharing as well.
    void ShareItemReading();
    // The sharing, or null when it is off.
    const std::shared_ptr<SharedReading>& ItemReading() const noexcept { return item_reading_; }
    // The large files' attributes read ahead of such a walk, or null when the
    // sharing is off.
    AttributesAhead* ItemAttributesAhead() const noexcept { return attributes_ahead_.get(); }

    // The file ends with the archive signature; error receives the file's
    // error (success when it could be read).
    static bool IsFileBackupArchive(ri_file& file, Common::Error& error);

  private:
    // Extends the list towards older points until the oldest known one has a
    // number not above limit, or no older point exists.
    bool ExtractPits(Common::Error& error, unsigned limit);
    // Reads the point whose tail ends offset bytes before the end of the file
    // and puts it at the front of the list.
    bool ExtractPitsByOffsetFromEnd(file_off_t offset, Common::Error& error);

    ri_file& input_file_;
    PitImpl* newest_ = nullptr;
    std::vector<std::unique_ptr<PitImpl>> pits_;
    bool format_new_ = false;
    std::shared_ptr<SharedReading> item_reading_;
    std::unique_ptr<ri_file> header_input_;  // the points' handle of the sharing
    std::unique_ptr<AttributesAhead> attributes_ahead_;  // its tasks read through the sharing
    // No older point exists than the front of the list.
    bool complete_ = false;
};

}  // namespace Archive
