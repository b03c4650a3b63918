// The input layout the partition-image reader targets share with
// image_list_fuzz, so that one set of seeds serves all of them: byte 0 holds
// switches (bit 0: offer the password "pw"), byte 1 is the target's own
// choice, bytes 2 to 8 are image_list_fuzz's file time and ignored here, and
// the rest is the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "resizer/backup/image_reader.h"
#include "tests/file/memory_file.h"

namespace image_fuzz {

inline constexpr std::size_t kHeaderBytes = 9;
inline constexpr char kPassword[] = "pw";
inline constexpr unsigned kPasswordLength = 2;

struct Input {
    bool password = false;
    unsigned choice = 0;
    std::string archive;
};

inline std::optional<Input> Split(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) {
        return std::nullopt;
    }
    return Input{.password = (data[0] & 1) != 0,
                 .choice = data[1],
                 .archive = std::string(reinterpret_cast<const char*>(data + kHeaderBytes),
                                        size - kHeaderBytes)};
}

// The archive opened by the reader over a file in memory, with the password
// offered when asked; null when the reader refuses the bytes.
inline std::unique_ptr<BackupImageReader> OpenReader(const std::string& archive,
                                                     bool password) {
    std::unique_ptr<BackupImageReader> reader;
    if (BackupImageReader::Create(std::make_unique<file_test::memory_file>(archive), &reader)
            .Code() != 0) {
        return nullptr;
    }
    if (password) {
        reader->SetPassword(kPassword, kPasswordLength);
    }
    return reader;
}

}  // namespace image_fuzz
