// A flat directory in memory for the tests of code that keeps its files in a
// directory (archive volumes): what was created, removed and renamed is
// logged, any name can be made to fail, created files can be given a medium
// size after which writes come up short, and the directory can offer an
// unbuffered view ("NCDR") whose files refuse transfers that are not whole,
// aligned sectors.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"

namespace test_support {

struct MemoryNode {
    std::string bytes;
    file_time_t modification_time = 0;
};

struct MemoryTree {
    std::map<std::u16string, std::shared_ptr<MemoryNode>> files;
    // Not 0: the directory answers NCDR with a view of this sector size.
    unsigned sector = 0;
    // The bytes each created file takes before its writes come up short.
    std::size_t medium_capacity = std::numeric_limits<std::size_t>::max();
    // name -> error code of every OpenI, Create, Remove or Rename (from) of it.
    std::map<std::u16string, unsigned> fail_open, fail_create, fail_remove, fail_rename;
    // Answered by GetDriveSize as the free space; negative: not supported.
    file_off_t free_space = -1;
    // "open NAME", "create NAME", "remove NAME", "rename FROM TO", "format".
    std::vector<std::string> log;
    // Unbuffered transfers that were not whole sectors from aligned buffers.
    unsigned alignment_faults = 0;
    // Called around each write of a created or opened file (true before it,
    // false after), from the writing thread: lets a test see when volume
    // writes happen.
    std::function<void(bool)> write_probe;
    // Write-back hints (flush_data_ioctl with start) its files took, each as
    // the size of the file then; while refuse_write_back is set they refuse
    // them as an unknown request.
    std::vector<std::size_t> write_back_starts;
    bool refuse_write_back = false;
    unsigned write_back_refusals = 0;

    void Put(const std::u16string& name, std::string bytes, file_time_t time = 0);
    bool Has(const std::u16string& name) const { return files.count(name) != 0; }
    // The file's bytes; empty when it does not exist.
    std::string Bytes(const std::u16string& name) const;
    // Every name, in order.
    std::vector<std::string> Names() const;
};

// A new directory over the tree; the caller owns it.
rio_dir* NewMemoryDir(std::shared_ptr<MemoryTree> tree);

// ASCII test names as UTF-16 and back.
std::u16string U16(const std::string& text);
std::string Narrow(const std::u16string& text);

}  // namespace test_support
