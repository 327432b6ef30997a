#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

// What the benchmark programs share: a --quick switch and a run whose repetitions come in random order.
namespace benchsupport
{
    // Takes --quick out of the arguments and tells whether it was there: two short repetitions of
    // each benchmark, to see that everything runs (the test suite does this).
    inline bool takeQuickFlag (std::vector<char*>& args)
    {
        const auto flag = std::find_if (args.begin(), args.end(), [] (const char* a) { return std::strcmp (a, "--quick") == 0; });
        if (flag == args.end())
            return false;
        args.erase (flag);
        return true;
    }

    // The minimum over the repetitions, as an extra statistic: on a shared machine the fastest
    // repetition is the one least disturbed.
    inline double fastest (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

    // Runs every registered benchmark through the reporter, the repetitions of all of them in random
    // order so that a stretch of disturbance on a shared machine falls on subjects and baselines
    // alike. The order is given first, so a later argument overrides it.
    template <typename Reporter>
    void runInterleaved (std::vector<char*> args, Reporter& reporter)
    {
        char interleave[] = "--benchmark_enable_random_interleaving=true";
        args.insert (args.begin() + 1, interleave);
        int count = (int) args.size();
        benchmark::Initialize (&count, args.data());
        benchmark::RunSpecifiedBenchmarks (&reporter);
        reporter.printSummary();
        benchmark::Shutdown();
    }
}
