#pragma once
// A console reporter that also keeps the CPU time of each benchmark, in nanoseconds per
// iteration, so that a program can print its figures per item after the run. CPU time, since
// the machine may be shared and waiting is not the code's cost.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CpuTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime() * 1000.0; // us to ns
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
