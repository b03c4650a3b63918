#include "archive/restore/restore_plan.h"

#include <algorithm>
#include <limits>

namespace Archive {

namespace {

using Header::Item;

// Beside its bytes an item's data holds its records and chunk headers.
constexpr std::int64_t kRecordsSlack = 64 * 1024;

void Add(const Item& item, std::vector<StreamPrefetcher::Run>& plan) {
    const ComplexOffset& at = item.GetOffset();
    if (at.ZStreamOffset < 0 || at.UnpackedOffset < 0) {
        return;
    }
    const std::int64_t size = std::max<std::int64_t>(item.GetSizeOnDisk(), 0);
    std::int64_t need = 0;
    if (__builtin_add_overflow(at.UnpackedOffset, size, &need) ||
        __builtin_add_overflow(need, size / 256 + kRecordsSlack, &need)) {
        need = std::numeric_limits<std::int64_t>::max();
    }
    if (!plan.empty() && plan.back().stream == at.ZStreamOffset) {
        plan.back().need = std::max(plan.back().need, need);
        return;
    }
    plan.push_back(StreamPrefetcher::Run{at.ZStreamOffset, need});
}

void Walk(const Header::Slot& parent, std::vector<StreamPrefetcher::Run>& plan);

void PlanItem(const Item& item, std::vector<StreamPrefetcher::Run>& plan) {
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

void Walk(const Header::Slot& parent, std::vector<StreamPrefetcher::Run>& plan) {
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
    std::vector<StreamPrefetcher::Run> plan;
    Walk(root, plan);
    return plan;
}

std::vector<StreamPrefetcher::Run> PlanItemStreams(const Header::Item& item) {
    std::vector<StreamPrefetcher::Run> plan;
    PlanItem(item, plan);
    return plan;
}

std::vector<const Header::Item*> PlanLargeFiles(const Header::Item& item, std::size_t most) {
    std::vector<const Header::Item*> large;
    CollectLarge(item, large, most);
    return large;
}

}  // namespace Archive
