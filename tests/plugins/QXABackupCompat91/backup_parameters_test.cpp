// The container node's backup parameters: the back-end chosen from the
// agent's configuration, the container found, locked and described in the
// node data block, and the lists of what to back up and leave out, which
// must name only what lies inside the container, however its files link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/configuration.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/agent/request_local.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/service/env_service.h"
#include "platform/container/service/request_agent.h"
#include "platform/container/registry/registry.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/container_paths.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "processor/file/file_holder.h"
#include "processor/file/file_selection.h"
#include "tests/support/fake_platform_root.h"

namespace {

using QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype;
using Strings = std::vector<std::string>;
namespace tags = QXA::Jqr91::blocktags;

// An engine adapter that keeps what checkParameters hands it.
class ListEngine : public QXA::Jqr91::QXABackupEngineLinux {
  public:
    int init() override { return 0; }
    // The lists are taken with assign, so a second call replaces what the first one left, and a
    // test reads just the latest check's lists.
    int setSource(const QXL::QXLBackupFileList& in, const QXL::QXLBackupFileList& out) override {
        includes.assign(in.begin(), in.end());
        excludes.assign(out.begin(), out.end());
        return 0;
    }
    void setCompression(int level) override { compression = level; }
    void setIncremental(int) override {}
    int prepare(QXL::QXLChannelEndSP, bool) override { return 0; }
    int backup(QXL::QXLRequestContextSP, const char*) override { return 0; }

    Strings includes, excludes;
    // Starts at -1, a level no test here asks for, so a check that passed no level on would show.
    int compression = -1;
};

// The log lines written while it lives.
class LogLines {
  public:
    // The sink holds a raw pointer to this object, so the object has to stay where it was built
    // until the destructor takes the sink out. The mutex lets lines arrive from another thread
    // while a test is searching.
    LogLines() {
        QXL::setLogSink([this](int, const std::string& line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
        });
    }
    // Runs before the members are destroyed, so no later log line reaches lines_ once it is gone.
    // It sets an empty sink and does not bring back one that was installed earlier, so two of
    // these must not overlap.
    ~LogLines() { QXL::setLogSink({}); }
    // Looks for text anywhere inside a line, so a caller can leave out whatever the logger puts
    // before or after it.
    bool Has(const std::string& text) const {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

  private:
    // Mutable because Has is const and still has to take the lock.
    mutable std::mutex lock_;
    Strings lines_;
};

// Pads the number with zeros to twelve digits: 101 ends in "000000000101" and 999 in
// "000000000999". The result is 36 characters long for numbers of up to twelve digits, well within
// the buffer.
std::string Eid(unsigned veid) {
    char text[64];
    std::snprintf(text, sizeof(text), "0b6f1c8e-0000-4000-8000-%012u", veid);
    return text;
}

// Makes missing parent folders and replaces the whole content of an existing file. The stream is a
// temporary, so the file is closed, and its text written out, before the function returns.
void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

class BackupParametersTest : public ::testing::Test {
  protected:
    // Configuration values are set through static calls and so outlast a test object. Both keys
    // are removed here as well as in TearDown, so that a test starts from absent keys whatever ran
    // before it in the process.
    void SetUp() override {
        for (const char* key : {QXA::Jqr91::kBackendKey, QXA::Jqr91::kEnableSnapshotKey})
            QXL::QXLConfiguration::removeValue(key);
        QXL::QXLConfiguration::setNoIterator(false);
        templates_ = platform_ / "templates";
        // This is the cache folder of the UUID "u-101". It exists in every test of the fixture,
        // but counts just for a container whose record carries that UUID.
        std::filesystem::create_directories(templates_ + "/vc/u-101");
        Settings("");
    }
    void TearDown() override {
        for (const char* key : {QXA::Jqr91::kBackendKey, QXA::Jqr91::kEnableSnapshotKey})
            QXL::QXLConfiguration::removeValue(key);
        QXL::QXLConfiguration::setNoIterator(false);
        // A service given to Serve may capture the fixture or a test's locals, so the standard one
        // has to be back before they go away.
        QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, QXA::ServeEnvManager);
    }

    // The container manager's answers come from service until the test ends.
    void Serve(QXL::QXLAgentService service) {
        QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, std::move(service));
    }

    // Rewrites the whole file, so settings from an earlier call are dropped and not added to. The
    // TEMPLATE line comes first; more must bring its own line ends.
    void Settings(const std::string& more) {
        Write(platform_ / "etc/sysconfig/qx", "TEMPLATE=\"" + templates_ + "\"\n" + more);
    }

    // A container with its root and copy-on-write folders; returns its root.
    std::string Container(unsigned veid, int layout, const std::map<std::string, std::string>& extra = {}) {
        // Overwrites private_, so a test that adds a second container must copy the first one's
        // path beforehand.
        private_ = platform_.AddContainer(veid, ContainerPlatform::kStatusRunning, layout, extra);
        // From layout 4 on, root and cow sit one level deeper: layout 3 gives "<private>/root",
        // layout 4 gives "<private>/fs/root".
        const std::string fs = layout > 3 ? "/fs" : "";
        std::filesystem::create_directories(private_ + fs + "/root");
        std::filesystem::create_directories(private_ + fs + "/cow");
        return private_ + fs + "/root";
    }

    // A prototype for container veid with these options, its engine the
    // list engine (or the real one).
    QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> Prototype(
        unsigned veid, const QXL::QXLBackupOptions& options, bool realEngine = false) {
        // Builds and initialises a prototype but does not check it. The engine factory is called
        // later, from checkParameters, so a test can still replace it on the returned prototype,
        // and engine_ keeps its old value until then.
        QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> prototype(
            new QXABackupSerializerLocalLinuxPrototype({}));
        if (!realEngine)
            prototype->setEngineFactory([this] {
                // The fixture keeps a share of the adapter, so the lists can be read even after
                // the prototype is gone. A later check that makes an adapter puts its own in
                // engine_.
                engine_ = std::make_shared<ListEngine>();
                return engine_;
            });
        auto params = std::make_shared<QXL::QXLBackupSerializerParams>();
        EXPECT_TRUE(params->eid.fromString(Eid(veid)));
        // The prototype gets its own copy, so the caller's options may change or go out of scope
        // afterwards.
        params->options = std::make_shared<QXL::QXLBackupOptions>(options);
        EXPECT_EQ(prototype->init(std::make_shared<QXL::QXLConnectionInfo>(), params), 0);
        return prototype;
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    std::string templates_;
    std::string private_;
    // Null until a check has called the factory, which lets a test tell a refused check from one
    // that reached the engine.
    std::shared_ptr<ListEngine> engine_;
};

// The tags of the data block's children, in order.
std::vector<int> Tags(const QXL::QXLAnyData& block) {
    // Takes the tags of the top level alone; children nested further down are not visited.
    std::vector<int> out;
    for (const auto& child : block.block().root().children)
        out.push_back(child->tag);
    return out;
}

// Runs the same container through four configurations. The back-end number has to agree in three
// places: getBackend before the check, the kBackend field, and the lister attribute with its
// browsable field, which appear for back-end 0 but not for 2.
TEST_F(BackupParametersTest, TheBackEndComesFromTheConfigurationAndOneIsNotServed) {
    Container(101, 4);
    struct Case {
        const char* name;
        const char* backend;  // null: the key is absent
        bool noIterator;
        int result;
        // The number getBackend gives. It can differ from the configured one: with noIterator set,
        // the "2" in the last case is not seen and the answer is 0.
        int answered;
        bool lister;
    };
    const Case cases[] = {
        {.name = "default", .backend = nullptr, .noIterator = false, .result = 0, .answered = 0, .lister = true},
        {.name = "one", .backend = "1", .noIterator = false, .result = -1, .answered = 1, .lister = false},
        {.name = "two", .backend = "2", .noIterator = false, .result = 0, .answered = 2, .lister = false},
        {.name = "no iterator", .backend = "2", .noIterator = true, .result = 0, .answered = 0, .lister = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a null pointer after the check proves the factory was not called in this
        // case, rather than showing an adapter from the case before.
        engine_ = nullptr;
        if (c.backend != nullptr)
            QXL::QXLConfiguration::setValue(QXA::Jqr91::kBackendKey, c.backend);
        else
            QXL::QXLConfiguration::removeValue(QXA::Jqr91::kBackendKey);
        QXL::QXLConfiguration::setNoIterator(c.noIterator);
        // Installed before the prototype is made, so lines logged during its init are caught too.
        LogLines log;
        auto prototype = Prototype(101, {});
        int lookups = 0;
        // Counts the requests and passes them on to the normal service, so the check still gets
        // real answers. It is installed after init, so the count covers what getBackend and
        // checkParameters cause.
        Serve([&lookups](int command, QXL::QXLMessageTree& message, QXL::QXLMessageTree& answer) {
            ++lookups;
            return QXA::ServeEnvManager(command, message, answer);
        });
        // None of the cases expects -5, so a call that returned 0 without filling in the value
        // would fail the comparison.
        int answered = -5;
        // Asked before checkParameters, and it returns 0 even for the back-end that the check then
        // refuses: the call reports the choice and does not judge it.
        ASSERT_EQ(prototype->getBackend(&answered), 0);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(prototype->checkParameters(), c.result) << QXL::getErrorMessage();
        if (c.result != 0) {
            // Refused before any container was looked up or adapter made.
            EXPECT_EQ(lookups, 0);
            EXPECT_EQ(engine_, nullptr);
            EXPECT_FALSE(prototype->containerLocked());
            continue;
        }
        EXPECT_TRUE(prototype->containerLocked());
        EXPECT_EQ(log.Has("No engine configured"), c.noIterator);
        // Snapshots are on by default, and stay as init left them (off)
        // when there is no configuration.
        EXPECT_EQ(prototype->snapshotPaths().isSpecified(), !c.noIterator);
        QXL::QXLAnyData data = prototype->data();
        int backend = -5;
        EXPECT_EQ(data.getIterator().getValue(backend, tags::kBackend), 0);
        EXPECT_EQ(backend, c.answered);
        std::string lister;
        // getAttribute returns 0 when the attribute is found, so the comparison turns its result
        // into a yes or no to match against lister.
        EXPECT_EQ(data.getIterator().getAttribute(QXA::Jqr91::kListerAttribute, lister) == 0, c.lister);
        const std::vector<int> order = Tags(data);
        // Counting, rather than searching, also catches a browsable field written twice.
        EXPECT_EQ(std::count(order.begin(), order.end(), tags::kBrowsable), c.lister ? 1 : 0);
        // Gives the container's lock back, which the next case needs because it checks the same
        // container.
        EXPECT_EQ(prototype->finish(), 0);
        EXPECT_FALSE(prototype->containerLocked());
    }
}

// With the key absent snapshots are on, as the default case above shows; the value "0" has to
// leave the path list unspecified while the check itself still succeeds.
TEST_F(BackupParametersTest, SnapshotsCanBeSwitchedOff) {
    Container(101, 4);
    QXL::QXLConfiguration::setValue(QXA::Jqr91::kEnableSnapshotKey, "0");
    auto prototype = Prototype(101, {});
    ASSERT_EQ(prototype->checkParameters(), 0) << QXL::getErrorMessage();
    EXPECT_FALSE(prototype->snapshotPaths().isSpecified());
}

// Checks three containers in turn: one of layout 3 with a template cache, one of layout 4 without
// a UUID, and one of layout 4 whose UUID has no cache folder. Scripts and the dump file belong to
// the list for layout 3; for layout 4 the private area alone is expected.
TEST_F(BackupParametersTest, LayoutThreeTakesScriptsAndDumpLayoutFourTheFsFolder) {
    const std::string dumps = platform_ / "dumps";
    // Container 102 gets a dump file and a mount script of its own. They must stay out of the list
    // for 101, and later out of the list for 102 too, because that container has layout 4; without
    // them the second check would prove nothing.
    Write(dumps + "/Dump.101", "dump");
    Write(dumps + "/Dump.102", "dump");
    Settings("DUMPDIR=\"" + dumps + "\"\n");
    const std::string scripts = platform_ / "etc/sysconfig/qx-scripts/";
    for (const char* name : {"101.mount", "101.stop", "102.mount"})
        Write(scripts + name, "#!/bin/sh\n");

    Container(101, 3, {{"UUID", "u-101"}});
    // The next Container call overwrites private_, and the expected paths below are still those of
    // 101.
    const std::string private3 = private_;
    auto three = Prototype(101, {});
    ASSERT_EQ(three->checkParameters(), 0) << QXL::getErrorMessage();
    // Compares the order as well as the content: private area, script files, template cache, dump
    // file.
    EXPECT_EQ(engine_->includes,
              (Strings{private3, scripts + "101.conf", scripts + "101.mount", scripts + "101.stop",
                       templates_ + "/vc/u-101", dumps + "/Dump.101"}));
    // Six included paths give three snapshot paths: the three script files share one entry, their
    // folder, and the dump file has none.
    EXPECT_EQ(three->snapshotPaths()->size(), 3u);
    EXPECT_EQ(three->snapshotPaths().get(), (QXL::QXLStringList{private3, scripts, templates_ + "/vc/u-101"}));
    EXPECT_EQ(three->layout(), 3);
    std::string root;
    QXL::QXLAnyData data3 = three->data();
    EXPECT_EQ(data3.getIterator().getValueBase64(root, tags::kRootPath), 0);
    EXPECT_EQ(root, private3 + "/root");
    std::string dump;
    EXPECT_EQ(data3.getIterator().getValueBase64(dump, tags::kDumpFile), 0);
    EXPECT_EQ(dump, dumps + "/Dump.101");

    // Layout 4 and no template cache (no UUID): neither scripts nor dump.
    Container(102, 4);
    auto four = Prototype(102, {});
    ASSERT_EQ(four->checkParameters(), 0) << QXL::getErrorMessage();
    // engine_ is now the adapter made for the second prototype, so these are the lists for 102.
    EXPECT_EQ(engine_->includes, Strings{private_});
    EXPECT_EQ(four->snapshotPaths().get(), QXL::QXLStringList{private_});
    QXL::QXLAnyData data4 = four->data();
    EXPECT_EQ(data4.getIterator().getValueBase64(root, tags::kRootPath), 0);
    EXPECT_EQ(root, private_ + "/fs/root");
    // Tests the return value and not the text, since dump still holds the path read for container
    // 101.
    EXPECT_NE(data4.getIterator().getValueBase64(dump, tags::kDumpFile), 0);

    // A UUID whose cache folder is not there adds nothing either.
    Container(103, 4, {{"UUID", "u-gone"}});
    // The prototype is a temporary and is gone after this statement; the next line can still read
    // the lists because the fixture shares the adapter.
    ASSERT_EQ(Prototype(103, {})->checkParameters(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(engine_->includes, Strings{private_});
}

// Includes must be resolved as if the container's root were "/". Links are followed inside that
// view: an absolute target starts again at the container's root, and ".." stops there. What does
// not exist in that view fails the check, even if the host has a file at the same path.
TEST_F(BackupParametersTest, IncludesResolveBeneathTheContainerRoot) {
    const std::string root = Container(101, 4);
    const std::string outside = platform_ / "host-only";
    // The file really exists on the host, so "host/sentinel" can come out as not found just
    // because the link's target is looked up beneath the container's root.
    Write(outside + "/sentinel", "a host file");
    for (const char* folder : {"etc", "a", "x", "log", "srv/www"})
        std::filesystem::create_directories(root + "/" + folder);
    // Seen from inside, "/" is the container's root, so "var/log" has to become root/log and not
    // the host's log folder.
    std::filesystem::create_directory_symlink("/", root + "/var");
    // Followed by the host, four steps up would leave the container. Resolved inside it, the climb
    // ends at the root, so "up/etc" is root/etc.
    std::filesystem::create_directory_symlink("../../../..", root + "/up");
    std::filesystem::create_directory_symlink(outside, root + "/host");
    std::filesystem::create_directory_symlink("/srv/www", root + "/site");
    // The link points to itself, so resolving has to give up at some point and report the path as
    // not found.
    std::filesystem::create_symlink("loop", root + "/loop");

    struct Case {
        const char* include;
        std::string found;  // empty: not found
    };
    const Case cases[] = {
        {.include = "../../etc", .found = root + "/etc"},
        {.include = "a/../../x", .found = root + "/x"},
        {.include = "var/log", .found = root + "/log"},
        {.include = "up/etc", .found = root + "/etc"},
        {.include = "site", .found = root + "/srv/www"},
        {.include = "/var/var/srv/./www/", .found = root + "/srv/www"},
        {.include = "host/sentinel", .found = ""},
        {.include = "nope", .found = ""},
        {.include = "loop", .found = ""},
        {.include = "etc/x", .found = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.include);
        QXL::QXLBackupOptions options;
        options.includes = {c.include};
        auto prototype = Prototype(101, options);
        if (c.found.empty()) {
            // An include that is not found fails the whole check; it is not skipped, as a missing
            // exclude is. The message carries the path as joinBeneathRoot forms it from the user's
            // text, so the user can recognise the entry.
            EXPECT_EQ(prototype->checkParameters(), -1);
            EXPECT_EQ(QXL::getErrorMessage(),
                      "'" + QXA::Jqr91::joinBeneathRoot(root, c.include) + "' not found");
            continue;
        }
        ASSERT_EQ(prototype->checkParameters(), 0) << QXL::getErrorMessage();
        // Named includes replace the private area as a whole, and the cow folder is added after
        // them without being asked for.
        EXPECT_EQ(engine_->includes, (Strings{c.found, private_ + "/fs/cow"}));
        ASSERT_EQ(prototype->finish(), 0);
    }
}

// What the engine's backup operation selected: every path, included and
// excluded, and its masks.
Strings Selected(DaProcessor::Backup& backup, bool excluded) {
    // Reads the selection back from the operation's first source. If there is no source, or it is
    // not a file selection, the list is empty, so a comparison with expected paths fails instead
    // of the test crashing.
    std::list<Processor::AutoRef<Processor::Interface>> sources;
    Strings out;
    if (!backup.GetSource(sources))
        return out;
    const Processor::AutoRef<Processor::FileSelection> selection =
        Processor::interface_cast<Processor::FileSelection>(
            static_cast<Processor::Interface*>(sources.front()));
    if (!selection)
        return out;
    for (auto items = excluded ? selection->GetExcluded() : selection->GetIncluded(); items->valid();
         items->next()) {
        const Processor::AutoRef<Processor::FileHolder> holder =
            Processor::interface_cast<Processor::FileHolder>(&*items);
        // The holder's path is UTF-16 text and the expected strings are UTF-8, so it is converted
        // before comparing.
        out.push_back(QXA::Jqr91::toUTF8(std::u16string(holder->GetFullPath().view())));
    }
    return out;
}

// Keeps the order in which the operation returns the masks, and converts them to UTF-8 like the
// paths.
Strings Masks(const DaProcessor::Backup& backup) {
    std::list<Processor::String> masks;
    backup.GetFileMasks(masks);
    Strings out;
    for (const Processor::String& mask : masks)
        out.push_back(QXA::Jqr91::toUTF8(std::u16string(mask.view())));
    return out;
}

// Uses the real engine adapter, because the point is what arrives in the backup operation. Eight
// exclude entries go in: two come out as paths, three as masks, and three are dropped with a log
// line while the check still succeeds.
TEST_F(BackupParametersTest, MasksReachTheEngineAndExcludedPathsMustBeSafeToLeaveOut) {
    const std::string root = Container(101, 4);
    for (const char* folder : {"var/log", "home/u", "magic/inner"})
        std::filesystem::create_directories(root + "/" + folder);
    // 04755 is 0755 plus the set-user-ID bit. The log lines expected below call this folder magic,
    // and neither the folder nor a path inside it may be excluded.
    ASSERT_EQ(::chmod((root + "/magic").c_str(), 04755), 0);
    // Read inside the container, the link leads to root/home, so the exclude "h/u" has to come out
    // as root/home/u.
    std::filesystem::create_directory_symlink("/home", root + "/h");

    QXL::QXLBackupOptions options;
    options.includes = {"var", "home"};
    // Without a "/" an entry is a name mask, so "./" makes a path of a name.
    options.excludes = {"*.log", "core",        "/var/log/*", "../../var/log", "h/u",
                        "./magic", "magic/inner", "./missing"};
    LogLines log;
    auto prototype = Prototype(101, options);
    // Held outside the factory so the test can reach the operation the adapter built once the
    // check is over.
    std::shared_ptr<QXA::Jqr91::QXABackupEngineLinuxDravlin> engine;
    // Replaces the list engine's factory that Prototype had set. This works after init because
    // checkParameters is what calls the factory.
    prototype->setEngineFactory([&engine] {
        engine = std::make_shared<QXA::Jqr91::QXABackupEngineLinuxDravlin>();
        return engine;
    });
    ASSERT_EQ(prototype->checkParameters(), 0) << QXL::getErrorMessage();
    DaProcessor::Backup& backup = *engine->sender().operation();
    // Folders' full paths end in the separator.
    EXPECT_EQ(Selected(backup, false),
              (Strings{root + "/var/", root + "/home/", private_ + "/fs/cow/"}));
    // "../../var/log" stops at the root and becomes root/var/log, and "h/u" goes through the link
    // to root/home/u. The two magic entries and the missing one are absent.
    EXPECT_EQ(Selected(backup, true), (Strings{root + "/var/log/", root + "/home/u/"}));
    // Name masks as the user gave them; a mask of paths below the root.
    EXPECT_EQ(Masks(backup), (Strings{"*.log", "core", root + "/var/log/*"}));
    EXPECT_TRUE(backup.ExcludesByMask());
    // Two different messages are expected: this one for the magic folder itself, the next for
    // "magic/inner", which names the folder above the excluded path.
    EXPECT_TRUE(log.Has("Failed to exclude magic directory " + root + "/magic"));
    EXPECT_TRUE(log.Has("Failed to exclude from magic directory " + root + "/magic"));
    EXPECT_TRUE(log.Has("Failed to find exclude path " + root + "/missing"));
}

// Breaks one thing per case and expects the check to stop there, with a message that tells the
// cause and with just the fields written up to that point still in the data block.
TEST_F(BackupParametersTest, FailuresSayWhyAndKeepWhatWasWritten) {
    Container(101, 4);
    // A second lock object on the same container, standing for another operation. Creating it
    // takes nothing; the lock is taken in the one case that needs it.
    QXA::QXAEnvLock holder(101, 16);
    // arrange runs on a prototype that was already initialised correctly, so the change it makes
    // is the one thing wrong. text is the start of the expected message.
    struct Case {
        const char* name;
        std::function<void(QXABackupSerializerLocalLinuxPrototype&)> arrange;
        std::string text;
        std::vector<int> written;
    };
    // Nine fields. The template folder would be the tenth, so its tag is missing when the template
    // area cannot be determined.
    const std::vector<int> upToRoot = {tags::kVeid,    tags::kOptionsText, tags::kCompression,
                                       tags::kConfigPath, tags::kPrivateArea, tags::kBackend,
                                       tags::kBrowsable, tags::kLayout,    tags::kRootPath};
    const Case cases[] = {
        {.name = "parameters of another request",
         .arrange = [](auto& p) { ASSERT_EQ(p.init({}, std::make_shared<QXL::QXLRestoreSerializerParams>()), 0); },
         .text = "Invalid parameters",
         .written = {}},
        {.name = "unknown container",
         .arrange = [](auto& p) {
             auto params = std::make_shared<QXL::QXLBackupSerializerParams>();
             ASSERT_TRUE(params->eid.fromString(Eid(999)));
             ASSERT_EQ(p.init({}, params), 0);
         },
         .text = "Invalid Environment was specified",
         .written = {}},
        {.name = "a record without a container number",
         .arrange = [this](auto&) {
             // Answers with a record that has a private area but no container number, so the
             // lookup itself succeeds and the check has to notice the gap.
             Serve([](int, QXL::QXLMessageTree&, QXL::QXLMessageTree& answer) {
                 QXL::QXLEnv env;
                 QXA::QXAEnvConfig config;  // no number
                 config.setVEPrivateVar("/");
                 env.setVirtualConfig(config);
                 QXL::QXLTreeIterator cursor = answer.getIterator();
                 return QXL::putObject(cursor, env, QXL::QXLEnv::Writer(), QXA::envtags::kEnvItem);
             });
         },
         .text = "Environment has no container number",
         .written = {}},
        {.name = "locked by a restore",
         .arrange = [&holder](auto&) { ASSERT_EQ(holder.lock(), 0); },
         .text = "Can't lock environment: Container 101 is locked",
         .written = {}},
        {.name = "private area gone",
         .arrange = [this](auto&) { std::filesystem::rename(private_, private_ + ".away"); },
         .text = "Failed to determine VE version",
         .written = {tags::kVeid, tags::kOptionsText, tags::kCompression}},
        {.name = "no template area",
         .arrange = [this](auto&) { Write(platform_ / "etc/sysconfig/qx", "DUMPDIR=\"/d\"\n"); },
         .text = "Can't determine template path.",
         .written = upToRoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prototype = Prototype(101, {});
        c.arrange(*prototype);
        EXPECT_EQ(prototype->checkParameters(), -1);
        // rfind with position 0 matches only at the start of the string, so the message may go on
        // after the expected text.
        EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind(c.text, 0), 0u) << QXL::getErrorMessage();
        EXPECT_EQ(Tags(prototype->data()), c.written);
        // finish has to succeed after a failed check too, whether or not the check got as far as
        // taking the lock.
        EXPECT_EQ(prototype->finish(), 0);
        // Called in every case, although one alone takes this lock, so it must also return 0 when
        // nothing is held.
        ASSERT_EQ(holder.unlock(), 0);
        QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, QXA::ServeEnvManager);
        // Just one case moves the private area away, hence the test for its existence. The folder,
        // the service and the settings are put back so that the next case fails for its own
        // reason.
        if (std::filesystem::exists(private_ + ".away"))
            std::filesystem::rename(private_ + ".away", private_);
        Settings("");
    }
}

// Follows one request from check to finish. What the prototype answers is parsed again with the
// reading functions, so writer and reader are tested against each other.
TEST_F(BackupParametersTest, TheBlocksAreAnsweredInTheirOrderAndReadBack) {
    const std::string root = Container(101, 4);
    std::filesystem::create_directories(root + "/var/www");
    QXL::QXLBackupOptions options;
    options.text = "agent options";
    options.includes = {"var/www"};
    // "var/www/tmp" is not created in this test. A missing exclude does not fail the check, and
    // the metadata must still list it.
    options.excludes = {"*.log", "var/www/tmp"};
    options.settings.compressionLevel.set(3);
    auto prototype = Prototype(101, options);
    QXL::QXLRequestLocal request(nullptr);
    // The prototype is given a plain pointer to a local object and puts its answers there. The
    // request is declared after the prototype and so destroyed first, which is why the pointer is
    // cleared at the end.
    prototype->setRequest(&request);
    ASSERT_EQ(prototype->checkParameters(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(request.result().code, 0);
    EXPECT_EQ(engine_->compression, 3);

    EXPECT_EQ(Tags(prototype->data()),
              (std::vector<int>{tags::kVeid, tags::kOptionsText, tags::kCompression, tags::kConfigPath,
                                tags::kPrivateArea, tags::kBackend, tags::kBrowsable, tags::kLayout,
                                tags::kRootPath, tags::kTemplateDir}));
    QXL::QXLAnyData data(tags::kDataBlock);
    ASSERT_EQ(prototype->getQXBackupData(data), 0);
    EXPECT_EQ(request.command(), "getQXBackupData");
    // A second, empty block, filled from the request's answer, so the comparison covers what was
    // sent and not the block passed to the call.
    QXL::QXLAnyData answered(tags::kDataBlock);
    QXL::QXLTreeIterator answer = request.answer().getIterator();
    ASSERT_EQ(QXL::getObj(answer, answered, 0), 0);
    QXA::Jqr91::ContainerDataBlock fields;
    std::string why;
    ASSERT_EQ(QXA::Jqr91::readContainerDataBlock(answered, &fields, &why), 0) << why;
    // The dump file and quota stay empty: the container has layout 4, and the settings do not
    // switch the quota on. Comparing the whole structure also catches a field that was filled
    // unexpectedly.
    const QXA::Jqr91::ContainerDataBlock expected{
        .veid = 101,
        .optionsText = "agent options",
        .compression = 3,
        .configPath = platform_ / "etc/sysconfig/qx-scripts/101.conf",
        .privateArea = private_,
        .backend = 0,
        .browsable = true,
        .layout = 4,
        .rootPath = root,
        .templateDir = templates_,
        .dumpFile = {},
        .quota = {},
    };
    EXPECT_EQ(fields, expected);

    QXL::QXLInfo info;
    QXL::QXLAnyData block(tags::kDataBlock);
    ASSERT_EQ(prototype->getMetadata(info, block), 0);
    EXPECT_EQ(info.name, QXA::Jqr91::kCollectorName);
    QXL::QXLTreeIterator metadataAnswer = request.answer().getIterator();
    QXA::Jqr91::ContainerMetadata metadata;
    ASSERT_EQ(QXA::Jqr91::readContainerMetadata(metadataAnswer, &metadata, &why), 0) << why;
    // An ASSERT, because the pointer is dereferenced right after it.
    ASSERT_NE(metadata.env, nullptr);
    unsigned veid = 0;
    EXPECT_EQ(metadata.env->getVirtualConfig().getVeid(veid), 0);
    EXPECT_EQ(veid, 101u);
    EXPECT_EQ(metadata.env->getEID().toString(), Eid(101));
    // The lists as the user gave them, not as they were resolved.
    EXPECT_EQ(metadata.includes, QXL::QXLStringList{"var/www"});
    EXPECT_EQ(metadata.excludes, (QXL::QXLExcludeList{"*.log", "var/www/tmp"}));
    EXPECT_EQ(request.answer().root().children.front()->typeId, 161);

    int backend = -1;
    ASSERT_EQ(prototype->getBackend(&backend), 0);
    int answeredBackend = -1;
    EXPECT_EQ(request.answer().getIterator().getValue(answeredBackend, tags::kDataBlock), 0);
    EXPECT_EQ(answeredBackend, 0);
    // The code has to appear twice, as the return value here and as the request's result on the
    // next line.
    EXPECT_EQ(prototype->backupServiceFiles(nullptr), 424);
    EXPECT_EQ(request.result().code, 424);
    EXPECT_EQ(prototype->compareAgainstBase(block), 3304);
    EXPECT_EQ(prototype->finish(), 0);
    EXPECT_FALSE(prototype->containerLocked());
    prototype->setRequest(nullptr);
}

// No container is added and no request is set, yet both calls must return 0 and leave info and the
// blocks untouched. finish must succeed with no lock to release.
TEST_F(BackupParametersTest, BeforeACheckTheBlocksAreEmptyAndFinishSucceeds) {
    auto prototype = Prototype(101, {});
    QXL::QXLInfo info;
    QXL::QXLAnyData block(tags::kDataBlock), data(tags::kDataBlock);
    EXPECT_EQ(prototype->getMetadata(info, block), 0);
    EXPECT_EQ(info, QXL::QXLInfo());
    EXPECT_TRUE(block.block().root().children.empty());
    EXPECT_EQ(prototype->getQXBackupData(data), 0);
    EXPECT_TRUE(data.block().root().children.empty());
    EXPECT_EQ(prototype->finish(), 0);
}

// The quota setting is on in all three cases, and the outcome depends on which tool fails. A stat
// failure of 11 means there is nothing to dump and the check succeeds; a stat failure of 5 does
// not stop the dump; a failed dump fails the check.
TEST_F(BackupParametersTest, TheQuotaIsDumpedWhenItRunsAndAFailedDumpFailsTheCheck) {
    Container(101, 4);
    Settings("DISK_QUOTA=\"yes\"\n");
    // The quota field is expected to hold exactly this text when the dump succeeds.
    Write(platform_ / "var/qxquota/dump.101", "ugid 0 limits\n");
    // A failures entry has three parts separated by tabs: a number, the command line it applies
    // to, where "*" can stand for the rest, and a text. calls lists the commands expected to run,
    // in order.
    struct Case {
        const char* name;
        std::vector<std::string> failures;
        int result;
        std::optional<std::string> quota;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {.name = "quota off",
         .failures = {"11\tqxquota stat 101\tquota not running"},
         .result = 0,
         .quota = std::nullopt,
         .calls = {"qxquota stat 101"}},
        {.name = "stat fails otherwise",
         .failures = {"5\tqxquota stat 101\tbusy"},
         .result = 0,
         .quota = "ugid 0 limits\n",
         .calls = {"qxquota stat 101", "qxdqdump 101 -UTG"}},
        {.name = "dump fails",
         .failures = {"7\tqxdqdump 101 *\tno table"},
         .result = -1,
         .quota = std::nullopt,
         .calls = {"qxquota stat 101", "qxdqdump 101 -UTG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_.SetFailures(c.failures);
        // Removes the log of earlier cases, so the calls compared below are those of this check.
        std::filesystem::remove(platform_ / "var/log/qx-fake.log");
        auto prototype = Prototype(101, {});
        EXPECT_EQ(prototype->checkParameters(), c.result) << QXL::getErrorMessage();
        EXPECT_EQ(platform_.LogLines(), c.calls);
        QXL::QXLAnyData data = prototype->data();
        std::string quota;
        const bool dumped = data.getIterator().getValueBase64(quota, tags::kQuota) == 0;
        EXPECT_EQ(dumped, c.quota.has_value());
        if (c.quota) {
            EXPECT_EQ(quota, *c.quota);
        }
        // A failed dump keeps every field written before it.
        std::vector<int> order = Tags(prototype->data());
        // The quota field comes last when there is one. Taking it off leaves the same ten fields
        // to compare in each case, ending with the template folder.
        if (dumped)
            order.pop_back();
        EXPECT_EQ(order.back(), tags::kTemplateDir);
        EXPECT_EQ(order.size(), 10u);
    }
}

}  // namespace
