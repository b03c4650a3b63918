// Stand-in for what the disk kit does with the work a restore leaves for the
// next start: the property writes that frame it, each deferred rename of a
// restored file over a busy target, and the hand-over to the kit's automatic
// partitioning. The real kit carries them out when the machine starts again;
// the stand-in only remembers them, in the order they came, for a test that
// asked to watch.
//
// Nothing is kept unless a test started a recording, so a program that never
// starts one pays one atomic read per call. Thread-safe: every call takes the
// recorder's own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diskkit {

struct recorded_call {
    enum class kind { property, rename, autopart };
    kind what = kind::property;
    std::uint32_t property = 0;  // kind::property
    std::uint64_t value = 0;     // kind::property
    std::u16string source;       // kind::rename: the restored file
    std::u16string target;       // kind::rename: the busy file it replaces

    bool operator==(const recorded_call&) const = default;
};

// Starts a fresh recording (dropping an earlier one).
void StartRecording();
// Ends the recording and hands over what it holds.
std::vector<recorded_call> StopRecording();

void RecordPropertyWrite(std::uint32_t property, std::uint64_t value);
void RecordFileRename(const char16_t* source, const char16_t* target);
void RecordAutopart();

}  // namespace diskkit
