#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// What the benchmark programs share: a --quick switch and a run whose repetitions come in random order.
namespace benchsupport
{
    // Reads the command line, before the program sets anything up: Google Benchmark answers --help
    // (and a bad flag value) by exiting from inside its parser, and an exit with a plug-in loaded
    // tears the module's statics down under its running threads. Takes --quick out (two short
    // repetitions of each benchmark, to see that everything runs; the test suite does this) and
    // returns whether it was there; an argument nobody knows ends the program with exit code 1.
    inline bool parseArguments (int argc, char** argv)
    {
        std::vector<char*> args (argv, argv + argc);
        const auto flag = std::find_if (args.begin(), args.end(), [] (const char* a) { return std::strcmp (a, "--quick") == 0; });
        const bool quick = flag != args.end();
        if (quick)
            args.erase (flag);

        // The repetitions of all benchmarks in random order, so that a stretch of disturbance on a
        // shared machine falls on subjects and baselines alike. Given first, so a later argument overrides it.
        static char interleave[] = "--benchmark_enable_random_interleaving=true";
        args.insert (args.begin() + 1, interleave);
        int count = (int) args.size();
        benchmark::Initialize (&count, args.data(), []
        {
            std::printf ("  --quick  two short repetitions of each benchmark, to see that everything runs\n");
            benchmark::PrintDefaultHelp();
        });
        if (benchmark::ReportUnrecognizedArguments (count, args.data()))
            std::exit (1);
        return quick;
    }

    // The minimum over the repetitions, as an extra statistic: on a shared machine the fastest
    // repetition is the one least disturbed.
    inline double fastest (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

    // Runs every registered benchmark through the reporter (after parseArguments) and prints its summary.
    template <typename Reporter>
    void runInterleaved (Reporter& reporter)
    {
        benchmark::RunSpecifiedBenchmarks (&reporter);
        reporter.printSummary();
        benchmark::Shutdown();
    }
}
