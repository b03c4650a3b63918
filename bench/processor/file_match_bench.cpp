// File masks as the backup and restore filters use them (case-insensitive,
// backslash literal, over a local directory): a few masks against ordinary
// names and paths, and masks built to make a backtracking matcher take
// exponential time, whose cost should grow with the name's length only.
#include <benchmark/benchmark.h>

#include <string>

#include "file/unix/posix_dir.h"
#include "processor/file/file_match.h"

namespace {

using Processor::String;

constexpr unsigned kFilterFlags = Processor::kFileMatchCaseFold | Processor::kFileMatchNoEscape;

posix_dir& Local() {
    static posix_dir dir("/");
    return dir;
}

void BM_FileMatch_Filter(benchmark::State& state) {
    const String masks(u"*.tmp,*.BAK|cache(1,2),[0-9][0-9]*.log,*/node_modules/*");
    const String names[] = {u"report.docx",    u"Backup.bak",   u"cache2",
                            u"2024-01-01.log", u"src/main.cpp", u"web/node_modules/x"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Processor::FileMatch(names[i % 6], masks, kFilterFlags, &Local()));
        ++i;
    }
}
BENCHMARK(BM_FileMatch_Filter);

// Thirty "*a" and a "b" that never comes: every way of splitting the name
// among the stars fails.
void BM_FileMatch_Hostile(benchmark::State& state) {
    const String name(std::u16string(static_cast<std::size_t>(state.range(0)), u'a'));
    std::u16string mask;
    for (int i = 0; i < 30; ++i)
        mask += u"*a";
    const String hostile(mask + u"b");
    for (auto _ : state)
        benchmark::DoNotOptimize(Processor::FileMatch(name, hostile, kFilterFlags, nullptr));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FileMatch_Hostile)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace
