// The process-wide source of random bytes: GUIDs, temporary names, archive
// identifiers and password salts draw on it.
#pragma once

namespace Common {

// Fills the buffer with size random bytes from the kernel (getrandom, then
// "/dev/urandom"). Only if both fail do the bytes come from the C library
// generator seeded with the time. Never fails; safe from any thread.
void Randomize(void* buffer, unsigned size);

}  // namespace Common

using Common::Randomize;
