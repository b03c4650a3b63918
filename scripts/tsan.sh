#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer and runs the threaded ones under it:
# every test of the common layer and of the object layer, the file layer's
# threading tests (advanced copy, data pipe, change notification, shared
# directory errors, threads at unload), the operations framework's commits and
# concurrent property calls, the unload test, the backup node's threads:
# four transfers at once, cut, cancelled and stopped ones, and two threads
# reading through proxy files of one channel, and two backup operations at
# once on two volumes, one cancelled; the backup's readers and the work pool
# that backups at once share, and the data area's writer over it; the
# restore's flusher, stream read-ahead, a big file's chunk read-ahead and big
# files written side by side (the tools these tests start are built with the
# sanitizer too, and a report in them
# fails their exit status); the partition images' job queue, restore pipeline
# and streams, with two partitions and a disk of one archive read from three
# threads; the engine bridge's snapshot adapters of two backups at once on
# two threads, and a cancelled request stopping its operation from the
# progress adapter; agent-container-node's batch (two backups of two
# containers and a restore at once, one cancelled); the agent's counted objects
# released on two threads at once, the plug-in's entry (a transfer still
# running at shut-down), its loading and unloading, and the control connection
# (8 calls at once on one node, one of them cancelled); the backup node's
# two increments of one chain stored and finished at once; two selective
# restores into two containers at once, one cancelled; hauls at once
# between two node processes (backups of several containers through
# agent-run, one cancelled, and a restore beside them; two whole restores
# at once, one cancelled); the tree copy of a selection beside its size
# walk, and a selection walked at once with its copy for another thread.
# Any report fails
# the run (the sanitizer then ends the test program with status 66).
#
#   scripts/tsan.sh                          # build dir build-tsan, all cores
#   QVA_TSAN_JOBS=2 taskset -c 0,1 scripts/tsan.sh   # as on a 2-core runner
#
# QVA_TSAN_BUILD_DIR chooses the build directory; TSAN_OPTIONS, when set, is
# used as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qva_install_deps

build="${QVA_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${QVA_TSAN_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVA_TSAN=ON -DQVA_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs" --target \
  common_tests processor_tests file_tests threads_unload_tests unload_tests \
  diskadm_tests da_api_tests \
  concurrent_transfers_tests node_channel_tests proxy_tests agent-backup-node node-channel-shell \
  crafted_peer backup_operation_tests qva resizer_library_tests resizer_backup_tests \
  archive_tests archive_backup_tests progress_adapter_tests container_node_tests \
  agent-container-node agent_tests control_connection_tests plugin_entry_tests plugin_unload_tests \
  agent-run QXABackupCompat91 data_channel_tests channel_probe_plugin \
  backup_node_prototype_tests selective_restore_tests selective_items_tests qx-platform-fake
cmake --build "$build" -j "$jobs" --target node_concurrency_tests qx-platform-fake

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
file_threading='AdvancedCopyTest.*:DataPipeTest.*:DirNotification*:OSFilesThreadsTest.*:FileObjectTest.*'
status=0
run() {
  echo "== $*"
  "$@" || { echo "!! failed: $*"; status=1; }
}
cd "$build"
run tests/common/common_tests --gtest_brief=1
run tests/processor/processor_tests --gtest_brief=1
run tests/file/file_tests --gtest_brief=1 --gtest_filter="$file_threading"
run tests/file/threads_unload_tests --gtest_brief=1
run tests/processor/diskadm/diskadm_tests --gtest_brief=1
run tests/da_api/da_api_tests --gtest_brief=1 --gtest_filter='ConcurrencyTest.*:KitEventsTest.*'
run tests/unload/unload_tests --gtest_brief=1
run tests/plugins/QXABackupCompat91/concurrent_transfers_tests --gtest_brief=1
run tests/plugins/QXABackupCompat91/node_channel_tests --gtest_brief=1 --gtest_filter='CutAndCancelTest.*'
run tests/plugins/QXABackupCompat91/proxy_tests --gtest_brief=1 --gtest_filter='ProxyTest.Threads*'
run tests/plugins/QXABackupCompat91/progress_adapter_tests --gtest_brief=1 \
  --gtest_filter='SnapshotAdapterTest.TwoBackups*:ProgressAdapterTest.ACancelled*'
run tests/plugins/QXABackupCompat91/container_node_tests --gtest_brief=1 --gtest_filter='*Batch*'
run tests/resizer/library/resizer_library_tests --gtest_brief=1 --gtest_filter='JobQueue.*'
run tests/resizer/backup/resizer_backup_tests --gtest_brief=1 \
  --gtest_filter='RestorePipeline.*:PartitionStream.*:DiskStream.*:ImageReader.DevicesOfOneReader*'
run tests/processor/backup/backup_operation_tests --gtest_brief=1 --gtest_filter='BackupTest.TwoRuns*:BackupTest.Cancel*'
run tests/archive/archive_tests --gtest_brief=1 \
  --gtest_filter='WorkPoolTest.*:AsyncWriter*:RestoreFlusher*:VolumeSync*:PopulatedTarget.EachFile*:ChunkReadAhead*:StreamPrefetch*:StreamCache*:PitDirTest.AWalkThatShares*:SharedSource*:RestorerTest.*Big*:TreeCopy.ASelection*:SelectionDirTest.ACopyForAnotherThread*'
run tests/archive/archive_backup_tests --gtest_brief=1
run tests/platform/agent_tests --gtest_brief=1 --gtest_filter='RefCounterTest.*:OperatorRegistryTest.*:DataChannelTest.*'
run tests/plugins/QXABackupCompat91/plugin_entry_tests --gtest_brief=1
run tests/unload/plugin_unload_tests --gtest_brief=1
run tests/plugins/QXABackupCompat91/control_connection_tests --gtest_brief=1
run tests/plugins/QXABackupCompat91/data_channel_tests --gtest_brief=1
run tests/plugins/QXABackupCompat91/backup_node_prototype_tests --gtest_brief=1 \
  --gtest_filter='BackupStoreTest.TwoIncrements*'
run tests/plugins/QXABackupCompat91/selective_restore_tests --gtest_brief=1 \
  --gtest_filter='SelectiveRestoreTest.TwoContainers*'
run tests/plugins/QXABackupCompat91/selective_items_tests --gtest_brief=1 \
  --gtest_filter='ItemReadAhead.*:SelectiveItemsTest.ABackedUpTree*'
run tests/plugins/QXABackupCompat91/node_concurrency_tests --gtest_brief=1
exit "$status"
