// Functions of the engine module that the unload test calls by name. They use
// what keeps per-thread state (the per-thread object table, the per-thread
// formats of the object layer and of the ICU support, the collector) and hold
// an engine object until the module goes.
#include "common/export.h"
#include "common/thread_objects.h"
#include "file/unix/os_files.h"
#include "icu_supp/globals.h"
#include "processor/format/form_msi.h"
#include "processor/utils/variant.h"
#include "tests/processor/gc/test_objects.h"

namespace {

// Destroyed while the module is unloaded: the object it holds is queried and
// released then, after objects made on first use inside the module may have
// gone.
struct HeldUntilUnload {
    Processor::AutoRef<test::Item> item;
    ~HeldUntilUnload() {
        Processor::AutoRef<Processor::TextInterface> text =
            Processor::interface_cast<Processor::TextInterface>(item);
        Processor::String key;
        if (text)
            (void)text->GetText(0, key, 0);
    }
};

HeldUntilUnload held;

// A per-thread object that tells the host when it is deleted.
struct Reporter {
    void (*deleted)();
};

}  // namespace

// Uses the engine on the calling thread and leaves a per-thread object there
// whose deletion calls `deleted`. Answers 1 when everything worked.
extern "C" QVA_EXPORT int engine_use_on_this_thread(void (*deleted)()) {
    Common::AddThreadObject(Common::GetNextId(), new Reporter{deleted}, [](void* reporter) {
        static_cast<Reporter*>(reporter)->deleted();
        delete static_cast<Reporter*>(reporter);
    });
    const Processor::String text =
        Processor::DoMessageFormat(Processor::String(u"{0} of {1,number}"),
                                   Processor::Variant(u"item"), Processor::Variant(12345));
    const bool formatted = text.startsWith(Processor::String(u"item of 12"));
    const bool standardFormat = static_cast<bool>(GetStdNumberFormat());

    // The process-wide local tree keeps its errors per thread.
    rio_dir* files = OSFiles();
    delete files->OpenI(u"/nonexistent-folder-of-the-unload-test/file", false);
    const bool perThreadError = files->GetError().Code() != 0;

    held.item = new test::Item(nullptr, 7);
    const bool queried = Processor::interface_cast<Processor::TextInterface>(held.item) != nullptr;
    return formatted && standardFormat && perThreadError && queried ? 1 : 0;
}
