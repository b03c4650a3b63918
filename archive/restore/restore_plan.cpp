#include "archive/restore/restore_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Archive {

namespace {

using Header::Item;

// Beside its bytes an item's data holds its records and chunk headers.
constexpr std::int64_t kRecordsSlack = 64 * 1024;

// The runs so far, and the stream last found too long to be made whole.
struct Planner {
    std::vector<StreamPrefetcher::Run> runs;
    std::int64_t too_long = -1;
};

void Add(const Item& item, Planner& plan) {
    const ComplexOffset& at = item.GetOffset();
    if (at.ZStreamOffset < 0 || at.UnpackedOffset < 0 || at.ZStreamOffset == plan.too_long) {
        return;
    }
    const std::int64_t size = std::max<std::int64_t>(item.GetSizeOnDisk(), 0);
    // An item's data stays in the stream it begins in: data that ends beyond
    // kMaxStreamBytes makes the stream one that is never made whole (its
    // reader inflates it), so reading it ahead would only read it twice.
    std::int64_t end = 0;
    if (__builtin_add_overflow(at.UnpackedOffset, size, &end) ||
        end > static_cast<std::int64_t>(kMaxStreamBytes)) {
        plan.too_long = at.ZStreamOffset;
        if (!plan.runs.empty() && plan.runs.back().stream == at.ZStreamOffset) {
            plan.runs.pop_back();
        }
        return;
    }
    std::int64_t need = 0;
    if (__builtin_add_overflow(end, size / 256 + kRecordsSlack, &need)) {
        need = std::numeric_limits<std::int64_t>::max();
    }
    if (!plan.runs.empty() && plan.runs.back().stream == at.ZStreamOffset) {
        plan.runs.back().need = std::max(plan.runs.back().need, need);
        return;
    }
    plan.runs.push_back(StreamPrefetcher::Run{at.ZStreamOffset, need});
}

void Walk(const Header::Slot& parent, Planner& plan);

void PlanItem(const Item& item, Planner& plan) {
    if (!IsRestorable(item)) {
        return;
    }
    if (item.IsSplitted()) {
        for (const auto& part : item.GetItems()) {
            Add(*part, plan);
        }
    } else if (item.IsFolder() || !item.GetItems().empty()) {
        if (item.IsFolder()) {
            Add(item, plan);  // its record is read before its items
        }
        Walk(item, plan);
    } else {
        Add(item, plan);
    }
}

void Walk(const Header::Slot& parent, Planner& plan) {
    for (const auto& item : parent.GetItems()) {
        PlanItem(*item, plan);
    }
}

void CollectLarge(const Item& item, std::vector<const Item*>& out, std::size_t most) {
    if (out.size() >= most || !IsRestorable(item) || item.IsSplitted()) {
        return;
    }
    if (item.IsFolder()) {
        for (const auto& child : item.GetItems()) {
            CollectLarge(*child, out, most);
        }
    } else if (item.GetFileType() == FILE_TYPE_REGULAR && item.GetSizeOnDisk() >= kLargeFile) {
        out.push_back(&item);
    }
}

}  // namespace

bool IsRestorable(const Item& item) {
    switch (item.GetStatus()) {
        case Item::UNCHANGED:
        case Item::NEW:
        case Item::CHANGED:
        case Item::SPLITTED:
            return true;
        default:
            return false;
    }
}

std::vector<StreamPrefetcher::Run> PlanRestoreStreams(const Header::Slot& root) {
    Planner plan;
    Walk(root, plan);
    return std::move(plan.runs);
}

std::vector<StreamPrefetcher::Run> PlanItemStreams(const Header::Item& item) {
    Planner plan;
    PlanItem(item, plan);
    return std::move(plan.runs);
}

std::vector<const Header::Item*> PlanLargeFiles(const Header::Item& item, std::size_t most) {
    std::vector<const Header::Item*> large;
    CollectLarge(item, large, most);
    return large;
}

}  // namespace Archive
