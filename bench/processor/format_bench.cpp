// Message formatting as progress and event texts use it: DoMessageFormat with
// the thread's cached formatter against a formatter made per call, and the
// texts of variants.
#include <benchmark/benchmark.h>
#include <unicode/locid.h>

#include "processor/format/form_icu.h"
#include "processor/format/form_msi.h"
#include "processor/utils/variant.h"

namespace {

using Processor::String;
using Processor::Variant;

// Sets ICU's process-wide default locale during static initialization, before main can start a
// benchmark, so code that relies on that default does not vary with the host's environment.
const bool g_locale = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    return U_SUCCESS(status);
}();

const String kSimple(u"Copy {0} of {1}");
// The choice selects on argument 3: 0 gives "no errors", 1 gives "one error", and "1<" takes
// everything above 1, so 2 gives "2 errors" through the nested {3}.
const String kProgress(
    u"Processed {0} of {1} files ({2,size}), {3,choice,0#no errors|1#one error|1<{3} errors}");

// Overwrites all four slots in place. For i = 4 they become 4, 100000, 6144.0 and 1; i % 3 moves
// successive calls through all three branches of the choice.
Variant ProgressArgs(int i, Variant (&args)[4]) {
    args[0] = Variant(static_cast<long>(i));
    args[1] = Variant(100000L);
    args[2] = Variant(1536.0 * i);
    args[3] = Variant(static_cast<long>(i % 3));
    return args[0];
}

// The arguments are built before the loop, so their construction is not timed.
void BM_DoMessageFormat_Simple(benchmark::State& state) {
    const Variant args[] = {Variant(u"/data/file.txt"), Variant(u"/backup/file.txt")};
    for (auto _ : state)
        benchmark::DoNotOptimize(Processor::DoMessageFormat(kSimple, args, 2));
}
// One thread gives the plain cost; eight running the same body show what contention adds.
BENCHMARK(BM_DoMessageFormat_Simple)->Threads(1)->Threads(8);

void BM_DoMessageFormat_Progress(benchmark::State& state) {
    Variant args[4];
    int i = 0;
    for (auto _ : state) {
        // Refilling is timed too, but BM_FormatterPerCall_Progress does the same, so the
        // difference between the two comes from how the formatter is obtained.
        ProgressArgs(++i, args);
        benchmark::DoNotOptimize(Processor::DoMessageFormat(kProgress, args, 4));
    }
}
BENCHMARK(BM_DoMessageFormat_Progress)->Threads(1)->Threads(8);

// What every call would cost with a formatter made per call.
void BM_FormatterPerCall_Simple(benchmark::State& state) {
    const Variant args[] = {Variant(u"/data/file.txt"), Variant(u"/backup/file.txt")};
    for (auto _ : state) {
        // A fresh string each pass keeps earlier output from affecting the next.
        String out;
        Processor::CreateMessageFormat()->Format(out, kSimple, args, 2);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatterPerCall_Simple)->Threads(1)->Threads(8);

void BM_FormatterPerCall_Progress(benchmark::State& state) {
    Variant args[4];
    int i = 0;
    for (auto _ : state) {
        ProgressArgs(++i, args);
        String out;
        Processor::CreateMessageFormat()->Format(out, kProgress, args, 4);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatterPerCall_Progress)->Threads(1)->Threads(8);

void BM_VariantToString_Double(benchmark::State& state) {
    const Variant value(12345.678);
    for (auto _ : state)
        benchmark::DoNotOptimize(value.ToString());
}
BENCHMARK(BM_VariantToString_Double)->Threads(1)->Threads(8);

// The same text with a number format made per call.
void BM_NumberFormatPerCall_Double(benchmark::State& state) {
    const Variant value(12345.678);
    for (auto _ : state) {
        String out;
        // Creation sits inside the timed loop, unlike in BM_VariantToString_Double, which formats
        // the same value.
        Processor::CreateNumberFormat(Processor::FMT_NUMBER)->Format(out, value, 0);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_NumberFormatPerCall_Double)->Threads(1)->Threads(8);

void BM_VariantToLong_Text(benchmark::State& state) {
    // The unit suffix makes the conversion handle more than digits.
    const Variant value(u"10KB");
    for (auto _ : state)
        benchmark::DoNotOptimize(value.ToLong());
}
BENCHMARK(BM_VariantToLong_Text)->Threads(1)->Threads(8);

}  // namespace
