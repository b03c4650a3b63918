// The local tree on a small fixture: a file, a folder, a symbolic link chain, a
// dangling link, a FIFO, a name that is not valid UTF-8 (bytes 61 E9 62), a
// 255-byte name, a read-only folder, and hidden-looking names.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "file/dir_iterator.h"
#include "file/unix/posix_dir.h"
#include "temp_tree.h"

namespace file_test {

// 127 times "é" (C3 A9) and "x": 255 bytes, 128 UTF-16 units.
std::string LongNative();
std::u16string LongName();

// Text for failure messages.
std::string Printable(const std::u16string& text);

class PosixTreeTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // The iterator on a named item (GetIterator(name)); fails the test when null.
    std::unique_ptr<i_dir::iterator> Item(const std::u16string& name);
    // Reads the whole file.
    static std::string ReadAll(i_file& file);

    TempTree tree_;
    std::unique_ptr<posix_dir> dir_;
};

}  // namespace file_test
