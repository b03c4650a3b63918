// Cloning points in time: chosen points of an archive written into another
// archive without unpacking anything.
//
// Why: an archive only grows; cloning is how a subset of its points (say the
// last of a long incremental chain) becomes an archive of its own. The stored
// chunks that the kept points' maps reference are copied byte for byte, in
// ascending source order, each once, through one 4 MiB buffer; only the maps
// are decoded and written again with the new offsets (their headers kept, so
// the chunks' geometry and compression marker stay right). Hashes and
// incremental-hash areas are copied as they are; each kept point keeps its
// time, zone, description, backup type and id. After every kept point the
// target is closed once, so it holds a complete archive of the points cloned
// so far.
//
// Contract: ClonePoints throws resizer errors: "Attribute list corrupted"
// (0x7001B) for no point, an index past the list or of an item that is not a
// point; "Image corrupted" (0x70020) for a damaged map or a map entry that
// cannot be remapped (outside the collected chunks); "Read error" with the
// file's error nested; the target's write errors; "Operation canceled by
// user" (checked after each copied piece). complete_end receives, after each
// kept point, the target's position after its trailer, so a caller can cut a
// failed clone back to its last complete archive (the reader's guarded form
// does). Progress is (done, total) in units of 512 bytes, doubled as often as
// needed for the total to fit 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "file/file.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_list_writer.h"
#include "resizer/backup/restore_pipeline.h"

namespace resizer {

// What a clone writes through: the raw side of an archive builder. Writes
// and list additions throw resizer errors.
class CloneTarget {
  public:
    virtual ~CloneTarget() = default;
    // Where the next byte goes.
    virtual std::uint64_t GetPosition() const = 0;
    virtual void WriteBuffer(const void* data, unsigned length) = 0;
    virtual void AddPointInTime(std::uint32_t time, long zone,
                                const std::optional<std::string>& description,
                                std::uint32_t type, const unsigned char id[16]) = 0;
    // Writes the map (none when size is 0, position (0, 0)) and lists the disk.
    virtual void AddHardDisk(const HardDiskParameters& disk, const std::string& map) = 0;
    // Writes the three areas in this order (an empty one gets (0, 0)) and
    // lists the partition.
    virtual void AddPartition(const PartitionParameters& partition,
                              const ExtraPartitionParameters& extra, const std::string& map,
                              const std::string& hashes, const std::string& incremental) = 0;
    // The description of the trailer; none clears it.
    virtual void SetDescription(const std::optional<std::string>& description) = 0;
    // Writes the whole list and a trailer at the current position.
    virtual void Close() = 0;
    // Cuts the target's file back to end; an error value, never thrown.
    [[nodiscard]] virtual Common::Error Truncate(std::uint64_t end) = 0;
};

class StreamWrapper;

// The raw side of a builder: prepared bytes through its output, items
// straight into its list (whose Close writes them).
class RawBuilder final : public CloneTarget {
  public:
    RawBuilder(StreamWrapper& output, ImageListWriter& list) : output_(output), list_(list) {}

    std::uint64_t GetPosition() const override;
    void WriteBuffer(const void* data, unsigned length) override;
    void AddPointInTime(std::uint32_t time, long zone,
                        const std::optional<std::string>& description, std::uint32_t type,
                        const unsigned char id[16]) override;
    // The maps and areas are written under the output's write lock.
    void AddHardDisk(const HardDiskParameters& disk, const std::string& map) override;
    void AddPartition(const PartitionParameters& partition, const ExtraPartitionParameters& extra,
                      const std::string& map, const std::string& hashes,
                      const std::string& incremental) override;
    void SetDescription(const std::optional<std::string>& text) override;
    void Close() override;
    // Cuts the output's file (it must be one that can be cut).
    Common::Error Truncate(std::uint64_t end) override;

  private:
    ChunkMapItem WriteArea(const std::string& bytes);

    StreamWrapper& output_;
    ImageListWriter& list_;
};

// A new archive written into a file from a position on (0 for an empty
// file). The file stays the caller's.
class FileCloneTarget final : public CloneTarget, public ImageListWriter {
  public:
    FileCloneTarget(ro_file* file, std::uint64_t position) : file_(file), position_(position) {}

    std::uint64_t GetPosition() const override { return position_; }
    void WriteBuffer(const void* data, unsigned length) override;
    void AddPointInTime(std::uint32_t time, long zone,
                        const std::optional<std::string>& description, std::uint32_t type,
                        const unsigned char id[16]) override;
    void AddHardDisk(const HardDiskParameters& disk, const std::string& map) override;
    void AddPartition(const PartitionParameters& partition, const ExtraPartitionParameters& extra,
                      const std::string& map, const std::string& hashes,
                      const std::string& incremental) override;
    void SetDescription(const std::optional<std::string>& text) override { description = text; }
    void Close() override;
    Common::Error Truncate(std::uint64_t end) override;

  private:
    ChunkMapItem WriteArea(const std::string& bytes);

    ro_file* file_;
    std::uint64_t position_;
};

struct CloneSource {
    ri_file* file = nullptr;          // the source archive
    const ImageList* list = nullptr;  // its loaded list
    std::uint64_t data_end = 0;       // where its image data ends (the list's offset)
    Mutex* file_lock = nullptr;       // held around each access to file (may be null)
};

void ClonePoints(const CloneSource& source, CloneTarget& target, const unsigned* points,
                 unsigned count, volatile bool* cancel, ProgressFunction progress,
                 std::uint64_t* complete_end);

// The guarded form: the outcome as an error value; on failure the target is
// cut back to the end of its last complete trailer (where it started when no
// point was completed).
[[nodiscard]] Common::Error ClonePointsGuarded(const CloneSource& source, CloneTarget& target,
                                               const unsigned* points, unsigned count,
                                               volatile bool* cancel, ProgressFunction progress);

}  // namespace resizer
