// The agent's smaller services: request contexts, the per-thread last-error
// text, the levelled log, folders made deep, the storage configuration, the
// request header of the stand-in, and counted objects.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/agent/error_tables.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/agent/ref_counter.h"
#include "platform/agent/request_context.h"
#include "platform/agent/request_header.h"
#include "platform/agent/storage_config.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(AgentServicesTest, CancelCallsListenersOnce) {
    QXL::QXLRequestContextPrototype context;
    int heard = 0, removed = 0;
    context.addCancelListener([&] { ++heard; });
    // The id returned here is the handle for taking the listener out again. Removed before the
    // cancel, it must not run, so its counter stays at 0.
    const int id = context.addCancelListener([&] { ++removed; });
    context.removeCancelListener(id);
    EXPECT_FALSE(context.isCancelled());
    context.cancel();
    // The second cancel has no effect on listeners: the counter stays at 1.
    context.cancel();
    EXPECT_TRUE(context.isCancelled());
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(removed, 0);
    // A listener added after the cancel hears it at once.
    context.addCancelListener([&] { ++heard; });
    EXPECT_EQ(heard, 2);
    QXL::QXLRequestProgressData progress;
    progress.info = std::string("half");
    progress.percent = 50;
    // A progress listener hears each report, and may use the context.
    std::vector<int> heard_percent;
    context.addProgressListener([&](const QXL::QXLRequestProgressData& report) {
        heard_percent.push_back(report.percent);
        // Cancelling from inside the callback would deadlock if reportProgress() held a
        // non-recursive lock that cancel() needs while calling its listeners.
        context.cancel();
    });
    // The report still answers 0 and is kept in progress(), although the context was cancelled
    // long before.
    EXPECT_EQ(context.reportProgress(progress), 0);
    EXPECT_EQ(heard_percent, std::vector<int>{50});
    ASSERT_EQ(context.progress().size(), 1u);
    EXPECT_EQ(context.progress()[0].info.text, "half");
}

TEST(AgentServicesTest, LastErrorIsPerThreadAndLogHonoursLevels) {
    // The text goes in as an argument, so its percent sign is not taken for a format directive.
    QXL::setErrorMessage("%s", "main 100%");
    std::thread other([] {
        // The message set by the main thread is not visible here, and the one set below does not
        // replace it, as the check after the join shows.
        EXPECT_STREQ(QXL::getErrorMessage(), "");
        QXL::setErrorMessage("other %d", 2);
        EXPECT_STREQ(QXL::getErrorMessage(), "other 2");
    });
    other.join();
    EXPECT_STREQ(QXL::getErrorMessage(), "main 100%");

    std::vector<std::string> lines;
    // The sink refers to the local vector, so it has to be taken out again before the test
    // returns.
    QXL::setLogSink([&](int level, const std::string& line) { lines.push_back(line); });
    const int saved = QXL::debug_level;
    // At level 2 the first message passes and the level 3 message is dropped. The put without a
    // level is dropped as well, since just one line arrives.
    QXL::debug_level = 2;
    const auto log = QXL::Log2("Module", "file.cpp", 12, "Function", "void Function()");
    // The argument "%d" must come out literally; formatting the finished line a second time would
    // try to expand it.
    log.put(1, "one %s", "%d");
    log.put(3, "three");
    log.put("own level");
    QXL::debug_level = saved;
    QXL::setLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR Module file.cpp:12 Function: one %d");
}

TEST(AgentServicesTest, DeepFolders) {
    test::TempDir scratch("qva_agent");
    const std::string deep = scratch / "a/b/c";
    EXPECT_EQ(QXL::mkDeepDir(deep, 0700, false), 0);
    struct stat status;
    ASSERT_EQ(::stat(deep.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(QXL::mkDeepDir(deep, 0700, false), 0);
    // The last argument decides about an existing folder: false accepts it with 0, true answers
    // EEXIST. Errors come back as the errno value itself, not as -1.
    EXPECT_EQ(QXL::mkDeepDir(deep, 0700, true), EEXIST);
    FILE* file = std::fopen((scratch / "plain").c_str(), "w");
    std::fclose(file);
    // A plain file stands where a parent folder is needed, which no mkdir can get past.
    EXPECT_EQ(QXL::mkDeepDir(scratch / "plain/x", 0700, false), ENOTDIR);
}

TEST(AgentServicesTest, StorageConfiguration) {
    QXL::QXLDSConfiguration smb;
    smb.location.type = QXL::DSLT_SMB;
    smb.location.path = "//store/backups/qx";
    smb.location.authName.first.set("operator");
    // The configuration is static and shared by all instances, so the temporary object below reads
    // what was set here. The second half of authName was never set and must come back unspecified,
    // not as an empty value.
    QXL::QXLBackupStorageMLocal::setStorageConfig(smb);
    QXL::QXLDSConfiguration read;
    EXPECT_EQ(QXL::QXLBackupStorageMLocal().getStorageConfig(&read), 0);
    EXPECT_EQ(read.location.type, QXL::DSLT_SMB);
    EXPECT_EQ(read.location.path, "//store/backups/qx");
    EXPECT_TRUE(read.location.authName.first.isSpecified());
    EXPECT_EQ(read.location.authName.first.get(), "operator");
    EXPECT_FALSE(read.location.authName.second.isSpecified());
    EXPECT_EQ(QXL::QXLBackupStorageMLocal().getStorageConfig(nullptr), -1);
    // Puts back a default configuration, because the shared one would outlive this test.
    QXL::QXLBackupStorageMLocal::setStorageConfig(QXL::QXLDSConfiguration());
}

TEST(AgentServicesTest, RequestHeader) {
    QXL::RequestHeader header{.restore = true, .container = "c1", .backup_id = "b3",
                              .bases = {"b1", "b2"}};
    auto message = QXL::encodeRequestHeader(header);
    QXL::RequestHeader read;
    QXL::QXLRequestErrorData refusal;
    ASSERT_TRUE(QXL::decodeRequestHeader(*message, read, refusal));
    EXPECT_TRUE(read.restore);
    EXPECT_EQ(read.bases, header.bases);
    EXPECT_FALSE(QXL::isRequestEnd(*message));
    EXPECT_TRUE(QXL::isRequestEnd(*QXL::encodeRequestEnd()));

    struct Case {
        QXL::RequestHeader header;
        int refusal;
    };
    // Names are checked for path parts such as "..", for slashes and for NUL bytes, in the base
    // list too. One base over the limit gets a different code from a bad name.
    const Case cases[] = {
        {.header = {.container = "../x", .backup_id = "b", .bases = {}}, .refusal = QXL::kErrorNameRefused},
        {.header = {.container = "c", .backup_id = "a/b", .bases = {}}, .refusal = QXL::kErrorNameRefused},
        {.header = {.container = "c", .backup_id = "b", .bases = {".."}},
         .refusal = QXL::kErrorNameRefused},
        {.header = {.container = "c", .backup_id = std::string("b\0", 2), .bases = {}},
         .refusal = QXL::kErrorNameRefused},
        {.header = {.container = "c", .backup_id = "b",
                    .bases = std::vector<std::string>(QXL::kMaxRequestBases + 1, "x")},
         .refusal = QXL::kErrorParamRequired},
    };
    for (const Case& c : cases) {
        // Encoding accepts these headers unchecked; the refusal comes from the decoder, which is
        // the side that receives foreign data.
        auto bad = QXL::encodeRequestHeader(c.header);
        EXPECT_FALSE(QXL::decodeRequestHeader(*bad, read, refusal));
        EXPECT_EQ(refusal.code, c.refusal) << refusal.text;
    }
    QXL::QXLMessage empty;
    // A message without any fields gets the same code as one with too many bases.
    EXPECT_FALSE(QXL::decodeRequestHeader(empty, read, refusal));
    EXPECT_EQ(refusal.code, QXL::kErrorParamRequired);
}

// Counts its own destructions, which makes the moment of deletion visible to the test. The counter
// is held by reference and must outlive every instance.
class Counted : public QXL::QXLRefCounter {
  public:
    explicit Counted(std::atomic<int>& deleted) : deleted_(deleted) {}
    ~Counted() override { ++deleted_; }

  private:
    std::atomic<int>& deleted_;
};

TEST(AgentServicesTest, CountedObjectGoesWithTheLastReference) {
    std::atomic<int> deleted{0};
    QXL::intrusive_ptr<Counted> first(new Counted(deleted));
    QXL::intrusive_ptr<Counted> second = first;
    EXPECT_EQ(first->refCount(), 2);
    // Moving the pointer into the lambda hands its reference over without adding one; if the
    // source kept a share, the final reset could not delete the object. The lambda is mutable
    // because reset() changes the captured pointer.
    std::thread other([moved = std::move(second)]() mutable { moved.reset(); });
    other.join();
    EXPECT_EQ(deleted, 0);
    first.reset();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
