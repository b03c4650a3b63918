// Fuzz target: the points of a mutated archive browsed as directories, as
// `qva ls` and `qva cat` do. The input is an archive; the check values of its
// headers are made right first. Every folder of every point is listed with
// each entry's names, size, type, times and stored attributes (read from its
// stream), its extended attributes and security record; folders are entered
// (and left again through ".."), files opened by entry and by path and read
// to their end, then at a few positions. Then every point is walked again as
// the lister walks it: its reading shared ("SHRD": one shared source, whole
// streams kept and inflated ahead) and each top entry's plan given ("PLNR":
// its streams and its large files' attributes read ahead on the work pool).
// Nothing may crash, read outside the input, loop without end or run away
// with memory; each walk keeps to a budget of entries and bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/open/essence.h"
#include "file/file_types.h"
#include "file/ioctl_requests.h"
#include "fuzz/fuzz_support.h"
#include "tests/file/memory_file.h"

namespace {

struct Budget {
    int entries = 2000;
    std::int64_t bytes = std::int64_t{8} << 20;
    unsigned depth = 64;
};

void ReadFile(ri_file& file, Budget& budget) {
    std::vector<char> buffer(4096);
    unsigned got = 0;
    do {
        file.Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        budget.bytes -= got;
    } while (got != 0 && file.Good() && budget.bytes > 0);
    file.DiscardError();
    const file_off_t size = file.Size();
    file.DiscardError();
    for (const file_off_t at : {size / 2, file_off_t{0}, size - 1, size + 10}) {
        file.Seek(at);
        file.Read(buffer.data(), 100, got);
        file.DiscardError();
    }
}

void Attributes(i_dir::iterator& entry) {
    static_cast<void>(entry.DisplayName());
    static_cast<void>(entry.Size());
    static_cast<void>(entry.ModificationTime());
    static_cast<void>(entry.CreationTime());
    static_cast<void>(entry.DOSAttributes());
    static_cast<void>(entry.UnixPermissions());
    static_cast<void>(entry.OwnerID());
    static_cast<void>(entry.GroupID());
    static_cast<void>(entry.OwnerSID());
    static_cast<void>(entry.HardLinkCount());
    static_cast<void>(entry.DeviceMajor());
    static_cast<void>(entry.DeviceMinor());
    static_cast<void>(entry.HasSubdirectories());
    static_cast<void>(entry.InodeId());
    static_cast<void>(entry.SymbolicLinkTarget());
    get_raw_extended_attributes_ioctl extended;
    entry.IOCTL(extended);
    delete[] extended.data;
    get_raw_security_ioctl security;
    entry.IOCTL(security);
    delete[] security.descriptor;
    entry.DiscardError();
}

void Walk(ri_dir& dir, Budget& budget, unsigned depth, bool plan) {
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator());
    dir.DiscardError();
    for (; entry != nullptr && entry->Good() && budget.entries > 0 && budget.bytes > 0;
         entry->Next()) {
        --budget.entries;
        const file_char_t* name = entry->FileName();
        if (name == nullptr) {
            continue;
        }
        const std::u16string own = name;
        if (plan && depth == 0) {
            plan_item_reading_ioctl request;
            entry->IOCTL(request);
            entry->DiscardError();
        }
        Attributes(*entry);
        if (entry->FileType() >= FILE_TYPE_DIRECTORY) {
            if (depth < budget.depth) {
                std::unique_ptr<ri_dir> inner(dir.OpenDir(entry.get()));
                dir.DiscardError();
                if (inner != nullptr) {
                    Walk(*inner, budget, depth + 1, plan);
                    std::unique_ptr<ri_dir> up(inner->OpenDir(u".."));
                    inner->DiscardError();
                }
            }
            continue;
        }
        std::unique_ptr<ri_file> file(dir.OpenI(entry.get(), false));
        dir.DiscardError();
        if (file != nullptr) {
            ReadFile(*file, budget);
        }
        // The same file by its name, as a path is looked up.
        std::unique_ptr<i_dir::iterator> again(dir.GetIterator(own.c_str()));
        std::unique_ptr<ri_file> named(dir.OpenI(own.c_str(), false));
        dir.DiscardError();
        if (named != nullptr && budget.bytes > 0) {
            unsigned got = 0;
            char head[64];
            named->Read(head, sizeof head, got);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes = fuzz::Bytes(data, size);
    fuzz::FixHeaderChecks(bytes);
    file_test::memory_file file(std::move(bytes));
    auto essence = fuzz::OpenArchive(file);
    if (essence == nullptr) {
        return 0;
    }
    const unsigned count = fuzz::PointCount(*essence);
    Budget budget;
    for (unsigned pit = 0; pit < count; ++pit) {
        std::unique_ptr<ri_dir> top;
        if (essence->OpenPointDir(pit, &top).Code() == 0 && top != nullptr) {
            Walk(*top, budget, 0, false);
        }
    }
    // Again on an archive opened anew, its reading shared through the first
    // point that opens: the other points' headers and trees are then read
    // through the sharing too.
    essence.reset();
    file.Rewind();
    file.DiscardError();
    essence = fuzz::OpenArchive(file);
    if (essence == nullptr) {
        return 0;
    }
    Budget shared_budget;
    bool shared = false;
    for (unsigned pit = 0; pit < count; ++pit) {
        std::unique_ptr<ri_dir> top;
        if (essence->OpenPointDir(pit, &top).Code() != 0 || top == nullptr) {
            continue;
        }
        if (!shared) {
            share_item_reading_ioctl request;
            top->IOCTL(request);
            top->DiscardError();
            shared = true;
        }
        Walk(*top, shared_budget, 0, true);
    }
    return 0;
}
