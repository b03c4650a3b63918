// Raises an error chain with an operating-system cause, serialises it, prints
// the bytes and reads them back, printing each record of the chain and the
// engine's full report of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.h"
#include "common/utf8.h"
#include "processor/format/form_err.h"

namespace {

// The file layer's "cannot open" code (module 4, number 7).
constexpr unsigned kOpenFailed = Common::CreateMessageCode(4, 7);

Common::Error CheckReadable(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        const std::string text = std::string("cannot open ") + path;
        Common::Error error(LINE_TAG, kOpenFailed, text.c_str());
        error.AddPosixError(cause);
        return error;
    }
    ::close(fd);
    return Common::Success;
}

std::string Utf8(const char16_t* text) {
    std::string out;
    Common::ConvertToUtf8(out, text, SIZE_MAX);
    return out;
}

void PrintHex(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::printf("  %04zx ", at);
        for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i) {
            std::printf(" %02x", static_cast<unsigned char>(bytes[i]));
        }
        std::printf("\n");
    }
}

void PrintFields(const Common::Error& record) {
    std::string list = record.GetFieldList();
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        if (const char* text = record.GetAStringField(name.c_str())) {
            std::printf("      field %s = \"%s\" (8-bit text)\n", name.c_str(), text);
        } else if (const char16_t* wide = record.GetWStringField(name.c_str())) {
            std::printf("      field %s = \"%s\" (UTF-16 text)\n", name.c_str(),
                        Utf8(wide).c_str());
        } else {
            const std::uint64_t number = record.GetNumberField(name.c_str());
            std::printf("      field %s = %" PRIu64 " (number)\n", name.c_str(), number);
        }
    }
}

void PrintChain(const Common::Error& error) {
    int index = 0;
    for (Common::Error record = error; record; record = record.Suberror(), ++index) {
        std::u16string text;
        record.GetText(text);
        const Common::LineTag tag = record.GetLineTag();
        std::printf("  #%d code 0x%08x tag 0x%016" PRIx64, index, record.Code(), tag.value);
        if (tag.file != nullptr) {
            std::printf(" (%s:%u, %s)", tag.file, tag.line, tag.function);
        }
        std::printf("\n      text \"%s\"\n", Utf8(text.c_str()).c_str());
        PrintFields(record);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/nonexistent/qva-error-demo/archive.qva";
    const Common::Error error = CheckReadable(path);
    if (!error) {
        std::printf("%s opened without error; name a missing file to see an error chain\n", path);
        return 0;
    }
    std::printf("raised:\n");
    PrintChain(error);

    const std::string bytes = error.Serialize();
    std::printf("serialised, %zu bytes:\n", bytes.size());
    PrintHex(bytes);

    const Common::Error read = Common::Error::Deserialize(bytes.data(), bytes.size());
    std::printf("read back:\n");
    PrintChain(read);

    std::string report;
    Processor::DoErrorFormat(read).toUTF8String(report);
    std::printf("as the engine reports it:\n%s\n", report.c_str());

    const bool same = read.Serialize() == bytes;
    std::printf("written again: %s\n", same ? "same bytes" : "DIFFERENT bytes");
    return same ? 0 : 1;
}
