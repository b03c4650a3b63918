// Cloning chosen points in time of an opened archive into a new archive.
//
// The new archive holds the chosen points in archive order, numbered from 0,
// each self-contained with respect to the points left out (archive/
// clone_resolver.h says where each item's data comes from). Item data is
// written in the current data format; a point whose deflate level matches the
// requested one is copied byte for byte, the others are inflated and written
// again (NewCloner); archives older than 3.0 have every item converted from
// its old chunk stream (Converter). Each point ends with its own header and
// tail (archive/clone/clone_finish.h).
//
// Why a failed point is undone: the output is written strictly in sequence,
// and the point's items are edited in place while it is moved. Before the
// point is tried again or passed over, the output is cut back to where the
// point began and every position the point changed is put back, so the clone
// never holds half a point. A cancel is honoured between points, with the
// same guarantee.
//
// The source points' loaded headers are edited while the clone runs: after a
// clone the depository describes the new archive's positions and must not be
// used to read the source again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/clone/clone_resolver.h"
#include "archive/data_area/cached_file.h"
#include "archive/format/pit_info.h"
#include "archive/open/creator.h"
#include "archive/points/activity.h"
#include "archive/points/callbacks.h"
#include "archive/points/depository.h"
#include "archive/points/slider.h"

namespace Archive {

class CloneBase : public ActivityImpl<Slider> {
  public:
    using ResolvedPit = Archive::ResolvedPit;

    // depository, input (the source archive file) and output must not be
    // null. A title level of 0 is taken as 1 (both store without deflating).
    // Without a callback every point error stops the clone.
    CloneBase(Depository* depository, ri_file* input, o_file* output,
              const CreateStruct& parameters, const std::vector<unsigned>& clonePits,
              BackupCallback* callback, std::int64_t startOffset);
    ~CloneBase() override;

    // Runs the clone; once. ERROR_IMPOSSIBLE for an empty list or a number
    // that names no point; ERROR_CLONE_STOPPED when the callback stopped it;
    // FILE_CANCELED when cancelled between points.
    Error Execute() override;

    std::int64_t GetOutputPos() const noexcept { return OutputPos; }
    const std::vector<PitInfo>& GetPitsInfo() const noexcept { return PitsInfo; }

    // The callback's answer to a point's error: stop with ERROR_CLONE_STOPPED,
    // retry (retry set) or go on (success). ERROR_CLONE_STOPPED passes as is.
    static Error CloneErrorController(BackupCallback& callback, const Common::Error& error,
                                      bool& retry);

  protected:
    // Moves one resolved point's data into the output and finishes it.
    virtual Error ProcessResolvedPit(unsigned number, ResolvedPit& point,
                                     std::int64_t& progress) = 0;
    // The point's data area is copied byte for byte.
    bool IsRawCopy(const PitImpl& point) const;

    Slider& GetSlider() const { return *GetContext(); }

    ri_file* input_;
    std::unique_ptr<CachedFile> CachedInput;
    o_file* output_;
    CreateStruct parameters_;
    std::int64_t OutputPos;
    std::vector<PitInfo> PitsInfo;

  private:
    // Checks every number and fills the three lists.
    Error SeparatePits();
    std::int64_t CalcTotalCapacity(const std::vector<ResolvedPit>& points) const;
    // Puts the output and the items back as they were before a failed point.
    class Undo;

    bool not_executed_ = true;
    Depository* depository_;
    std::vector<unsigned> numbers_;
    BackupCallback* callback_;
    std::unique_ptr<BackupCallback> owned_callback_;
    std::vector<PitImpl*> all_pits_, requested_pits_, other_pits_;
    std::atomic<std::int64_t> capacity_{0};
};

class NewCloner final : public CloneBase {
  public:
    using CloneBase::CloneBase;

  protected:
    Error ProcessResolvedPit(unsigned number, ResolvedPit& point, std::int64_t& progress) override;

  private:
    Error ProcessResolvedPitWithRecompress(unsigned number, ResolvedPit& point,
                                           std::int64_t& progress);
    Error ProcessResolvedPitWithoutRecompress(unsigned number, ResolvedPit& point,
                                              std::int64_t& progress);
};

class Converter final : public CloneBase {
  public:
    using CloneBase::CloneBase;

  protected:
    Error ProcessResolvedPit(unsigned number, ResolvedPit& point, std::int64_t& progress) override;
};

// A NewCloner for an archive of 3.0 and later, else a Converter.
std::unique_ptr<Operation> GetCloneOperation(Depository& depository, ri_file& input, o_file& output,
                                             const CreateStruct& parameters,
                                             const std::vector<unsigned>& clonePits,
                                             BackupCallback* callback, std::int64_t startOffset);

// A callback that shows nothing and answers every error with stop.
std::unique_ptr<BackupCallback> CreateDefaultBackupCallback();

}  // namespace Archive
