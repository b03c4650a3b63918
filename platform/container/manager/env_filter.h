// Which parts of a container's configuration a getInfo filter keeps.
//
// The container records of getInfo always carry the container's EID and
// state; its configuration comes along only when asked for, and a filter
// narrows it to groups of registry keys, so that a caller that needs only
// the paths, say, is not handed the rest of a container's settings. The
// bits are the request's 1877 value (docs/container-stand-in.md, "Filter").
#pragma once

#include <string>

#include "platform/container/registry/registry.h"

namespace QXA::envfilter {

// One bit per group of registry keys.
inline constexpr unsigned kIdentity = 1u << 0;   // EID, VEID, NAME
inline constexpr unsigned kState = 1u << 1;      // STATUS
inline constexpr unsigned kStorage = 1u << 2;    // VE_PRIVATE, VE_ROOT, VELAYOUT
inline constexpr unsigned kTemplates = 1u << 3;  // OSTEMPLATE, TEMPLATES, UUID
inline constexpr unsigned kResources = 1u << 4;  // QOS, QUOTA_STATE, DISK_*
inline constexpr unsigned kOther = 1u << 5;      // every other key
// No configuration at all, and all of it.
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kAll = 0xffffffffu;

// The group bit of a registry key.
unsigned KeyGroup(const std::string& key);

// record with only the configuration keys the filter's groups hold (the
// typed fields of dropped keys emptied, the layout then 4, as for a file
// without VELAYOUT). The number, EID and state, which the record carries
// outside its configuration, stay.
ContainerPlatform::ContainerRecord Filtered(const ContainerPlatform::ContainerRecord& record, unsigned filter);

}  // namespace QXA::envfilter
