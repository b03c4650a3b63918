/*
 * Drives a clone from the list of point numbers to the finished output, one point at a time.
 * Execute checks the numbers, splits the depository's points into chosen and other ones, has
 * PitsResolver classify the items, sizes the progress from that result and then hands the points
 * in turn to ProcessResolvedPit, which the derived class supplies. An Undo taken before each
 * attempt restores items, lists, progress and output when the attempt fails, and only then is the
 * callback asked whether to stop, retry or pass the point over.
 */
#include "archive/clone/cloner.h"

#include <algorithm>
#include <utility>

#include "archive/format/items_enumerator.h"
#include "common/assert.h"
#include "file/file_error.h"

namespace Archive {

using Header::Item;

namespace {

// Overrides just the two display calls; errors are still answered by the OnError inherited from
// BackupCallback.
class DefaultBackupCallback final : public BackupCallback {
  public:
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned) override {}
};

// Any answer other than this one and kAnswerStop means that the point is passed over.
constexpr unsigned kAnswerRetry = 1;

}  // namespace

std::unique_ptr<BackupCallback> CreateDefaultBackupCallback() {
    return std::make_unique<DefaultBackupCallback>();
}

// What a point may change before it fails: the output past OutputPos, the
// positions of its own items and of the later items it hands positions to,
// the list of descriptions and the progress. The point's record is only read
// while the point runs, so it needs no copy.
class CloneBase::Undo {
  public:
    // Must be built before the point runs, as it saves the values found now. A sharer in
    // ImportLinks that belongs to this same point is saved twice, which does no harm because both
    // entries hold the same values.
    Undo(const ResolvedPit& point, std::int64_t progress, std::size_t infos)
        : progress_(progress), infos_(infos) {
        if (Header::Manager* header = point.point->GetHeader()) {
            for (ItemsEnumerator walk(header->GetTree()); walk.Get() != nullptr; walk.Next(false)) {
                Keep(walk.Get());
            }
        }
        // These items belong to later points, so the walk over this point's own tree does not
        // reach them.
        for (const auto& [position, item] : point.ReferringItems) {
            Keep(item);
        }
        for (const auto& [carrier, sharer] : point.ImportLinks) {
            Keep(sharer);
        }
    }

    // error: why the output could not be cut back (success when it was).
    Common::Error Apply(CloneBase& clone, std::int64_t& progress) const {
        for (const Kept& kept : items_) {
            kept.item->GetOffsetStorage() = kept.offset;
            kept.item->SetPackedSize(kept.packed);
        }
        progress = progress_;
        clone.PitsInfo.resize(infos_);
        // Cutting needs the ro_file interface. Without it the items, list and progress are already
        // restored, but the error returned makes Execute give up, since the partial output
        // remains.
        auto* cut = dynamic_cast<ro_file*>(clone.output_);
        if (cut == nullptr) {
            return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
        }
        // The point's own error is already in hand; the cut decides alone.
        cut->DiscardError();
        // OutputPos is read here but not restored, so ProcessResolvedPit may advance it only once
        // the point is complete. The seek puts the next attempt's first byte at the cut.
        cut->Truncate(clone.OutputPos);
        cut->Seek(clone.OutputPos);
        if (cut->Bad()) {
            return cut->GetError();
        }
        return {};
    }

  private:
    struct Kept {
        Item* item;
        ComplexOffset offset;
        std::int64_t packed;
    };
    void Keep(Item* item) { items_.push_back({item, item->GetOffset(), item->GetPackedSize()}); }

    std::int64_t progress_;
    std::size_t infos_;
    std::vector<Kept> items_;
};

CloneBase::CloneBase(Depository* depository, ri_file* input, o_file* output,
                     const CreateStruct& parameters, const std::vector<unsigned>& clonePits,
                     BackupCallback* callback, std::int64_t startOffset)
    : input_(input),
      output_(output),
      parameters_(parameters),
      OutputPos(startOffset),
      depository_(depository),
      numbers_(clonePits),
      callback_(callback) {
    QVA_ASSERT(depository && input && output && "Bad argument");
    for (const auto& pit : depository_->GetPits()) {
        all_pits_.push_back(pit.get());
    }
    CachedInput = std::make_unique<CachedFile>(input_);
    if (parameters_.level == 0) {
        parameters_.level = 1;
    }
    // From here on callback_ is not null, which Execute relies on when it dereferences it;
    // owned_callback_ keeps the default one alive.
    if (callback_ == nullptr) {
        owned_callback_ = CreateDefaultBackupCallback();
        callback_ = owned_callback_.get();
    }
}

CloneBase::~CloneBase() {
    // Overwrites the clone's own copy of the password before its storage is released.
    std::fill(parameters_.password.begin(), parameters_.password.end(), u'\0');
    parameters_.level = 0;
}

bool CloneBase::IsRawCopy(const PitImpl& point) const {
    const Header::Manager* header = point.GetHeader();
    if (header == nullptr || header->GetTitle().GetVersion() < Version(3, 0)) {
        return false;
    }
    // Deflate levels are compared, not title levels, so two different title levels that map to the
    // same deflate level still allow a raw copy.
    return DeflateLevel(header->GetTitle().GetBackupLevel()) == DeflateLevel(parameters_.level);
}

Error CloneBase::SeparatePits() {
    const unsigned count = depository_->GetPitNumber();
    // The count comes from the newest title: nothing is sized by it.
    std::vector<unsigned> wanted = numbers_;
    // binary_search needs sorted input. Order and repeats in the request do not matter: {3, 1, 3}
    // becomes {1, 3, 3}, and the loop takes point 1 and then point 3, each once.
    std::sort(wanted.begin(), wanted.end());
    std::vector<PitImpl*> requested, others;
    for (unsigned number = 0; number < count; ++number) {
        Common::Error error;
        PitImpl* pit = depository_->GetPit(number, error);
        if (pit == nullptr) {
            return error;
        }
        const bool chosen = std::binary_search(wanted.begin(), wanted.end(), number);
        (chosen ? requested : others).push_back(pit);
    }
    all_pits_.clear();
    for (const auto& pit : depository_->GetPits()) {
        all_pits_.push_back(pit.get());
    }
    requested_pits_ = std::move(requested);
    other_pits_ = std::move(others);
    return {};
}

// Needs resolved points: Resolve has already refused those without a header or tree, and it fills
// ImportedItems. A raw point with data range [1000, 5000) and imported items of 300 and 200 bytes
// counts 4000 + 500 = 4500.
std::int64_t CloneBase::CalcTotalCapacity(const std::vector<ResolvedPit>& points) const {
    std::int64_t total = 0;
    for (const ResolvedPit& point : points) {
        const Header::Manager* header = point.point->GetHeader();
        if (!IsRawCopy(*point.point)) {
            total += header->GetTree()->CalcItemsSizeOnDisk();
            continue;
        }
        total += point.DataRange.second.ZStreamOffset - point.DataRange.first.ZStreamOffset;
        for (const auto& [position, item] : point.ImportedItems) {
            total += item->GetSizeOnDisk();
        }
    }
    return total;
}

Error CloneBase::CloneErrorController(BackupCallback& callback, const Common::Error& error,
                                      bool& retry) {
    retry = false;
    if (error.Code() == ERROR_CLONE_STOPPED) {
        return error;
    }
    if (error.Code() == 0) {
        return {};
    }
    // The original error travels inside ERROR_ITEM_COPY_FAILED, so the callback sees one code for
    // every kind of point failure and can still look up the cause.
    const Error failed = MakeError(LINE_TAG, ERROR_ITEM_COPY_FAILED, u"", error);
    const unsigned answer = callback.OnError(i_dir::dir_and_ident(), failed);
    if (answer == kAnswerStop) {
        return MakeError(LINE_TAG, ERROR_CLONE_STOPPED, u"", {});
    }
    retry = answer == kAnswerRetry;
    return {};
}

Error CloneBase::Execute() {
    // The negated string literal is false, so the assertion depends on the flag alone and the text
    // merely shows up in its message.
    QVA_ASSERT(not_executed_ || !"The \"clone\" must not be called twice");
    not_executed_ = false;
    const unsigned count = depository_->GetPitNumber();
    // Every number is checked: a list naming a point the archive lacks must
    // not end as a smaller clone reported as done.
    if (numbers_.empty() ||
        std::any_of(numbers_.begin(), numbers_.end(), [count](unsigned n) { return n >= count; })) {
        return MakeError(LINE_TAG, ERROR_IMPOSSIBLE, u"", {});
    }
    if (Error error = SeparatePits(); error.Code() != 0) {
        return error;
    }
    std::vector<ResolvedPit> points;
    if (Error error = PitsResolver::Resolve(requested_pits_, points); error.Code() != 0) {
        return error;
    }
    capacity_.store(CalcTotalCapacity(points));
    Slider& slider = *InstallContext(std::make_unique<Slider>(nullptr, callback_, capacity_));

    std::int64_t progress = 0;
    unsigned number = 0;
    Error result;
    for (ResolvedPit& point : points) {
        bool retry = false;
        do {
            // Tested before every attempt, retries included, when the output ends at a completed
            // point or at the start offset.
            if (IsCanceled() || slider.GetCanceled()) {
                return Common::Error(LINE_TAG, FILE_CANCELED);
            }
            // Taken afresh for each attempt, together with the progress and the PitsInfo size of
            // that moment.
            const Undo undo(point, progress, PitsInfo.size());
            result = ProcessResolvedPit(number, point, progress);
            if (result.Code() != 0) {
                // Undoing comes before the callback is asked, so a retry and a passed-over point
                // both continue from the state before the attempt.
                if (Common::Error cut = undo.Apply(*this, progress); cut.Code() != 0) {
                    // Without cutting the output back nothing can follow the
                    // failed point.
                    return MakeError(LINE_TAG, ERROR_ITEM_COPY_FAILED, u"", result);
                }
            }
            if (Error stop = CloneErrorController(*callback_, result, retry); stop.Code() != 0) {
                return stop;
            }
            if (result.Code() != 0 && !retry &&
                (!point.ReferringItems.empty() || !point.ImportLinks.empty())) {
                // Later points take data from this one: passing it over would
                // leave them pointing into the source.
                return MakeError(LINE_TAG, ERROR_ITEM_COPY_FAILED, u"", result);
            }
        } while (retry);
        // Not earlier than this: a retry and its Undo read the same containers again.
        point.Clear();
        // Numbers in the new archive stay without gaps: if the second of three points is passed
        // over, the third is written as number 1.
        if (result.Code() == 0) {
            ++number;
        }
    }
    // A passed-over point's progress was taken back, so the sum may fall short of the capacity;
    // this moves the slider to the end.
    slider.SetCurrentPos(capacity_.load());
    return result;
}

// The number list and parameters are copied, but depository, input, output and callback are kept
// as plain pointers and must outlive the returned operation.
std::unique_ptr<Operation> GetCloneOperation(Depository& depository, ri_file& input, o_file& output,
                                             const CreateStruct& parameters,
                                             const std::vector<unsigned>& clonePits,
                                             BackupCallback* callback, std::int64_t startOffset) {
    if (depository.IsFormatNew()) {
        return std::make_unique<NewCloner>(&depository, &input, &output, parameters, clonePits,
                                           callback, startOffset);
    }
    return std::make_unique<Converter>(&depository, &input, &output, parameters, clonePits,
                                       callback, startOffset);
}

}  // namespace Archive
