#include "da_api/kit_events_adapter.h"

#include <new>

#include "common/line_tag.h"
#include "da_api/da_callbacks.h"
#include "platform/diskkit/kit_events.h"

namespace DaApi {

namespace {

// Hands each event of the kit to the call function of its registry slot,
// which keeps the receivers' exceptions on the engine's side.
class registry_sink final : public diskkit::event_sink {
  public:
    std::uint32_t FdiskError(std::uint32_t disk, std::int32_t operation, std::uint32_t sector,
                             std::uint32_t value) override {
        return CallFdiskErrorCallBack(disk, static_cast<Fdisk::DiskOp>(operation), sector, value);
    }
    std::uint32_t LockError(std::uint32_t partition, std::uint32_t flags,
                            const wchar_t* open_files) override {
        return CallLockErrorCallBack(partition, flags, open_files);
    }
    std::uint32_t DiskLockError(std::uint32_t disk, const char16_t* owner) override {
        return CallDiskLockErrorCallBack(disk, owner);
    }
    void LockProgress(std::uint32_t partition, std::uint32_t done, std::uint32_t total,
                      std::uint32_t more) override {
        CallLockProgressCallBack(partition, done, total, more);
    }
    void Snapshot(std::uint32_t partition, bool succeeded) override {
        CallSnapshotCallBack(partition, succeeded);
    }
    void Check(std::uint32_t id, bool flag, std::uint32_t done, std::uint32_t total) override {
        DaCallCheckCallBack(id, flag, done, total);
    }
    void ResizerProgress(std::uint32_t done, std::uint32_t total) override {
        DaCallResizerCallBack(done, total);
    }
    void DaError(std::uint32_t number, std::uint32_t partition, std::uint32_t property,
                 std::uint32_t code, const std::u16string& text, bool detailed) override {
        const Common::Error error(LINE_TAG, code, text.empty() ? nullptr : text.c_str());
        DaCallErrorCallBack(number, partition, static_cast<da_property>(property), error, detailed);
    }
};

}  // namespace

void ConnectKitEvents() {
    // Never destroyed: the kit may raise events while the process ends. It
    // holds nothing but its table and lives in static storage, so a plug-in
    // unloaded and loaded again leaves no allocation behind.
    alignas(registry_sink) static unsigned char storage[sizeof(registry_sink)];
    static registry_sink* const sink = new (storage) registry_sink;
    diskkit::SetEventSink(sink);
}

}  // namespace DaApi
