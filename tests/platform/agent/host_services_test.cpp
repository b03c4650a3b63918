// The agent stand-in's host services: counted objects across threads, the
// operator registry, multiplexers, rights, the configuration's modes and the
// file-system utilities.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/agent/configuration.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/ref_counter.h"
#include "platform/agent/request_local.h"
#include "platform/agent/security.h"
#include "tests/support/temp_dir.h"

namespace {

// Either thread may run the last release, so the destructor can add to this count from the test's
// thread or the helper's; a plain int would itself be a data race.
std::atomic<int> raced_deletions{0};

class RacedObject : public virtual QXL::QXLRefCounter {
  public:
    ~RacedObject() override { ++raced_deletions; }
};

// Two handles share one object and each thread drops one of them. Whichever release brings the
// count to zero has to delete, and the other must not. A lost deletion leaves the counter at 0 and
// a double one raises it to 2, if the program gets that far. One round seldom makes the two
// releases overlap, hence the many rounds.
TEST(RefCounterTest, TheLastReleaseRacingOnTwoThreadsDeletesOnce) {
    for (int round = 0; round < 2000; ++round) {
        raced_deletions = 0;
        QXL::intrusive_ptr<RacedObject> first(new RacedObject);
        QXL::intrusive_ptr<RacedObject> second = first;
        std::atomic<bool> go{false};
        std::thread other([&] {
            // The helper spins instead of sleeping, so its reset starts close to the one below.
            // Without the gate the main thread could finish its release before the helper had even
            // started, and nothing would race.
            while (!go.load()) {
            }
            second.reset();
        });
        go = true;
        first.reset();
        // The join has to come before the check, since the helper may be the one that deletes. It
        // also keeps second and go alive while the lambda still uses them by reference.
        other.join();
        ASSERT_EQ(raced_deletions.load(), 1) << "round " << round;
    }
}

// A factory of no operator, for the registry.
class EmptyFactory : public QXL::QXLOpFactory {
  public:
    explicit EmptyFactory(const char* name) : QXL::QXLOpFactory(name, 0) {}
    // The factory takes its own entry out of the registry as it dies. The test relies on this
    // destructor running while an entry still exists, so the registry must not hold a count of its
    // own on the factory.
    ~EmptyFactory() override { QXL::unregisterOperatorFactory(this); }
    QXL::intrusive_ptr<QXL::QXLOperatorPrototype> newOperator() override { return {}; }
    QXL::intrusive_ptr<QXL::QXLAccesserPrototype> newAccesser(
        QXL::intrusive_ptr<QXL::QXLOperatorPrototype>) override {
        return {};
    }
};

// Both factories carry the same name, so the registry has to tell entries apart by factory and not
// by name alone: the refused one also calls unregisterOperatorFactory from its destructor, and
// that call must leave the first one's entry in place.
TEST(OperatorRegistryTest, ATakenNameKeepsTheFirstFactoryAndEntriesLeaveWithTheirFactory) {
    QXL::intrusive_ptr<EmptyFactory> first(new EmptyFactory("registry_probe"));
    QXL::intrusive_ptr<EmptyFactory> second(new EmptyFactory("registry_probe"));
    EXPECT_EQ(QXL::registerOperatorFactory(first.get()), 0);
    EXPECT_EQ(QXL::registerOperatorFactory(second.get()), -1);
    // The refused one going does not take the first one's entry with it.
    second.reset();
    EXPECT_EQ(QXL::findOperatorFactory("registry_probe").get(), first.get());
    // The count is compared with this earlier value, not with a fixed number. The temporary handle
    // from the lookup above is already gone at this point.
    const long held = first->refCount();
    {
        QXL::intrusive_ptr<QXL::QXLOpFactory> found = QXL::findOperatorFactory("registry_probe");
        // A lookup hands out a counted handle, so whoever found the factory keeps it alive even if
        // its entry leaves meanwhile.
        EXPECT_EQ(first->refCount(), held + 1);
    }
    QXL::unregisterOperatorFactory(first.get());
    // The repeated call finds no entry and has to do nothing. The same happens later, when the
    // destructor unregisters a factory that was already taken out by hand.
    QXL::unregisterOperatorFactory(first.get());
    EXPECT_FALSE(QXL::findOperatorFactory("registry_probe"));
    // Entered again, then gone with the factory itself.
    EXPECT_EQ(QXL::registerOperatorFactory(first.get()), 0);
    // This drops the last handle, so the destructor runs and removes the entry. A registry that
    // kept the bare pointer would now hand out a dead object.
    first.reset();
    EXPECT_FALSE(QXL::findOperatorFactory("registry_probe"));
}

class Made : public QXL::QXLHaulSerializerPrototype {
  public:
    // Keeps the access provider it was built with, so that the test can check that createNew
    // passes its argument on to the constructor.
    explicit Made(QXL::QXLAccessProviderSP access) : access_(std::move(access)) {}
    QXL::QXLAccessProviderSP access_;
};

TEST(MultiplexerTest, RegistrationKeepsTheFirstAndUnregisteringTwiceIsHarmless) {
    QXL::QXLHaulControlFactory kit;
    auto& multiplexer = kit.getBackupSerializerMultiplexer();
    using Handle = QXL::intrusive_ptr<QXL::QXLHaulSerializerPrototype>;
    // Two factories of one type, distinct only by address: comparing pointers after the refused
    // registration shows which one the table kept.
    auto first = std::make_shared<QXL::QXLFunctionalFactoryLocalImpl<Handle, Made>>();
    auto second = std::make_shared<QXL::QXLFunctionalFactoryLocalImpl<Handle, Made>>();
    EXPECT_EQ(multiplexer.registerLocalFactory(first, "qx-linux"), 0);
    EXPECT_EQ(multiplexer.registerLocalFactory(second, "qx-linux"), -1);
    EXPECT_EQ(multiplexer.findLocalFactory("qx-linux"), first);
    // Other groups and kinds are separate tables.
    EXPECT_EQ(kit.getRestoreSerializerMultiplexer().findLocalFactory("qx-linux"), nullptr);

    auto access = QXL::QXLOpSyncAccessPrototype::createInstance("", nullptr);
    Handle made = multiplexer.findLocalFactory("qx-linux")->createNew(access);
    ASSERT_TRUE(made);
    // The returned handle is the sole owner. A factory that added one count too many would show 2
    // here, and the object would never be deleted.
    EXPECT_EQ(made->refCount(), 1);
    EXPECT_EQ(static_cast<Made*>(made.get())->access_.get(), access.get());

    multiplexer.unregisterLocalFactory("qx-linux");
    // Neither a second removal nor a name that was never entered may fail or disturb the table,
    // which must be empty afterwards.
    multiplexer.unregisterLocalFactory("qx-linux");
    multiplexer.unregisterLocalFactory("never-registered");
    EXPECT_EQ(multiplexer.localFactoryCount(), 0u);
}

std::atomic<int> accessers_gone{0};

class CountedAccesser : public QXL::QXLAccesserPrototype {
  public:
    // Holds a counted handle on the operator, while the operator holds one on its accesser.
    // Counting alone never frees such a ring; it has to be broken by hand with initAccesser({}).
    explicit CountedAccesser(QXL::intrusive_ptr<QXL::QXLOperatorPrototype> op) : op_(std::move(op)) {}
    ~CountedAccesser() override { ++accessers_gone; }
    QXL::intrusive_ptr<QXL::QXLOperatorPrototype> getOperator() const override { return op_; }

  private:
    QXL::intrusive_ptr<QXL::QXLOperatorPrototype> op_;
};

class ConfiguredOperator : public QXL::QXLOperatorPrototype {
  public:
    std::vector<std::string> commands() const override { return {}; }
    void call(const std::string&, QXL::QXLRequestLocal&) override {}
    // Notes the argument and then still calls the base, so that the operator's own EID handling
    // takes place and getEID can be checked as well.
    void updateEID(bool announce) override {
        announced.push_back(announce);
        QXL::QXLOperatorPrototype::updateEID(announce);
    }
    // One entry for each updateEID call, in order, so the size tells how many calls
    // setConfiguration caused.
    std::vector<bool> announced;
};

// The agent hands an operator its accesser and its settings more than once
// in its life; what the operator held before must go, and the pair of
// operator and accesser must come apart when the agent drops them.
TEST(OperatorBaseTest, AccesserAndConfigurationReplaceWhatTheOperatorHeld) {
    QXL::intrusive_ptr<ConfiguredOperator> op(new ConfiguredOperator);
    accessers_gone = 0;
    op->initAccesser(QXL::intrusive_ptr<QXL::QXLAccesserPrototype>(new CountedAccesser(op)));
    // The operator held the only handle on the first accesser, because the temporary died with the
    // statement above. Replacing it therefore deletes it at once, which makes accessers_gone 1.
    op->initAccesser(QXL::intrusive_ptr<QXL::QXLAccesserPrototype>(new CountedAccesser(op)));
    EXPECT_EQ(accessers_gone, 1);
    EXPECT_EQ(op->getAccesser()->getOperator().get(), op.get());
    // The operator and its accesser hold each other: a null accesser breaks
    // the pair, and then both go.
    op->initAccesser({});
    // One accesser went when it was replaced and one with the null handle, which makes 2. Each
    // gave back its handle on the operator, so only the local op is left in the count; an accesser
    // still attached would make that count 2.
    EXPECT_EQ(accessers_gone, 2);
    EXPECT_EQ(op->refCount(), 1);

    // The local EID is shared by the whole process. It is saved here and put back at the end, so
    // that later tests see the value they would have seen without this one.
    const std::string node_eid = QXL::QXLConfiguration::getLocalEID();
    QXL::QXLConfiguration::setLocalEID("6f1c2a9e-0000-4000-8000-000000000001");
    QXL::QXLMessageTree first, second;
    first.getIterator().putValue(std::string("/first"), 1);
    second.getIterator().putValue(std::string("/second"), 1);
    op->setConfiguration(&first);
    op->setConfiguration(&second);
    first.getIterator().putValue(std::string("/changed"), 1);  // a copy was kept
    std::string kept;
    ASSERT_NE(op->getConfiguration(), nullptr);
    EXPECT_EQ(QXL::QXLMessageTree(*op->getConfiguration()).getIterator().getValue(kept, 1), 0);
    EXPECT_EQ(kept, "/second");
    // Two non-null configurations gave two calls, both with announce false. The null message
    // further down must not add a third.
    EXPECT_EQ(op->announced, (std::vector<bool>{false, false}));
    EXPECT_EQ(op->getEID(), "6f1c2a9e-0000-4000-8000-000000000001");
    // A null message only drops the configuration.
    op->setConfiguration(nullptr);
    EXPECT_EQ(op->getConfiguration(), nullptr);
    EXPECT_EQ(op->announced.size(), 2u);
    QXL::QXLConfiguration::setLocalEID(node_eid);
}

// The rights are shared state, so the test allows 102 again before it ends. The check of 101 in
// between shows that a denial touches only the right it names.
TEST(SecurityTest, ADeniedRightIsRefusedUntilAllowedAgain) {
    EXPECT_TRUE(QXL::Security::can(102));
    QXL::denyRight(102);
    EXPECT_TRUE(QXL::Security::cannot(102));
    EXPECT_EQ(QXL::Security::context().accessCheck(102), QXL::kErrorRightRefused);
    EXPECT_TRUE(QXL::Security::can(101));
    QXL::allowRight(102);
    EXPECT_TRUE(QXL::Security::can(102));
}

TEST(ConfigurationTest, KeysReadByTypeAndTheNoIteratorMode) {
    QXL::QXLConfiguration::setValue("/probe/number", "7");
    QXL::QXLConfiguration::setValue("/probe/text", "seven");
    auto iterator = QXL::QXLConfiguration::getLocalConfig()->getIterator();
    ASSERT_NE(iterator, nullptr);
    int number = -5;
    EXPECT_EQ(iterator->getValue("/probe/number", number), 0);
    EXPECT_EQ(number, 7);
    // The key exists, but "seven" does not read as an integer. The result is the same -1 as for a
    // missing key, and number keeps the 7 of the earlier read, so callers can preset a default.
    EXPECT_EQ(iterator->getValue("/probe/text", number), -1);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(iterator->getValue("/probe/missing", number), -1);

    // In this mode getLocalConfig still gives an object, but its getIterator returns null, so
    // callers have to check the iterator. The mode is global and is switched off again before
    // anything else reads the configuration.
    QXL::QXLConfiguration::setNoIterator(true);
    EXPECT_EQ(QXL::QXLConfiguration::getLocalConfig()->getIterator(), nullptr);
    QXL::QXLConfiguration::setNoIterator(false);
    QXL::QXLConfiguration::removeValue("/probe/number");
    QXL::QXLConfiguration::removeValue("/probe/text");
    EXPECT_FALSE(QXL::QXLConfiguration::getLocalEID().empty());
}

TEST(FsUtilsTest, CanonizePathByTextAlone) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A ".." drops the part before it. In "/a/b/../../.." the first two drop b and a, and the
    // third has nothing left under the root and vanishes, giving "/". A relative path keeps such a
    // surplus: in "a/../.." the first drops a and the second stays, giving "..". A relative path
    // with no parts left becomes ".".
    const Case cases[] = {
        {.in = "/a//b/./c/", .out = "/a/b/c"},
        {.in = "/a/b/../../..", .out = "/"},
        {.in = "/..", .out = "/"},
        {.in = "a/../..", .out = ".."},
        {.in = "a/..", .out = "."},
        {.in = "", .out = "."},
        {.in = "./x/../y", .out = "y"},
        {.in = "/srv/qx/../tmp", .out = "/srv/tmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXL::canonizePath(c.in), c.out) << c.in;
}

TEST(FsUtilsTest, RemoveDirectoryRemovesLinksNeverTheirTargets) {
    test::TempDir scratch;
    const std::string kept = scratch / "kept";
    ASSERT_EQ(QXL::mkDeepDir(kept, 0755, true), 0);
    std::ofstream(kept + "/sentinel") << "stay";
    const std::string tree = scratch / "tree";
    ASSERT_EQ(QXL::mkDeepDir(tree + "/a/b", 0755, false), 0);
    std::ofstream(tree + "/a/b/file") << "go";
    // The link inside the tree leads to a folder outside it. A removal that followed links would
    // empty that folder, and the sentinel file would be gone.
    ASSERT_EQ(::symlink(kept.c_str(), (tree + "/a/link").c_str()), 0);

    EXPECT_TRUE(QXL::fentryExists(tree, 0x4000));
    EXPECT_TRUE(QXL::fentryExists(tree + "/a/link", 0));
    // The link exists when the second argument is 0 but does not pass with 0x4000, although its
    // target is a folder that would. So the link itself is examined and not what it points to.
    EXPECT_FALSE(QXL::fentryExists(tree + "/a/link", 0x4000));
    EXPECT_EQ(QXL::removeDirectory(tree), 0);
    EXPECT_FALSE(QXL::fentryExists(tree, 0));
    EXPECT_TRUE(QXL::fentryExists(kept + "/sentinel", 0100000));
    // A missing folder is reported with a positive errno value, not with -1.
    EXPECT_EQ(QXL::removeDirectory(tree), ENOENT);
    // A link to a folder is not a folder to empty.
    ASSERT_EQ(::symlink(kept.c_str(), (scratch / "link").c_str()), 0);
    // Here the link is the argument itself and not an entry inside the tree. It is refused with
    // some nonzero code, and the folder behind it keeps its content.
    EXPECT_NE(QXL::removeDirectory(scratch / "link"), 0);
    EXPECT_TRUE(QXL::fentryExists(kept + "/sentinel", 0));

    EXPECT_EQ(QXL::renameFile(kept + "/sentinel", kept + "/moved"), 0);
    EXPECT_EQ(QXL::renameFile(kept + "/sentinel", kept + "/again"), ENOENT);
    // Published MD5 values, expected as lower-case hex text. The length is passed on its own, so
    // zero bytes are valid input.
    EXPECT_EQ(QXL::md5Digest("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(QXL::md5Digest("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RequestLocalTest, AFailingAnswerWriterFailsTheCommandAndLeavesNoAnswer) {
    QXL::QXLRequestLocal request(nullptr);
    request.beginCommand("probe");
    // The writer puts a value into the answer before it fails. The -1 has to replace the code 0
    // given beside it, and the half-written answer must be emptied, so that no caller takes it for
    // a result.
    request.endCommandWithAnswer({0, ""}, [](QXL::QXLMessageTree& answer) {
        answer.getIterator().putValue(1, 10);
        return -1;
    });
    EXPECT_EQ(request.result().code, -1);
    EXPECT_TRUE(request.answer().root().children.empty());
    request.beginCommand("probe");
    // Beginning the next command clears the ended state that the failed one left on the same
    // request.
    EXPECT_FALSE(request.ended());
    // Sends "step 0" to "step 299". The list may hold no more than kMaxProgressReports entries,
    // yet the newest report must still be the last one.
    for (int i = 0; i < 300; ++i)
        request.getContextLocal().freportProgress("step %d", i);
    const auto reports = request.getContextLocal().progress();
    ASSERT_EQ(reports.size(), QXL::QXLRequestContextPrototype::kMaxProgressReports);
    EXPECT_EQ(reports.back().info.text, "step 299");
}

}  // namespace
