// The plug-in as the agent loads it: started twice and stopped twice, its
// operator factories entered and removed once each, nothing of it mapped
// after dlclose, and a later load that works again.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <unicode/unum.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/agent/logger.h"
#include "platform/agent/operator_factory.h"
#include "tests/support/temp_dir.h"

namespace {

// Walks the loaded objects of the process and compares each name with the path as exact text, a
// check that does not depend on what dlopen answers.
bool PluginMapped() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* raw) {
            if (info->dlpi_name != nullptr && std::strcmp(info->dlpi_name, QVA_PLUGIN_PATH) == 0)
                *static_cast<bool*>(raw) = true;
            return 0;
        },
        &found);
    return found;
}

// Standard error into a file while it exists.
class StderrToFile {
  public:
    // Redirects descriptor 2 itself, so text is caught whichever way the plug-in writes it. The
    // flush first keeps earlier buffered text out of the file.
    explicit StderrToFile(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 2);
        ::close(file);
    }
    ~StderrToFile() { Restore(); }
    // Puts standard error back and returns all that the file caught. saved_ becomes -1 on the
    // first call, so the destructor's later call leaves the descriptors alone.
    std::string Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string path_;
    int saved_ = -1;
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(PluginUnloadTest, LoadStartTwiceStopTwiceUnloadAndLoadAgain) {
    // ICU stays loaded by the host, as the engine's own unload test explains.
    UVersionInfo icu;
    u_getVersion(icu);
    ASSERT_GT(unum_countAvailable(), 0);

    // One mutex guards both maps and the log, since the observer and the sink below write to them
    // from whichever thread calls.
    std::mutex lock;
    std::map<std::string, int> entered, removed;
    QXL::setOperatorRegistryObserver([&](const std::string& name, bool in) {
        std::lock_guard<std::mutex> hold(lock);
        ++(in ? entered : removed)[name];
    });
    std::vector<std::string> log;
    QXL::debug_level = 4;
    QXL::setLogSink([&](int, const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(line);
    });
    test::TempDir scratch;

    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        // Redirected before dlopen, so text printed while loading is caught. Each round truncates
        // the file, which makes the counts below per load.
        StderrToFile banners(scratch / "stderr");
        void* plugin = dlopen(QVA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        auto init = reinterpret_cast<int (*)()>(dlsym(plugin, "initQXLPlugIn"));
        auto fini = reinterpret_cast<int (*)()>(dlsym(plugin, "finiQXLPlugIn"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(fini, nullptr);
        // Loading alone enters the five factories; init has not been called yet.
        EXPECT_EQ(QXL::operatorFactoryNames().size(), 5u);

        // Every call must answer 0, yet the banners checked below may appear only once for the two
        // starts and two stops.
        EXPECT_EQ(init(), 0);
        EXPECT_EQ(init(), 0);
        EXPECT_EQ(fini(), 0);
        EXPECT_EQ(fini(), 0);
        ASSERT_EQ(dlclose(plugin), 0) << dlerror();
        // Read after dlclose, so that text printed during unloading is included.
        const std::string printed = banners.Restore();

        EXPECT_EQ(Occurrences(printed, "DA_API started with flags: ev_disk ev_show"), 1) << printed;
        EXPECT_EQ(Occurrences(printed, "DA_API cleaned up"), 1) << printed;
        // With RTLD_NOLOAD dlopen gives a handle only for a library that is still loaded, so null
        // means it has gone.
        EXPECT_EQ(dlopen(QVA_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the plug-in stayed loaded";
        EXPECT_FALSE(PluginMapped());
        EXPECT_TRUE(QXL::operatorFactoryNames().empty());
    }
    // The sink and the observer refer to locals of this test and must be detached before those go.
    QXL::setLogSink({});
    QXL::setOperatorRegistryObserver({});
    QXL::debug_level = 3;

    // The maps span both loads, so a second load that entered different names would push the size
    // above five.
    EXPECT_EQ(entered.size(), 5u);
    for (const auto& [name, count] : entered) {
        EXPECT_EQ(count, 2) << name;  // once per load
        // A name that was never removed is inserted here with 0 and fails against 2.
        EXPECT_EQ(removed[name], 2) << name;
    }
    int initialized = 0;
    for (const std::string& line : log)
        initialized += Occurrences(line, "Initialized DAAPI");
    EXPECT_EQ(initialized, 2);  // once per load
}

}  // namespace
