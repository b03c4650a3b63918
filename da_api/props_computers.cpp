// The computers: selecting, loading and closing them, and the points in time
// of an image-archive computer.
#include <atomic>
#include <cstring>

#include "da_api/computer_loaders.h"
#include "da_api/da_startup.h"
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaProcessor {

namespace {

std::atomic<ComputerLoader> g_archive_loader{nullptr};
std::atomic<ComputerLoader> g_remote_loader{nullptr};
std::atomic<ArchiveChecker> g_archive_checker{nullptr};

}  // namespace

void SetArchiveComputerLoader(ComputerLoader loader) {
    g_archive_loader.store(loader);
}
void SetRemoteComputerLoader(ComputerLoader loader) {
    g_remote_loader.store(loader);
}
void SetArchiveChecker(ArchiveChecker checker) {
    g_archive_checker.store(checker);
}

}  // namespace DaProcessor

namespace DaApi {

namespace {

std::optional<diskkit::computer_info> CurrentComputer() {
    const std::uint32_t id = Context().computer;
    return id == 0 ? std::nullopt : diskkit::Model().GetComputer(id);
}

da_value ReadComputer() {
    return Context().computer;
}

da_value WriteComputer(da_value value) {
    const bool known =
        value != 0 && diskkit::Model().GetComputer(static_cast<std::uint32_t>(value)).has_value();
    SelectComputer(known ? static_cast<std::uint32_t>(value) : 0);
    if (value != 0 && !known)
        SetThreadError(DA_ERROR_NO_COMPUTER);
    return 0;
}

da_value ReadComputerLocal() {
    const auto computer = NeedComputer();
    return computer.has_value() ? Flag(computer->local) : 0;
}

da_value WriteComputerLocal(da_value) {
    SelectComputer(diskkit::kLocalComputerId);
    if (Context().computer == 0)
        SetThreadError(DA_ERROR_NO_COMPUTER);
    return 0;
}

da_value ReadComputerArchive() {
    const auto computer = NeedComputer();
    return computer.has_value() ? Flag(computer->archive) : 0;
}

// The next image-archive computer after the current one; none after the last.
da_value WriteComputerArchive(da_value) {
    const std::uint32_t current = Context().computer;
    const std::vector<std::uint32_t> computers = diskkit::Model().Computers();
    bool past_current = current == 0;
    for (const std::uint32_t id : computers) {
        if (past_current) {
            const auto info = diskkit::Model().GetComputer(id);
            if (info.has_value() && info->archive) {
                SelectComputer(id);
                return 0;
            }
        }
        past_current = past_current || id == current;
    }
    SelectComputer(0);
    return 0;
}

void Opened(std::uint32_t computer) {
    SelectComputer(computer);
    if (Context().computer == 0)
        SetThreadError(DA_ERROR_NO_COMPUTER);
}

da_value WriteOpenLocal(da_value) {
    const bool loaded = diskkit::Model().LoadLocalComputer(DaGetStartupFlags());
    Opened(loaded ? diskkit::kLocalComputerId : 0);
    return 0;
}

da_value WriteOpenArchive(da_value value) {
    const DaProcessor::ComputerLoader loader = DaProcessor::g_archive_loader.load();
    Opened(loader != nullptr ? loader(value) : 0);
    return 0;
}

da_value WriteOpenRemote(da_value value) {
    const DaProcessor::ComputerLoader loader = DaProcessor::g_remote_loader.load();
    Opened(loader != nullptr && value != 0 ? loader(value) : 0);
    return 0;
}

da_value WriteCloseComputer(da_value) {
    const auto computer = NeedComputer();
    if (!computer.has_value())
        return 0;
    diskkit::Model().CloseComputer(computer->id);
    Context().computer = 0;
    SelectComputer(diskkit::kLocalComputerId);
    return 0;
}

// The stand-in never needs a restart to finish its work, and the engine
// never restarts the host.
da_value ReadNeedRebootAfter() {
    NeedComputer();
    return 0;
}

// The stand-in loads no remote computers.
da_value ReadComputerRemote() {
    NeedComputer();
    return 0;
}

da_value WriteComputerRemote(da_value) {
    SelectComputer(0);
    SetThreadError(DA_ERROR_NO_COMPUTER);
    return 0;
}

da_value ReadComputerError() {
    const auto computer = NeedComputer();
    return computer.has_value() ? computer->error : 0;
}

// The easy-volume disk, which the stand-in never has, is not counted.
da_value ReadDisks() {
    const auto computer = NeedComputer();
    return computer.has_value() ? computer->disks.size() : 0;
}

// The letters 'A' to 'Z' (bits 0 to 25) that no partition of the computer
// holds.
da_value ReadFreeLetters() {
    const auto computer = NeedComputer();
    if (!computer.has_value())
        return 0;
    da_value free = (da_value{1} << 26) - 1;
    for (const std::uint32_t disk : computer->disks) {
        const auto info = diskkit::Model().GetDisk(disk);
        for (const std::uint32_t id :
             info.has_value() ? info->partitions : std::vector<std::uint32_t>()) {
            const auto partition = diskkit::Model().GetPartition(id);
            const char letter =
                partition.has_value() ? static_cast<char>(partition->letter & ~0x20) : 0;
            if (letter >= 'A' && letter <= 'Z')
                free &= ~(da_value{1} << (letter - 'A'));
        }
    }
    return free;
}

// Drive letters are not this platform's.
da_value ReadCanSetLetter() {
    NeedComputer();
    return 0;
}

// Commits the disks and releases the volume locks while a commit replays:
// the stand-in's disks need nothing of that.
da_value WriteSyncDisks(da_value) {
    NeedComputer();
    return 0;
}

// ---- Points in time of an image archive ----

// The current computer when it is an image archive; error 19 otherwise.
std::optional<diskkit::computer_info> NeedArchive() {
    std::optional<diskkit::computer_info> computer = NeedComputer();
    if (computer.has_value() && !computer->archive) {
        SetThreadError(DA_ERROR_NO_COMPUTER);
        return std::nullopt;
    }
    return computer;
}

const diskkit::point_info* CurrentPoint() {
    const auto archive = NeedArchive();
    if (!archive.has_value())
        return nullptr;
    const diskkit::point_info* point = diskkit::Model().FindPoint(archive->id, Context().point);
    if (point == nullptr)
        SetThreadError(DA_ERROR_NO_COMPUTER);
    return point;
}

da_value ReadPointCur() {
    return NeedArchive().has_value() ? Context().point : diskkit::kNoPoint;
}

da_value WritePointCur(da_value value) {
    const auto computer = CurrentComputer();
    if (!computer.has_value()) {
        SetThreadError(DA_ERROR_NO_COMPUTER);
        return 0;
    }
    Context().point = static_cast<std::uint32_t>(value);
    if (!computer->archive)
        SetThreadError(DA_ERROR_NO_COMPUTER);
    return 0;
}

// The first disk, in disk order, whose point comes after the current one.
da_value WritePointNext(da_value) {
    const auto computer = CurrentComputer();
    property_context& c = Context();
    if (!computer.has_value()) {
        SetThreadError(DA_ERROR_NO_COMPUTER);
        return 0;
    }
    const std::uint32_t current = c.point;
    c.point = diskkit::kNoPoint;
    if (!computer->archive) {
        SetThreadError(DA_ERROR_NO_COMPUTER);
        return 0;
    }
    for (const std::uint32_t id : computer->disks) {
        const auto disk = diskkit::Model().GetDisk(id);
        if (disk.has_value() && disk->point != diskkit::kNoPoint &&
            (current == diskkit::kNoPoint || disk->point > current)) {
            c.point = disk->point;
            return 0;
        }
    }
    return 0;
}

da_value ReadPointUuid() {
    const diskkit::point_info* point = CurrentPoint();
    return point == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(point->uuid.data());
}

// Selects the point whose identifier the 16 bytes at `value` hold.
da_value WritePointUuid(da_value value) {
    property_context& c = Context();
    c.point = diskkit::kNoPoint;
    const auto archive = NeedArchive();
    if (!archive.has_value() || value == 0)
        return 0;
    const auto* wanted = reinterpret_cast<const std::uint8_t*>(value);
    for (const std::uint32_t id : archive->disks) {
        const auto disk = diskkit::Model().GetDisk(id);
        if (!disk.has_value())
            continue;
        const diskkit::point_info* point = diskkit::Model().FindPoint(archive->id, disk->point);
        if (point != nullptr && std::memcmp(point->uuid.data(), wanted, point->uuid.size()) == 0) {
            c.point = point->index;
            return 0;
        }
    }
    return 0;
}

// Checks the current archive computer's archive; the outcome is the
// writer's `error`. The check reads the whole archive, so it runs without the
// engine-wide lock: other requests' property calls go on meanwhile. A replay
// of the kit's history, which holds the lock throughout, checks nothing.
da_value WriteArchiveCheckNow(da_value) {
    const auto archive = NeedArchive();
    const DaProcessor::ArchiveChecker checker = DaProcessor::g_archive_checker.load();
    if (!archive.has_value() || checker == nullptr || Context().replay != replay_kind::none)
        return 0;
    std::uint32_t outcome = 0;
    {
        const DaProcessor::PropertyLockRelease released;
        outcome = checker(archive->id, CallerCancelFlag());
    }
    SetThreadError(outcome);
    return 0;
}

da_value ReadPointDescription() {
    const diskkit::point_info* point = CurrentPoint();
    return point == nullptr ? 0 : reinterpret_cast<std::uintptr_t>(point->description.c_str());
}

da_value ReadPointTime() {
    const diskkit::point_info* point = CurrentPoint();
    return point == nullptr ? 0 : point->time;
}

da_value ReadPointType() {
    const diskkit::point_info* point = CurrentPoint();
    return point == nullptr ? 0 : point->type;
}

}  // namespace

void AddComputerProperties(property_table& table) {
    table[DAP_COMPUTER] = {family::computer, &ReadComputer, &WriteComputer};
    table[DAP_COMPUTER_LOCAL] = {family::computer, &ReadComputerLocal, &WriteComputerLocal};
    table[DAP_COMPUTER_ARCHIVE] = {family::computer, &ReadComputerArchive, &WriteComputerArchive};
    table[DAP_OPEN_LOCAL] = {family::computer, nullptr, &WriteOpenLocal};
    table[DAP_OPEN_ARCHIVE] = {family::computer, nullptr, &WriteOpenArchive};
    table[DAP_OPEN_REMOTE] = {family::computer, nullptr, &WriteOpenRemote};
    table[DAP_CLOSE_COMPUTER] = {family::computer, nullptr, &WriteCloseComputer};
    table[DAP_NEED_REBOOT_AFTER] = {family::computer, &ReadNeedRebootAfter, nullptr};
    table[DAP_COMPUTER_REMOTE] = {family::computer, &ReadComputerRemote, &WriteComputerRemote};
    table[DAP_COMPUTER_ERROR] = {family::computer, &ReadComputerError, nullptr};
    table[DAP_DISKS] = {family::computer, &ReadDisks, nullptr};
    table[DAP_FREE_LETTERS] = {family::computer, &ReadFreeLetters, nullptr};
    table[DAP_CAN_SET_LETTER] = {family::computer, &ReadCanSetLetter, nullptr};
    table[DAP_SYNC_DISKS] = {family::computer, nullptr, &WriteSyncDisks};
    // System restore for all volumes, and the platform code (134).
    AddAttributes<object_kind::computer, true, DAP_SYSTEM_RESTORE, kDaPropertyPlatformCode>(
        table, family::computer);

    table[DAP_ARCHIVE_PIT_CUR] = {family::archive_point, &ReadPointCur, &WritePointCur};
    table[DAP_ARCHIVE_PIT_NEXT] = {family::archive_point, nullptr, &WritePointNext};
    table[DAP_ARCHIVE_PIT_UUID] = {family::archive_point, &ReadPointUuid, &WritePointUuid};
    table[DAP_ARCHIVE_PIT_DESC] = {family::archive_point, &ReadPointDescription, nullptr};
    table[DAP_ARCHIVE_PIT_TIME] = {family::archive_point, &ReadPointTime, nullptr};
    table[DAP_ARCHIVE_PIT_TYPE] = {family::archive_point, &ReadPointType, nullptr};
    // Checking the archive later (the stand-in's archives are read as they
    // come, so nothing waits for a later check) or now, and its read speed.
    table[DAP_ARCHIVE_CHECK] = {family::archive_point, nullptr, [](da_value) {
                                    (void)NeedArchive();
                                    return da_value{0};
                                }};
    table[DAP_ARCHIVE_CHECK_NOW] = {family::archive_point, nullptr, &WriteArchiveCheckNow};
    table[DAP_ARCHIVE_SPEED] = {family::archive_point, nullptr, [](da_value v) {
                                    if (NeedArchive().has_value())
                                        WriteSetting(DAP_ARCHIVE_SPEED, v);
                                    return da_value{0};
                                }};
    // The image index of the current partition of an archive computer.
    table[DAP_ARCHIVE_INDEX] = {family::archive_point,
                                [] {
                                    if (!NeedArchive().has_value())
                                        return da_value{0};
                                    const auto partition = NeedPartition();
                                    return partition.has_value() &&
                                                   partition->image != diskkit::kNoPoint
                                               ? da_value{partition->image}
                                               : da_value{0};
                                },
                                nullptr};
}

}  // namespace DaApi
