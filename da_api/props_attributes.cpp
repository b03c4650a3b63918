// The attributes the stand-in keeps for computers, disks and partitions: a
// write stores the value for the current object, a read gives it back (0
// until written). The real kit would read and change its disk model; the
// stand-in's model knows only what the mount table tells.
#include "da_api/property_table.h"

namespace DaApi {

namespace {

// The current object of the kind; 0 (with the family's error) when missing.
std::uint32_t CurrentObject(object_kind kind) {
    switch (kind) {
        case object_kind::computer:
            return NeedComputer().has_value() ? Context().computer : 0;
        case object_kind::disk:
            return NeedDisk().has_value() ? Context().disk : 0;
        case object_kind::partition:
            return NeedPartition().has_value() ? Context().partition : 0;
    }
    return 0;
}

}  // namespace

da_value ReadAttribute(object_kind kind, std::uint32_t property) {
    const std::uint32_t object = CurrentObject(kind);
    if (object == 0)
        return 0;
    const auto& attributes = Context().attributes;
    const auto found = attributes.find({kind, object, property});
    return found == attributes.end() ? 0 : found->second;
}

da_value WriteAttribute(object_kind kind, std::uint32_t property, da_value value) {
    const std::uint32_t object = CurrentObject(kind);
    if (object != 0)
        Context().attributes[{kind, object, property}] = value;
    return 0;
}

}  // namespace DaApi
