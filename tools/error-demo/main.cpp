// error-demo: raises an error chain with an operating-system cause, prints
// each record and the engine's full report of it, serialises it, prints the
// bytes, reads them back, prints the records read and checks that they give
// the same bytes again.
//
//   error-demo [PATH]      (a path that cannot be opened; --help for the usage)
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
#include "tools/support/command_line.h"

namespace {

// The file layer's "cannot open" code (module 4, number 7).
constexpr unsigned kOpenFailed = Common::CreateMessageCode(4, 7);

// Gives Common::Success when the path opens for reading. Otherwise it gives a kOpenFailed error
// with the system's errno value added as its cause, which is the chain that main() prints and
// serialises.
Common::Error CheckReadable(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before anything else runs, because building the text and the error object
        // may allocate memory or make calls that overwrite it.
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

// Prints 16 bytes a row behind the row's hexadecimal offset. For 20 bytes that is row 0000 with
// sixteen bytes and row 0010 with the last four; an empty string prints nothing.
void PrintHex(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::printf("  %04zx ", at);
        for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i) {
            // Without the cast a byte such as 0xE2 would be sign-extended where char is signed,
            // and would print as ffffffe2.
            std::printf(" %02x", static_cast<unsigned char>(bytes[i]));
        }
        std::printf("\n");
    }
}

// The field list is one string of names separated by commas. The list does not give the types, so
// each name is looked up as 8-bit text, then as UTF-16 text, and is taken as a number when both
// lookups give null.
void PrintFields(const Common::Error& record) {
    std::string list = record.GetFieldList();
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        // The last name has no comma after it. With "path,code" the first round takes 0 to 4 and
        // moves start to 5. The second finds no comma, takes 5 to 9 and sets start to 10, which is
        // past the end and stops the loop.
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
    // Goes from the outermost error to its cause: #0 is the error as raised and #1 the operating
    // system's record below it. The walk ends at the first record that tests false, as
    // Common::Success does.
    for (Common::Error record = error; record; record = record.Suberror(), ++index) {
        std::u16string text;
        record.GetText(text);
        const Common::LineTag tag = record.GetLineTag();
        std::printf("  #%d code 0x%08x tag 0x%016" PRIx64, index, record.Code(), tag.value);
        // The place is printed only when the tag has a file name, so a null pointer never reaches
        // the %s conversions.
        if (tag.file != nullptr) {
            std::printf(" (%s:%u, %s)", tag.file, tag.line, tag.function);
        }
        std::printf("\n");
        if (!text.empty()) {
            std::printf("      text \"%s\"\n", Utf8(text.c_str()).c_str());
        }
        PrintFields(record);
        // Platform records keep the errno value in their "code" field, so the system's own wording
        // can be looked up again, also for a record that was read back.
        if (record.Code() == Common::kPlatformErrorCode) {
            const auto number = static_cast<int>(record.GetNumberField("code"));
            std::printf("      errno %d: %s\n", number, std::strerror(number));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "/nonexistent/qva-error-demo/archive.qva";
    const tools::tool_usage usage = {
        .name = "error-demo",
        .description =
            "Raises the error chain of a file that cannot be opened (an engine error "
            "with the operating system's cause), prints it and the engine's report of "
            "it, serialises it, reads it back and checks that it gives the same bytes "
            "again. Exits 1 when it does not.",
        .paths = {{.name = "PATH",
                   .help = "The file to open (default: one that does not exist)",
                   .value = &path,
                   .required = false}},
    };
    // A negative status means that the command line was accepted and the program goes on. Zero or
    // more is the exit status to end with.
    if (const int status = tools::ParseCommandLine(usage, argc, argv); status >= 0) {
        return status;
    }
    const Common::Error error = CheckReadable(path.c_str());
    if (!error) {
        std::printf("%s opened without error; name a missing file to see an error chain\n",
                    path.c_str());
        return 0;
    }
    std::printf("raised:\n");
    PrintChain(error);

    // The report of the chain as raised: a chain read back keeps no source
    // places, so its report would show them empty.
    std::string report;
    Processor::DoErrorFormat(error).toUTF8String(report);
    std::printf("as the engine reports it:\n%s\n", report.c_str());

    const std::string bytes = error.Serialize();
    std::printf("serialised, %zu bytes:\n", bytes.size());
    PrintHex(bytes);

    // The length is passed along with the pointer, as the serialised bytes are binary and may hold
    // zeros.
    const Common::Error read = Common::Error::Deserialize(bytes.data(), bytes.size());
    std::printf("read back:\n");
    PrintChain(read);

    // Comparing the second serialisation with the first checks the whole chain at once, without a
    // field by field comparison. The result also decides the exit status.
    const bool same = read.Serialize() == bytes;
    std::printf("written again: %s\n", same ? "same bytes" : "DIFFERENT bytes");
    return same ? 0 : 1;
}
