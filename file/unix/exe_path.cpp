/*
 * Reads the link once into a function static, from which the wide form is built on its first
 * request, so the returned pointers stay valid until static destruction.
 */
#include "file/unix/exe_path.h"

#include <unistd.h>

#include <string>

namespace {

std::string ReadExePath() {
    char buffer[4096];
    // readlink writes no terminator, so the returned length bounds the string; -1 on failure
    // yields an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

const std::string& NativeExePath() {
    static const std::string path = ReadExePath();
    return path;
}

}  // namespace

const char* DoGetExeFullPath() {
    return NativeExePath().c_str();
}

const char16_t* GetExeFullPath() {
    static const std::u16string path = [] {
        std::u16string wide;
        for (const char c : NativeExePath()) {
            // Where char is signed, a high byte would be negative and miss the test below; 0xE9
            // becomes 0xF8E9, while 0x41 stays 0x0041.
            const auto byte = static_cast<unsigned char>(c);
            wide.push_back(byte >= 0x80 ? static_cast<char16_t>(0xF800 + byte) : byte);
        }
        return wide;
    }();
    return path.c_str();
}
