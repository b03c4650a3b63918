// The path of the running executable.
#pragma once

// The native path from "/proc/self/exe" in a process-wide buffer; empty when it
// cannot be read. Made once.
const char* DoGetExeFullPath();
// The same path as UTF-16, owned by the module: each byte of 0x80 and above
// becomes U+F800 + byte, the others stay as they are (the file-name converter
// is not used). Made once.
const char16_t* GetExeFullPath();
