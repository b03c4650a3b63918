// A long-running process keeps its memory: a million objects with member and
// weak references, some of them left in cycles, are made and dropped, and the
// resident memory stays where it was after a warm-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "tests/processor/gc/gc_test_objects.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed blocks in a quarantine (256 MB by default) before
// it reuses them; a small one lets the resident memory settle during the
// warm-up.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=8";
}
#endif

namespace {

using Processor::AutoRef;
using Processor::WeakRef;
using test::Node;

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Makes and drops objects in groups of four: a chain with a weak observer, and
// every eighth group a ring that only a pass can free. Passes run where a piece
// of work ends, here every 1024 groups.
void MakeAndDrop(test::Graveyard& graveyard, int objects) {
    for (int group = 0; group < objects / 4; ++group) {
        AutoRef<Node> a(new Node(&graveyard)), b(new Node(&graveyard)), c(new Node(&graveyard)),
            d(new Node(&graveyard));
        a->next = b;
        b->next = c;
        d->other = a;
        const WeakRef<Node> observer(c);
        if (group % 8 == 0)
            c->next = a;
        if (group % 1024 == 1023)
            Processor::GC::Clean();
    }
    Processor::GC::Clean();
}

class MemoryTest : public test::CollectorTest {};

TEST_F(MemoryTest, AMillionObjectsAndTheirCyclesLeaveTheResidentMemoryFlat) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    test::Graveyard graveyard;
    MakeAndDrop(graveyard, 200000);
    const std::int64_t warm = ResidentBytes();
    MakeAndDrop(graveyard, 1000000);
    const std::int64_t after = ResidentBytes();

    EXPECT_EQ(graveyard.destroyed, graveyard.made);
    // Kept until the end, these objects would take well over 100 MB.
    EXPECT_LT(after - warm, 16 * 1024 * 1024) << "warm " << warm << " after " << after;
}

}  // namespace
