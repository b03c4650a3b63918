// The end of one cloned point in time: its data area closed with the
// end-of-data chunk, a header of the current version with the point's tree as
// the clone left it (dropped items left out), the earlier cloned points'
// descriptions and the tail, as a backup writes them (archive/format/format.h).
//
// Layout from the point's start P: the raw-copied bytes (d, possibly 0), the
// data writer's output (L, ending with CHUNK_END_OF_DATA), the header at
// P + d + L, the 12-byte tail. The caller's output position moves on only when
// all of it was written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/format/chunk_stream.h"
#include "archive/format/errors.h"
#include "archive/format/pit_info.h"
#include "archive/open/creator.h"
#include "archive/points/header_manager.h"

namespace Archive {

// writer: the point's data writer (taken over); source: the source point's
// header with the edited tree; pitOffset: P; copied: d. On success outputPos
// has moved past the tail and infos ends with the point's description.
[[nodiscard]] Error FinishClone(std::unique_ptr<Writer> writer, o_file& output,
                                const CreateStruct& parameters, const Header::Manager& source,
                                std::int64_t pitOffset, std::uint32_t number, std::int64_t copied,
                                std::int64_t& outputPos, std::vector<PitInfo>& infos);

// Writes the new header through headerWriter (nothing written by it yet) and,
// on success, appends the point's description (end offset still unset).
[[nodiscard]] Error SaveHeader(const Header::Manager& source, Writer& headerWriter,
                               std::int64_t pitOffset, std::int64_t dataLength,
                               const CreateStruct& parameters, std::uint32_t number,
                               std::int64_t& headerOffset, std::vector<PitInfo>& infos);

// Copies source's items into target, leaving out dropped items with their
// subtrees. Copies keep their hard-link group, so links survive the clone.
void CloneItems(Header::Slot* target, const Header::Slot* source);

}  // namespace Archive
