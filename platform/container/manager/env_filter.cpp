/*
 * Narrows a container record to the groups of configuration keys that a bit mask names. Filtered
 * looks up the group of each stored key with KeyGroup and tests it against the mask, then copies
 * the typed fields by the same groups, so that both views of the configuration are cut alike.
 */
#include "platform/container/manager/env_filter.h"

#include <map>

namespace QXA::envfilter {

unsigned KeyGroup(const std::string& key) {
    static const std::map<std::string, unsigned> kGroups = {
        {"EID", kIdentity},         {"VEID", kIdentity},       {"NAME", kIdentity},
        {"STATUS", kState},         {"VE_PRIVATE", kStorage},  {"VE_ROOT", kStorage},
        {"VELAYOUT", kStorage},     {"OSTEMPLATE", kTemplates}, {"TEMPLATES", kTemplates},
        {"UUID", kTemplates},       {"QOS", kResources},       {"QUOTA_STATE", kResources},
    };
    if (const auto found = kGroups.find(key); found != kGroups.end())
        return found->second;
    // What qxctl set stores for the disk limits ("--disk-space X").
    if (key.rfind("DISK_", 0) == 0)
        return kResources;
    return kOther;
}

ContainerPlatform::ContainerRecord Filtered(const ContainerPlatform::ContainerRecord& record, unsigned filter) {
    if (filter == kAll)
        return record;
    // Built up from an empty record, so a typed field whose group is not asked for keeps its
    // default. A field added to the record must be copied here too, or every filter but kAll loses
    // it.
    ContainerPlatform::ContainerRecord out;
    out.veid = record.veid;
    out.eid = record.eid;
    out.status = record.status;
    for (const auto& [key, value] : record.values) {
        if ((KeyGroup(key) & filter) != 0)
            out.values.emplace(key, value);
    }
    const bool identity = (filter & kIdentity) != 0;
    const bool storage = (filter & kStorage) != 0;
    const bool templates = (filter & kTemplates) != 0;
    if (identity)
        out.name = record.name;
    if (storage) {
        out.private_area = record.private_area;
        out.root = record.root;
        out.layout = record.layout;
    }
    if (templates) {
        out.uuid = record.uuid;
        out.os_template = record.os_template;
        out.templates = record.templates;
    }
    if ((filter & kResources) != 0)
        out.qos = record.qos;
    return out;
}

}  // namespace QXA::envfilter
