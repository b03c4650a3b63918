// A module that holds an engine object in a global and queries it again from
// that global's destructor, i.e. while the module is being unloaded.
#include "common/export.h"
#include "tests/processor/gc/test_objects.h"

namespace {

struct HeldUntilUnload {
    Processor::AutoRef<test::Item> item;
    ~HeldUntilUnload() {
        // Reaches the metaclass singletons after every object made on first use
        // inside this module could have been destroyed.
        Processor::AutoRef<Processor::TextInterface> text =
            Processor::interface_cast<Processor::TextInterface>(item);
        Processor::String key;
        if (text)
            (void)text->GetText(0, key, 0);
    }
};

HeldUntilUnload held;

}  // namespace

extern "C" QVA_EXPORT int probe_run() {
    held.item = new test::Item(nullptr, 7);
    Processor::AutoRef<Processor::TextInterface> text =
        Processor::interface_cast<Processor::TextInterface>(held.item);
    return text ? 1 : 0;
}
