// An existing archive opened for reading by the commands that only read it
// (list, verify, ls, cat, restore, clone), with the failure report they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/open/essence.h"
#include "common/error.h"
#include "tools/qva/archive_files.h"
#include "tools/qva/archive_lock.h"
#include "tools/qva/options.h"

namespace qva {

inline constexpr int kFailed = 1;

// Says "qva: WHAT: ERROR" on standard error; kFailed.
int Fail(const std::string& what, const Common::Error& error);

// The name in native bytes (empty when it cannot be converted) and back.
std::string Native(const std::u16string& name);
std::u16string Wide(const std::string& text);

// Milliseconds since 1970 as "2026-12-16 11:00:05" (UTC).
std::string TimeText(std::int64_t ms);

// The archive opened for reading, its gate opened with the password file's
// password when one is given.
struct opened_archive {
    // Shared: no writer changes the archive while it is read. Declared
    // first, so that it outlives the archive's files.
    archive_lock lock;
    archive_place place;
    std::unique_ptr<ri_file> file;
    std::unique_ptr<Archive::EssenceImpl> essence;
};

// False with the exit status (the failure said) when the archive cannot be
// opened or the password does not open it.
bool OpenForReading(const options& args, opened_archive& out, int& status);

// The archive's password gate did not open: with a password that was given,
// or without one. Not a permission error (0x40014 all the same).
Common::Error WrongPassword(bool given);

// Takes the archive's lock (a local archive only: on a backup node the node
// decides); kFailed with the failure said when it is held the other way.
int LockArchive(const options& args, const std::string& archive, bool exclusive,
                archive_lock& lock);

}  // namespace qva
