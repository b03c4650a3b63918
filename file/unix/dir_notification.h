// Change notification of the local tree: what posix_dir::EnableNotification
// starts.
//
// One thread, shared by the whole process, polls the watched directories one
// at a time by their modification time and calls the listener of a directory
// whose time has moved. The first look at a directory only records its time;
// a directory that cannot be examined counts as changed (so one that vanishes
// is reported once, and again when it comes back). A notification fires once:
// the directory leaves the polling ring until ResumeNotification.
//
// The pause between two looks is max(period / watched, floor) milliseconds
// (1000 and 100 by default), measured on the monotonic clock, so with up to
// ten watched directories each is looked at about once a second.
//
// The thread starts with every signal blocked (Common::Thread) at the first
// EnableNotification. It is stopped and joined when the library's static
// objects are destroyed (at exit or unload), never earlier, so that no engine
// code runs on it once the code may be gone; a listener being called at that
// moment is waited for. Watches made after that are kept but never polled.
//
// Listeners run on the polling thread without any lock held; they may enable,
// disable or resume watches from inside Notify. The directory given to Notify
// is a temporary over the watched path. A directory may be destroyed while its
// listener is being called: the watch then goes once the call has returned.
#pragma once

#include <string>

// The pause after a look when count directories are watched (count >= 1).
unsigned NotificationPause(unsigned count);

// For tests: the period and floor of the pause, in milliseconds.
void SetNotificationPeriod(unsigned period_ms, unsigned floor_ms);

// For tests: the number of looks the thread has taken so far, and a wait of up
// to timeout_ms (monotonic) until it reaches count; false when the time ran out.
unsigned long long NotificationLooks();
bool WaitForNotificationLooks(unsigned long long count, unsigned timeout_ms);

// For tests: waits up to timeout_ms (monotonic) until the watched directory
// over native_path, in the polling ring, has had its first look. False when
// the time ran out.
bool WaitForFirstNotificationLook(const std::string& native_path, unsigned timeout_ms);
