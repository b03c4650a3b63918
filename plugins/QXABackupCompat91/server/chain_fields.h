// The chain fields of a backup's serializer data block and the tags of the
// backup node's answers, shared by the backup side that writes them and the
// restore side that reads them (docs/backup-storage.md, "Chain fields").
#pragma once

namespace QXA::Jqr91::chain {

// The serializer data block and the metadata block travel under this tag.
inline constexpr int kTagBlock = 1307;
// Backup type: 0 full; otherwise the incremental type (non-zero).
inline constexpr int kTagBackupType = 1007;
// In an incremental backup's block: the id of its chain's full backup.
inline constexpr int kTagBaseId = 1498;
// In the full backup's block: the chain, full backup first, one item each.
inline constexpr int kTagChain = 1501;
inline constexpr int kTagChainItem = 1010;
// In the answer of prepareBackup: the new backup's id.
inline constexpr int kTagBackupId = 1979;
// Command arguments of the operators.
inline constexpr int kTagFileName = 1156;
inline constexpr int kTagCloseOnFinish = 1683;
inline constexpr int kTagInfo = 1134;

}  // namespace QXA::Jqr91::chain
