// The stored form of a restore's journal (docs/restore-journal.md), shared by
// its writer and its reader (archive/restore/restore_journal.h).
//
// A journal is a file ".qva-restore-MARK" in the target folder of a run, MARK
// being the run's six-symbol mark (archive/restore/restore_names.h). It holds
// a header and then records, each appended in one write and followed by its
// check value. All numbers are little-endian; names are UTF-16 code units, as
// the engine holds them.
//
//   header: magic (8 bytes), version (u32), the mark (6 units), CRC-32 of the
//           bytes before it (u32)
//   record: kind (u8), count of names (u16), each name as its length in units
//           (u16) and its units, CRC-32 of the record's bytes before it (u32)
//
// Kinds: kFolderRecord, the names are the path of a folder below the target
// (none: the target itself) in which the run makes work names; kAsideRecord,
// the path of a folder, then the work name an old item was moved to and the
// name it was moved from, written before the move.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/restore/restore_names.h"

namespace Archive::JournalFormat {

inline constexpr char16_t kNamePrefix[] = u".qva-restore-";
inline constexpr std::size_t kNamePrefixUnits = sizeof kNamePrefix / sizeof kNamePrefix[0] - 1;

inline constexpr char kMagic[8] = {'Q', 'V', 'A', 'R', 'J', 'N', 'L', 0x1A};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 2 * kRunMarkUnits + 4;

inline constexpr std::uint8_t kFolderRecord = 'F';
inline constexpr std::uint8_t kAsideRecord = 'A';

// Bounds the reader holds every record to: names per record (a path of
// kMaxFolderDepth folders and two names), units per name, bytes of a journal.
inline constexpr std::size_t kMaxFolderDepth = 1024;
inline constexpr std::size_t kMaxNames = kMaxFolderDepth + 2;
inline constexpr std::size_t kMaxNameUnits = 255;
inline constexpr std::size_t kMaxJournalBytes = std::size_t{64} << 20;

}  // namespace Archive::JournalFormat
