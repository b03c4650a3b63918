/*
 * Turns a container's EID into two results: its record, written into the backup's data block, and
 * a flat summary of text values. collect looks the record up through the local container manager,
 * builds both results in local values and hands them over at the end. The factory further down
 * creates a new collector for each request, and the registration function places that factory in
 * the backup kit under the collector's type name.
 */
#include "platform/container/collector/metadata_collector.h"

#include <utility>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/last_error.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/service/env_service.h"

namespace QXA {
namespace {

// The key is stored twice, as the map key and as the child's own name, so a child read on its own
// still says what it holds.
void AddSummary(QXL::QXLInfo& info, const std::string& key, const std::string& text) {
    QXL::QXLInfo child;
    child.name = key;
    child.text = text;
    info.children.emplace(key, std::move(child));
}

}  // namespace

int QXAEnvMetadataCollector::collect(QXL::QXLAnyData& data, QXL::QXLInfo& info, const QXL::QXLEID& eid) {
    if (eid.isNull()) {
        QXL::setErrorMessage("No container EID to collect metadata of");
        return -1;
    }
    std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>> records;
    if (QXAEnvMLocal().getInfo({eid.toString()}, &records, QXAEnvMLocal::kAllConfig) != 0) {
        return -1;
    }
    // The lookup can succeed and still find nothing. That case gets its own message here, while a
    // failed lookup returns above without setting one.
    if (records.empty()) {
        QXL::setErrorMessage("Container %s is not registered", eid.toString().c_str());
        return -1;
    }
    const ContainerPlatform::ContainerRecord& record = *records.front();
    const QXL::QXLEnv env = MakeEnvRecord(record);

    // Built aside, so that a failure leaves both values as they were.
    QXL::QXLAnyData filled = data;
    QXL::QXLTreeIterator cursor = filled.getIterator();
    if (QXL::putObject(cursor, env, QXL::QXLEnv::Writer(), envtags::kEnvItem) != 0) {
        QXL::setErrorMessage("The record of container %u cannot be written", record.veid);
        return -1;
    }
    QXL::QXLInfo summary;
    summary.name = kContainerCollectorType;
    AddSummary(summary, "eid", eid.toString());
    // Numbers are stored as decimal text, so veid 101 becomes "101".
    AddSummary(summary, "veid", std::to_string(record.veid));
    AddSummary(summary, "name", record.name);
    AddSummary(summary, "ostemplate", record.os_template);
    AddSummary(summary, "status", std::to_string(record.status));
    // Both moves come after the last step that reports a failure, so the caller does not get a new
    // record with an old summary.
    data = std::move(filled);
    info = std::move(summary);
    return 0;
}

namespace {

class EnvMetadataCollectorFactory
    : public QXL::QXLFunctionalFactoryLocal<QXL::QXLBackupFunctionality::CollectorSP> {
  public:
    // The access provider is ignored, because collect finds what it needs from the EID alone.
    QXL::QXLBackupFunctionality::CollectorSP createNew(QXL::QXLAccessProviderSP) override {
        return std::make_shared<QXAEnvMetadataCollector>();
    }
};

}  // namespace

void registerEnvMetadataCollector() {
    // -1 means an earlier call registered the type; that registration stays.
    const int taken = QXL::QXLFunctionality<QXL::QXLBackupFunctionality>::kit()
                          .getBackupMetadataCollectorMultiplexer()
                          .registerLocalFactory(std::make_shared<EnvMetadataCollectorFactory>(),
                                                kContainerCollectorType);
    static_cast<void>(taken);
}

}  // namespace QXA
