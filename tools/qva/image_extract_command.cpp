// qva image extract ARCHIVE DEST [--point N] [PATH...] [--password-file F]:
// files of a point of a partition-image archive copied into a folder by the
// engine's restore operation, the same road the operations take: the archive
// becomes an archive computer, the point's partitions are mounted read-only
// as drive letters (C: its first partition, D: the next, ...) and the copy
// brings back owners, modes, times, links and hard links.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/event_log.h"
#include "da_api/da_properties.h"
#include "da_api/da_property.h"
#include "da_api/da_startup.h"
#include "file/file_error.h"
#include "processor/backup/restore.h"
#include "processor/backup/stream.h"
#include "processor/file/selection_item.h"
#include "processor/diskadm/da_browser.h"
#include "resizer/kit/archive_seams.h"
#include "resizer/kit/kit_hooks.h"
#include "tools/qva/commands.h"
#include "tools/qva/image_location.h"
#include "tools/qva/opened_archive.h"
#include "tools/support/escaped_text.h"
#include "tools/support/event_text.h"

namespace qva {

namespace {

// The archive as the command names it, as the location of the engine's
// operation; extract only reads it.
class NamedImageFile final : public NamedImageLocation {
  public:
    using NamedImageLocation::NamedImageLocation;

  protected:
    DaProcessor::ArchiveOutput _CreateWriter(bool&, std::int64_t, Common::Error& error) override {
        error = Common::Error(LINE_TAG, FILE_READONLY);
        return {};
    }
};

// The restore operation with the command's location in place of a folder's.
class ExtractRestore final : public DaProcessor::Restore {
  public:
    void UseArchive(const std::string& path) {
        _SetStream(std::make_unique<NamedImageFile>(this, path),
                   Processor::String::fromUTF8(path));
    }
};

// The engine's warnings and errors while the restore runs, on standard error.
// Not while the archive opens: its first try as a file archive fails by
// design on an image archive and says so.
std::mutex g_extractPrint;
unsigned g_extractErrors = 0;
std::atomic<bool> g_extractOpened{false};
void PrintExtractEvent(Common::EventLevel level, unsigned module, unsigned code,
                       const char16_t* text, void*, unsigned) {
    if (level < Common::EventWarning || !g_extractOpened.load()) {
        return;
    }
    const std::string plain = tools::PlainText(text != nullptr ? std::u16string(text) : u"");
    const std::lock_guard<std::mutex> hold(g_extractPrint);
    g_extractErrors += level >= Common::EventError ? 1 : 0;
    std::fprintf(stderr, "qva: %s %u/%u: %s\n", level >= Common::EventError ? "error" : "warning",
                 module, code, plain.c_str());
}

class ExtractEvents {
  public:
    ExtractEvents() { Common::AddEventFuncW(&PrintExtractEvent); }
    ~ExtractEvents() { Common::RemoveEventFuncW(&PrintExtractEvent); }
    ExtractEvents(const ExtractEvents&) = delete;
    ExtractEvents& operator=(const ExtractEvents&) = delete;
};

// The identifier of the point at image index `wanted` of the archive
// computer (none: the newest point); false when there is no such point.
bool PointGuid(unsigned computer, const std::optional<unsigned>& wanted,
               DaProcessor::PitGuid& guid) {
    const DaProcessor::CurrentSection section;
    DaSetProperty(DAP_COMPUTER, computer);
    da_value point = 0xFFFFFFFF;
    if (wanted.has_value()) {
        DaSetProperty(DAP_ARCHIVE_PIT_CUR, *wanted);
        point = DaGetProperty(DAP_ARCHIVE_PIT_UUID) != 0 ? *wanted : 0xFFFFFFFF;
    } else {
        DaSetProperty(DAP_ARCHIVE_PIT_CUR, 0xFFFFFFFF);
        for (;;) {
            DaSetProperty(DAP_ARCHIVE_PIT_NEXT, 0);
            const da_value next = DaGetProperty(DAP_ARCHIVE_PIT_CUR);
            if (next == 0xFFFFFFFF) {
                break;
            }
            point = next;
        }
        DaSetProperty(DAP_ARCHIVE_PIT_CUR, point);
    }
    const da_value id = point != 0xFFFFFFFF ? DaGetProperty(DAP_ARCHIVE_PIT_UUID) : 0;
    if (id == 0) {
        return false;
    }
    std::memcpy(&guid, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id)), sizeof guid);
    return true;
}

// A path of the point: one that names no drive is in the first partition.
Processor::String InPoint(const std::string& path) {
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) {
        return Processor::String(std::u16string_view(Wide(path)));
    }
    const std::string inside = path.starts_with("/") ? path.substr(1) : path;
    return Processor::String(std::u16string_view(Wide("C:/" + inside)));
}

int ExtractRun(const options& args) {
    std::error_code failed;
    const std::filesystem::path destination = std::filesystem::absolute(args.target, failed);
    if (failed) {
        std::fprintf(stderr, "qva: %s: cannot be made absolute\n",
                     tools::Escaped(args.target).c_str());
        return kFailed;
    }
    Processor::String password;
    if (!args.password_file.empty()) {
        std::u16string wide;
        if (Common::Error error = ReadPassword(args.password_file, &wide); error.Code() != 0) {
            return Fail(args.password_file, error);
        }
        password = Processor::String(std::u16string_view(wide));
        std::fill(wide.begin(), wide.end(), u'\0');
    }

    const ExtractEvents events;
    const Processor::AutoRef<ExtractRestore> restore(new ExtractRestore);
    // Started before the archive opens: a start later would drop the
    // archive computer the opening made.
    if (!restore->StartComputer()) {
        std::fprintf(stderr, "qva: the engine's disk layer does not start\n");
        return kFailed;
    }
    restore->UseArchive(args.archive);
    if (!password.isEmpty()) {
        restore->SetPassword(password);
    }
    Processor::WipeString(password);
    if (restore->OpenRead() != DaProcessor::ImageArchive::OPEN_OK) {
        std::fprintf(stderr, "qva: %s: cannot be opened as an image archive%s\n",
                     tools::Escaped(args.archive).c_str(),
                     args.password_file.empty()
                         ? " (an archive with a password needs --password-file)"
                         : "");
        return kFailed;
    }
    g_extractOpened = true;
    if (!restore->IsImageArchive()) {
        std::fprintf(stderr, "qva: %s: is a file archive; qva restore reads it\n",
                     tools::Escaped(args.archive).c_str());
        return kFailed;
    }
    unsigned current = 0;
    const unsigned computer = restore->GetComputer(current);
    DaProcessor::PitGuid guid;
    if (computer == 0 || !PointGuid(computer, args.image, guid) || !restore->SelectPitUID(guid)) {
        std::fprintf(stderr, "qva: %s: no point in time%s\n", tools::Escaped(args.archive).c_str(),
                     args.image.has_value() ? (" at image " + std::to_string(*args.image)).c_str()
                                            : "");
        return kFailed;
    }
    // The empty path selects the whole point: without a path the operation
    // would restore the partitions onto disks instead of copying files.
    DaProcessor::Paths paths;
    for (const std::string& path : args.paths) {
        paths.push_back(InPoint(path));
    }
    if (paths.empty()) {
        paths.push_back(Processor::String());
    }
    restore->SelectArchiveFiles(paths, {});
    restore->SelectDestination(Processor::String::fromUTF8(destination.string()));
    std::int32_t result = 1;
    if (restore->Prepare(nullptr)) {
        result = restore->Execute(nullptr);
    }
    restore->Done();
    if (result != 0 && g_extractErrors == 0) {
        std::fprintf(stderr, "qva: %s: the restore %s\n", tools::Escaped(args.archive).c_str(),
                     result == 2 ? "was cancelled" : "failed");
    }
    return result == 0 ? 0 : kFailed;
}

}  // namespace

int RunImageExtract(const options& args) {
    resizer::kit::RegisterDiskKit();
    resizer::kit::RegisterImageArchiveSeams();
    const int status = ExtractRun(args);
    if (DaIsStarted()) {
        DaCleanup();
    }
    return status;
}

}  // namespace qva
