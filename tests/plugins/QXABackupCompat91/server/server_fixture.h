// What the tests of the backup node's prototypes share: a backup storage in a
// scratch folder as the node's default storage, backups seeded into it with
// the chain fields a real run leaves, the log lines of a test, and an
// in-memory channel pair.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/agent/channel_end.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/storage/backup_storage.h"
#include "platform/agent/storage_config.h"
#include "tests/support/temp_dir.h"

namespace server_test {

inline constexpr char kEnv[] = "0a1b2c3d-0000-4000-8000-00000000000e";
inline constexpr char kOtherEnv[] = "0a1b2c3d-0000-4000-8000-0000000000ee";
inline constexpr char kNode[] = "0a1b2c3d-0000-4000-8000-00000000000f";
inline constexpr char kOtherNode[] = "0a1b2c3d-0000-4000-8000-0000000000ff";

struct Seed {
    const char* time;          // 14 digits
    int type = 0;              // 1007
    const char* base = "";     // 1498 (a time of this environment)
    std::vector<const char*> chain = {};  // 1501 (times), none when empty
    const char* node = kNode;
    const char* env = kEnv;
};

std::string Id(const char* time, const char* env = kEnv);

// One end of an in-memory channel pair.
class MemoryChannel : public QXL::QXLChannelEndPrototype {
  public:
    static std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> Pair();
    int send(std::unique_ptr<QXL::QXLMessage> message) override;
    int receive(std::unique_ptr<QXL::QXLMessage>& message) override;
    void close() override;
    bool isClosed() const override;

  private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::unique_ptr<QXL::QXLMessage>> queues[2];
        bool closed = false;
    };
    std::shared_ptr<Shared> shared_;
    int side_ = 0;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A finished backup with its records as a real run leaves them.
    void SeedBackup(const Seed& seed);
    std::shared_ptr<QXL::QXLBackupDeserializerParams> Params(const QXL::QXLBackupOptions& options,
                                                            const char* env = kEnv);
    bool Logged(const std::string& text) const;
    // The log lines so far, and a fresh start: transfer threads log while a
    // test reads, so both go through the log's lock.
    std::vector<std::string> LogLines() const;
    void ClearLog();
    bool FolderExists(const std::string& id);
    std::vector<std::string> ChainOf(const std::string& id);
    QXL::QXLMessageTree SerializerOf(const std::string& id);

    test::TempDir dir_{"backup_node"};
    QXL::QXLBackupStorageMBaseLocal storage_;
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> lines_lock_ = std::make_shared<std::mutex>();
    int old_level_ = 0;
};

}  // namespace server_test
