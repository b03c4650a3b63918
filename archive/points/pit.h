// A point in time of an opened archive: one backup stored in it.
//
// The depository (archive/points/depository.h) makes one PitImpl per point in time:
// from a header it has read itself (the newest point, and the older ones of
// archives before 3.0), or from the description of an earlier point that the
// newest header lists. A point made from a description reads its header only
// when somebody needs it, at the offset stored in its own tail; a failed read
// is final, so a damaged point keeps answering the same error.
//
// Why the identifier is built from the time: points in time have no GUID of
// their own in the archive; their time is unique in practice and stable, so
// the same point gets the same identifier every time the archive is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/format/pit_info.h"
#include "archive/format/title.h"
#include "archive/points/header_manager.h"
#include "common/error.h"
#include "common/guid.h"
#include "file/file.h"

namespace Archive {

class Depository;
class PitDir;

class Pit {
  public:
    Pit() = default;
    Pit(const Pit&) = delete;
    Pit& operator=(const Pit&) = delete;
    virtual ~Pit();

    virtual IncrementType GetIncrementType() const = 0;
    // 0 for the first point in time of the archive.
    virtual std::uint32_t GetIndex() const = 0;
    virtual const std::u16string& GetDescription() const = 0;
    // Milliseconds since 1970 UTC.
    virtual std::int64_t GetTime() const = 0;
    // The time as a little-endian i64, then its bitwise complement.
    virtual Common::GuidTemplate<Common::LittleEndian> GetID() const = 0;
};

class PitImpl final : public Pit {
  public:
    // From a description; input and owner (not owned) must not be null.
    PitImpl(ri_file* input, Depository* owner, const PitInfo& info);
    // From a header already read; header and owner must not be null.
    PitImpl(std::unique_ptr<Header::Manager> header, Depository* owner);
    ~PitImpl() override;

    IncrementType GetIncrementType() const override {
        return static_cast<IncrementType>(info_.IncrementType);
    }
    std::uint32_t GetIndex() const override { return info_.Number; }
    const std::u16string& GetDescription() const override { return info_.Description; }
    std::int64_t GetTime() const override { return info_.Time; }
    Common::GuidTemplate<Common::LittleEndian> GetID() const override;

    Depository* GetOwner() const noexcept { return owner_; }
    const PitInfo& GetInfo() const noexcept { return info_; }
    PitInfo& GetInfo() noexcept { return info_; }
    // Why the header could not be read (success while it could).
    Common::Error GetError() const { return open_error_; }

    // The header, read on first use; null when it cannot be read.
    Header::Manager* GetHeader() const;
    // The header and its tree are read through input from now on (another
    // handle of the same archive, which outlives the point).
    void ReadFrom(ri_file* input) noexcept;
    // Reads the header when it is not there yet; false when it cannot be.
    bool InitHeader() const;
    // The point as a read-only directory of its top-level items
    // (archive/browse/pit_dir.h); null when the header cannot be read.
    std::unique_ptr<PitDir> GetDir() const;

  private:
    mutable std::unique_ptr<Header::Manager> header_mgr_;
    Depository* owner_;
    PitInfo info_;
    ri_file* input_ = nullptr;
    mutable Common::Error open_error_;
};

}  // namespace Archive
