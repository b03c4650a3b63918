// Where the readers of an archive's item data come from: the data area of a
// point in time of version 3.0 or later (archive/data_area/reader_impl.h), or the 2.x
// chunk stream of an older one (archive/stream2x/old_stream_reader.h), both over the
// archive's read cache.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/readers_provider.h"
#include "archive/format/chunk_stream.h"
#include "archive/format/version.h"

namespace Archive {

class ReadersFactory : public file_object {
  public:
    // A reader from startPos on; null on a failure (in the factory's error).
    // size: the stored length of the data from startPos (0: no limit), which
    // only the 2.x reader uses.
    virtual std::unique_ptr<Reader> GetReader(const ComplexOffset& startPos, std::int64_t size) = 0;
    // Whole streams for the readers (archive/data_area/ready_stream.h);
    // supply (not owned) outlives the factory. Only the data area of 3.0 and
    // later is made of streams that can be inflated apart: the 2.x factory
    // ignores it.
    virtual void SetSupply(StreamSupply* supply) noexcept { static_cast<void>(supply); }
};

// The data area of 3.0 and later: one provider shared by every reader made.
class NewReadersFactory final : public ReadersFactory {
  public:
    explicit NewReadersFactory(CachedFile& file, Codec codec = Codec::Best);
    std::unique_ptr<Reader> GetReader(const ComplexOffset& startPos, std::int64_t size) override;
    void SetSupply(StreamSupply* supply) noexcept override { provider_.SetSupply(supply); }

  private:
    ReadersProvider provider_;
};

// The 2.x chunk stream: its positions have unpacked offset 0.
class OldReadersFactory final : public ReadersFactory {
  public:
    explicit OldReadersFactory(CachedFile& file);
    std::unique_ptr<Reader> GetReader(const ComplexOffset& startPos, std::int64_t size) override;

  private:
    CachedFile& file_;
};

// isNew: the 3.x factory, else the 2.x one. The caller owns the factory; the
// cache (not owned) outlives it.
std::unique_ptr<ReadersFactory> CreateReadersFactory(CachedFile& file, bool isNew);
// The factory for a point in time of version.
std::unique_ptr<ReadersFactory> CreateReadersFactory(CachedFile& file, const Version& version);

}  // namespace Archive
