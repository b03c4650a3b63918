#include <dlfcn.h>
#include <gtest/gtest.h>

// The module is unloaded for real (no unique symbols keep it), and objects it
// still holds are queried and released during the unload without a crash.
TEST(UnloadTest, ObjectsReleasedDuringUnloadStillReachTheirMetaclasses) {
    void* module = dlopen(QVA_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto run = reinterpret_cast<int (*)()>(dlsym(module, "probe_run"));
    ASSERT_NE(run, nullptr) << dlerror();
    EXPECT_EQ(run(), 1);

    ASSERT_EQ(dlclose(module), 0) << dlerror();
    EXPECT_EQ(dlopen(QVA_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module stayed loaded, so its unload was not exercised";
}
