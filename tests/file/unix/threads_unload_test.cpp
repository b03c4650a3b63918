// The file layer's own threads (the polling thread of change notification, the
// reader threads of the advanced copy) are stopped and joined when the library
// that started them is unloaded, so none of its code runs afterwards.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "temp_tree.h"

namespace {

bool ThreadExists(int thread) {
    struct stat status;
    return ::stat(("/proc/self/task/" + std::to_string(thread)).c_str(), &status) == 0;
}

TEST(ThreadsUnloadTest, PollingAndReaderThreadsEndWithTheLibrary) {
    file_test::TempTree tree;
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path().c_str(), old, 0), 0);

    void* module = dlopen(QVA_THREADS_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto watch = reinterpret_cast<int (*)(const char*)>(dlsym(module, "probe_watch"));
    ASSERT_NE(watch, nullptr) << dlerror();
    const int thread = watch(tree.Path().c_str());
    ASSERT_NE(thread, 0) << "no change was reported";
    EXPECT_TRUE(ThreadExists(thread));
    auto copy = reinterpret_cast<int (*)(const char*, const char*, const char*)>(
        dlsym(module, "probe_copy"));
    ASSERT_NE(copy, nullptr) << dlerror();
    // Large enough to be copied through a reader thread (small items are
    // copied on the caller's thread).
    const std::string contents(1 << 20, 'c');
    tree.WriteFile("original", contents);
    const int reader = copy(tree.Path().c_str(), "original", "copy");
    ASSERT_NE(reader, 0) << "the copy failed";
    EXPECT_TRUE(tree.ReadFile("copy") == contents);
    EXPECT_TRUE(ThreadExists(reader));  // idle in the pool

    ASSERT_EQ(dlclose(module), 0) << dlerror();
    ASSERT_EQ(dlopen(QVA_THREADS_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module stayed loaded, so its unload was not exercised";
    EXPECT_FALSE(ThreadExists(thread));
    EXPECT_FALSE(ThreadExists(reader));
}

}  // namespace
