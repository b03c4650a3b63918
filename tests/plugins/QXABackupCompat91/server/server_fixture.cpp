/*
 * Sets the process-wide storage, rights and logging for one test, seeds finished backups and reads
 * them back, and joins two in-memory channel ends. SetUp makes the scratch folder the default
 * storage and collects log lines in a shared list. SeedBackup writes records there, which ChainOf
 * and SerializerOf read again. TearDown must end leftover transfers before it removes the log
 * sink. Both channel ends hold one shared state with a lock, a closed flag and a queue for each
 * direction.
 */
#include "tests/plugins/QXABackupCompat91/server/server_fixture.h"

#include "platform/agent/configuration.h"
#include "platform/agent/logger.h"
#include "platform/agent/message.h"
#include "platform/agent/security.h"
#include "platform/agent/storage_config.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"
#include "plugins/QXABackupCompat91/channel/transfer_registry.h"

namespace server_test {

std::string Id(const char* time, const char* env) {
    return std::string(env) + "/" + time;
}

// side_ stays 0 for the first end and becomes 1 for the second; it is the only difference between
// them.
std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> MemoryChannel::Pair() {
    auto shared = std::make_shared<Shared>();
    auto a = std::make_shared<MemoryChannel>();
    auto b = std::make_shared<MemoryChannel>();
    a->shared_ = shared;
    b->shared_ = shared;
    b->side_ = 1;
    return {a, b};
}

int MemoryChannel::send(std::unique_ptr<QXL::QXLMessage> message) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->closed)
        return -1;
    // Each end reads queues[side_] and writes to the other: a message from side 0 goes into
    // queues[1]. Both ends wait on one condition, so all waiters are woken and each checks its own
    // queue.
    shared_->queues[1 - side_].push_back(std::move(message));
    shared_->changed.notify_all();
    return 0;
}

int MemoryChannel::receive(std::unique_ptr<QXL::QXLMessage>& message) {
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->changed.wait(hold, [this] { return shared_->closed || !shared_->queues[side_].empty(); });
    // An empty queue after the wait can only mean closed. Messages sent before the close are still
    // delivered first; -1 comes once they are used up.
    if (shared_->queues[side_].empty())
        return -1;
    message = std::move(shared_->queues[side_].front());
    shared_->queues[side_].pop_front();
    return 0;
}

void MemoryChannel::close() {
    // Closing either end closes the pair. Queued messages stay, but further sends fail.
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closed = true;
    shared_->changed.notify_all();
}

bool MemoryChannel::isClosed() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->closed;
}

void ServerTest::SetUp() {
    QXL::QXLDSConfiguration configuration;
    configuration.location.path = dir_.Path();
    QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
    QXL::QXLConfiguration::setLocalEID(kNode);
    QXL::QXLBackupStorageMBaseLocal::clearFailures();
    QXL::QXLBackupStorageMBaseLocal::clearStorages();
    QXL::QXLLibFunctionality::setStorageOverride(nullptr);
    QXL::QXLLibFunctionality::setStorageUnavailable(false);
    QXL::allowRight(102);
    old_level_ = QXL::debug_level;
    QXL::debug_level = 4;
    // The sink holds its own shared pointers to the list and its lock, not the test object, so a
    // transfer thread that logs late can't reach destroyed members.
    QXL::setLogSink([lines = lines_, lock = lines_lock_](int, const std::string& line) {
        std::lock_guard<std::mutex> hold(*lock);
        lines->push_back(line);
    });
}

void ServerTest::TearDown() {
    // A transfer the test started and did not end is closed and waited for,
    // as the plug-in's shut-down does: otherwise its receiver thread could
    // still run while the process exits and the registry it leaves is gone.
    QXA::Jqr91::TransferRegistry::Process().Shutdown();
    // The registry belongs to the process, so it has to accept transfers again for the next test.
    QXA::Jqr91::TransferRegistry::Process().Reopen();
    QXL::setLogSink({});
    QXL::debug_level = old_level_;
    QXL::QXLBackupStorageMBaseLocal::clearFailures();
    QXL::QXLLibFunctionality::setStorageOverride(nullptr);
    QXL::allowRight(102);
}

void ServerTest::SeedBackup(const Seed& seed) {
    const std::string id = Id(seed.time, seed.env);
    // createBackup takes no node argument and works under the local id, so that id is switched for
    // this one call and then put back to kNode.
    QXL::QXLConfiguration::setLocalEID(seed.node);
    ASSERT_EQ(storage_.createBackup(id, nullptr), 0);
    QXL::QXLConfiguration::setLocalEID(kNode);
    QXL::QXLAnyData block(1307);
    auto cursor = block.getIterator();
    cursor.putValue(seed.type, 1007);
    // Type 0 is a full backup and gets no base field.
    if (seed.type != 0)
        cursor.putValue(Id(seed.base, seed.env), 1498);
    if (!seed.chain.empty()) {
        std::vector<std::string> chain;
        for (const char* time : seed.chain)
            chain.push_back(Id(time, seed.env));
        QXA::Jqr91::writeChainList(block.block(), chain);
    }
    ASSERT_EQ(storage_.putSerializerData(id, block, nullptr), 0);
    ASSERT_EQ(storage_.markTransferStarted(id, nullptr), 0);
    ASSERT_EQ(storage_.markRecordFilled(id, nullptr), 0);
}

std::shared_ptr<QXL::QXLBackupDeserializerParams> ServerTest::Params(const QXL::QXLBackupOptions& options,
                                                                    const char* env) {
    auto params = std::make_shared<QXL::QXLBackupDeserializerParams>();
    params->envEid.fromString(env);
    // The options are copied, so a test may change its own object afterwards without affecting
    // these parameters.
    params->options = std::make_shared<QXL::QXLBackupOptions>(options);
    return params;
}

// Returns a copy, so the caller can walk through it while transfer threads go on logging.
std::vector<std::string> ServerTest::LogLines() const {
    std::lock_guard<std::mutex> hold(*lines_lock_);
    return *lines_;
}

void ServerTest::ClearLog() {
    std::lock_guard<std::mutex> hold(*lines_lock_);
    lines_->clear();
}

bool ServerTest::Logged(const std::string& text) const {
    std::lock_guard<std::mutex> hold(*lines_lock_);
    for (const std::string& line : *lines_) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

bool ServerTest::FolderExists(const std::string& id) {
    std::string path;
    return storage_.getBackupFolder(id, path, nullptr) == 0;
}

std::vector<std::string> ServerTest::ChainOf(const std::string& id) {
    QXL::QXLAnyData block(1307);
    std::vector<std::string> chain;
    // A failed read and an unreadable list both end as an empty chain, so callers can't tell them
    // from a backup without entries.
    if (storage_.getSerializerData(id, block, nullptr) == 0 && QXA::Jqr91::readChainList(block.block(), chain) != 0)
        chain.clear();
    return chain;
}

QXL::QXLMessageTree ServerTest::SerializerOf(const std::string& id) {
    QXL::QXLAnyData block(1307);
    // A failed read is reported but does not stop the test; the caller then gets whatever the
    // block holds.
    EXPECT_EQ(storage_.getSerializerData(id, block, nullptr), 0);
    return block.block();
}

}  // namespace server_test
