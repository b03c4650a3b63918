/*
 * Routes partition-image opening and holder lookup to functions registered at run time. The
 * factory pair is guarded by a mutex and copied out before use, while the resolver is one pointer
 * and needs only an atomic. Calls made before any registration get FILE_UNSUPPORTED or an empty
 * holder.
 */
#include "processor/backup/image_seams.h"

#include <atomic>

#include "common/mutex.h"
#include "file/file_error.h"

namespace DaProcessor {

namespace {

// A function-local static is built on first use, so registering from another unit's static
// initializer still finds a constructed lock.
Mutex& FactoriesLock() {
    static Mutex lock;
    return lock;
}

ImageArchiveFactories& Factories() {
    static ImageArchiveFactories factories;
    return factories;
}

std::atomic<HolderResolver> g_holderResolver{nullptr};

ImageArchiveFactories Installed() {
    Common::Locker<Mutex> hold(FactoriesLock());
    return Factories();
}

}  // namespace

void SetImageArchiveFactories(const ImageArchiveFactories& factories) {
    Common::Locker<Mutex> hold(FactoriesLock());
    Factories() = factories;
}

Common::Error OpenImageReader(std::unique_ptr<ri_file>& file,
                              std::unique_ptr<BackupImageReader>* reader) {
    // The factory is called on a copy, after the lock is released, so a slow open holds up no
    // other caller.
    const ImageArchiveFactories factories = Installed();
    // Without a factory the file stays in the caller's slot.
    if (factories.openReader == nullptr) {
        return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    return factories.openReader(file, reader);
}

Common::Error OpenImageBuilder(ArchiveOutput& output, bool append,
                               std::unique_ptr<BackupImageBuilder>* builder) {
    const ImageArchiveFactories factories = Installed();
    if (factories.openBuilder == nullptr) {
        return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    return factories.openBuilder(output, append, builder);
}

void SetHolderResolver(HolderResolver resolver) {
    g_holderResolver.store(resolver);
}

Processor::ResultRef<Holder> CreateHolderBySTRID(const Processor::String& id) {
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // replaces it.
    const HolderResolver resolver = g_holderResolver.load();
    return resolver != nullptr ? resolver(id) : Processor::ResultRef<Holder>(nullptr);
}

}  // namespace DaProcessor
