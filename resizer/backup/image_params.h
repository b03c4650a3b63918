// The disk and partition records of an image list as tag-length-value
// stores. Encoders add the record's tags to a store being built; decoders read
// them from a parsed store and leave Done() to the caller, who reads the
// record's other tags (its areas) from the same store.
//
// Contract: decoders throw resizer errors: a value wider than its field, an
// option tag with a value or a record without a file-system marker is an
// unsupported image version; a record the readers above could not use safely
// (no sectors, no image sectors, two file-system markers, an old ntfs value
// that cannot be converted, a system name that does not match its count) is
// a corrupt image. Encoders throw internal errors for values the format
// cannot hold (a hide mode above 2, a file-system type above 11).
#pragma once

#include "resizer/backup/image_list.h"

namespace resizer {

class StoreBuilder;
class StoreReader;

void EncodeHardDisk(StoreBuilder& store, const HardDiskParameters& disk);
void DecodeHardDisk(StoreReader& store, HardDiskParameters& disk);
void EncodePartition(StoreBuilder& store, const PartitionParameters& partition);
void DecodePartition(StoreReader& store, PartitionParameters& partition);
void EncodeExtraPartition(StoreBuilder& store, const ExtraPartitionParameters& extra);
void DecodeExtraPartition(StoreReader& store, ExtraPartitionParameters& extra);

// Tag 129: n, then the n low bytes, then the n high bytes (trailing zero
// bytes dropped by the store).
void EncodeSystemName(StoreBuilder& store, unsigned tag, const SystemName& name);
void DecodeSystemName(StoreReader& store, unsigned tag, SystemName& name);

}  // namespace resizer
