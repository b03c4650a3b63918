// list and verify: the points of an opened archive with their items, and the
// check that reads the whole archive back.
#include <cstdio>

#include "archive/browse/verifier.h"
#include "archive/format/item_tree.h"
#include "archive/open/essence.h"
#include "tools/qva/commands.h"
#include "tools/qva/opened_archive.h"
#include "tools/qva/run_summary.h"
#include "tools/support/escaped_text.h"
#include "tools/support/item_kind.h"

namespace qva {

namespace {

using Archive::Header::Item;

// The switch has no default, so a value outside the three named types falls through to "unknown"
// instead of leaving the function without a result.
const char* TypeName(Archive::IncrementType type) {
    switch (type) {
        case Archive::FULL:
            return "full";
        case Archive::INCREMENTAL:
            return "incremental";
        case Archive::DIFFERENTIAL:
            return "differential";
    }
    return "unknown";
}

// The words fill the first column of PrintItems, 14 characters wide, which the longest,
// REMOVED_BEFORE, just fits; a longer one would push the later columns out of line.
const char* StatusName(Item::StatusType status) {
    switch (status) {
        case Item::UNCHANGED:
            return "UNCHANGED";
        case Item::NEW:
            return "NEW";
        case Item::CHANGED:
            return "CHANGED";
        case Item::REMOVED:
            return "REMOVED";
        case Item::REMOVED_BEFORE:
            return "REMOVED_BEFORE";
        case Item::SPLITTED:
            return "SPLIT";
    }
    return "UNKNOWN";
}

// Every item below slot, a folder before its contents; path is the slot's.
// count: the items printed.
void PrintItems(const Archive::Header::Slot& slot, const std::string& path, std::int64_t& count) {
    // Depth first: an item's line is printed before the call for the item itself, which serves as
    // the slot of its own contents. An item without contents ends the recursion with an empty
    // loop.
    for (const auto& item : slot.GetItems()) {
        std::string own = path;
        // No slash is put before a top-level name or after a path that already ends in one: "" and
        // "etc" give "etc", then "hosts" gives "etc/hosts".
        if (!own.empty() && own.back() != '/') {
            own += '/';
        }
        own += Native(item->GetName());
        // Escaping is done for the output only. The unescaped path goes down the recursion, or
        // deeper names would have their parents escaped again at each level.
        std::printf("%-14s %-8s %12lld %s\n", StatusName(item->GetStatus()), tools::KindName(item->GetFileType()),
                    static_cast<long long>(item->GetSizeOnDisk()), tools::Escaped(own).c_str());
        ++count;
        PrintItems(*item, own, count);
    }
}

}  // namespace

int RunList(const options& args) {
    console_progress progress(false);
    opened_archive archive;
    int status = 0;
    if (!OpenForReading(args, archive, status)) {
        return status;
    }
    unsigned count = 0;
    Common::Error error = archive.essence->GetPitNumber(&count);
    if (error.Code() != 0) {
        return Fail(args.archive, error);
    }
    run_summary summary;
    summary.command = "list";
    // Tells the summary what its count means: points in the plain listing, items with args.items
    // set.
    summary.points = !args.items;
    // A half-open range: pit 3 gives first 3 and last 4, so one pass; without a pit it runs from 0
    // to count. The number is not compared with count here, so one that does not exist shows up as
    // a null from GetPit.
    const unsigned first = args.pit.value_or(0);
    const unsigned last = args.pit.has_value() ? *args.pit + 1 : count;
    for (unsigned number = first; number < last; ++number) {
        Archive::PitImpl* pit = archive.essence->GetDepository().GetPit(number, error);
        if (pit == nullptr) {
            return Fail(args.archive, error);
        }
        // The heading waits for the first point, so a wrong --pit prints only its error.
        if (number == first) {
            std::printf("%-5s %-12s %-19s %12s %10s  %s\n", "POINT", "TYPE", "TIME (UTC)", "DATA",
                        "HEADER", "DESCRIPTION");
        }
        const Archive::PitInfo& info = pit->GetInfo();
        // The newest point's tail ends the archive.
        const std::int64_t end =
            info.EndOffset > info.HeaderOffset ? info.EndOffset : archive.file->Size();
        // Both sizes are differences of offsets. With PitOffset 100, HeaderOffset 900 and
        // EndOffset 1000, DATA is 800 and HEADER 100; if EndOffset were 0 in a file of 1200 bytes,
        // HEADER would be 300.
        std::printf("%-5u %-12s %-19s %12lld %10lld  %s\n", info.Number,
                    TypeName(pit->GetIncrementType()), TimeText(info.Time).c_str(),
                    static_cast<long long>(info.HeaderOffset - info.PitOffset),
                    static_cast<long long>(end - info.HeaderOffset),
                    tools::Escaped(Native(info.Description)).c_str());
        if (!args.items) {
            ++summary.items;
            continue;
        }
        Archive::Header::Manager* header = pit->GetHeader();
        // A missing tree has two causes, and the error is taken from the matching object: the pit
        // if it gave no header, the header if that gave no tree.
        const Archive::Header::Slot* tree = header != nullptr ? header->GetTree() : nullptr;
        if (tree == nullptr) {
            return Fail(args.archive, header != nullptr ? header->GetTreeError() : pit->GetError());
        }
        // The same counter is passed for each point, so the total covers all the points listed.
        PrintItems(*tree, "", summary.items);
    }
    // The listing is complete before the line that closes it.
    std::fflush(stdout);
    return Finished(progress, summary);
}

int RunVerify(const options& args) {
    console_progress progress(false);
    opened_archive archive;
    int status = 0;
    if (!OpenForReading(args, archive, status)) {
        return status;
    }
    // The check reads the archive once from start to end: its position is
    // the progress.
    const Common::Error error =
        archive.essence
            ->Verify([&progress](std::int64_t position, std::int64_t size) {
                progress.SetPosition(position, size);
                // An empty size would divide by zero below, so only the position is reported then.
                if (size > 0) {
                    // Kept within 0 to 100: position 50 of 200 gives 25, a position at or past the
                    // end gives 100 without multiplying, and a negative one is raised to 0 before
                    // the cast to unsigned.
                    const std::int64_t percent = position >= size ? 100 : position * 100 / size;
                    progress.SetProgress(static_cast<unsigned>(percent < 0 ? 0 : percent));
                }
            })
            ->Execute();
    // Ends the progress line before either outcome is printed, so the error or the result starts
    // on a line of its own.
    progress.EndLine();
    if (error.Code() != 0) {
        return Fail(args.archive, error);
    }
    run_summary summary;
    summary.command = "verify";
    summary.points = true;
    // Reached only after the check succeeded, so a failed run reports its error and no count of
    // points.
    summary.items = archive.essence->GetDepository().GetPitNumber();
    std::printf("%s: %u points verified\n", tools::Escaped(args.archive).c_str(),
                archive.essence->GetDepository().GetPitNumber());
    std::fflush(stdout);
    return Finished(progress, summary);
}

}  // namespace qva
