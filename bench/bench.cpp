// Measures our programs against the bare Win32 baseline and prints one
// JSON object a line:
//   {"metric": ..., "program": ..., "ours": ..., "baseline": ..., "unit": ...,
//    "ours_spread": [low, high], "baseline_spread": [low, high],
//    "ratio": ..., "ratio_spread": [low, high]}
// Each timing is taken in pairs, ours and the baseline's one right after
// the other (which goes first alternates), so that both meet the machine
// in the same state; the ratio is the median of the pairs' ratios. Medians
// with the 10th and 90th percentiles as spreads. The processor time of
// waiting is measured from outside Wine, by bench/under-wine.
//   bench.exe PAIRS CHECK_PAIRS
// bench/run gives both; their defaults are its own.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wintest.h"

namespace
{
double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Summary
{
    double median, low, high;
};

Summary Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)]; };
    return { at(0.5), at(0.1), at(0.9) };
}

// ours[i] and baseline[i] were taken as a pair.
void Row(const char* metric, const char* program, const std::vector<double>& ours,
         const std::vector<double>& baseline, const char* unit)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < baseline.size(); ++i)
        ratios.push_back(ours[i] / baseline[i]);
    const Summary o = Summarise(ours), b = Summarise(baseline), r = Summarise(ratios);
    printf("{\"metric\": \"%s\", \"program\": \"%s\", \"ours\": %.3f, \"baseline\": %.3f, "
           "\"unit\": \"%s\", \"ours_spread\": [%.3f, %.3f], \"baseline_spread\": [%.3f, %.3f], "
           "\"ratio\": %.4f, \"ratio_spread\": [%.4f, %.4f], \"pairs\": %u}\n",
           metric, program, o.median, b.median, unit, o.low, o.high, b.low, b.high, r.median, r.low, r.high,
           static_cast<unsigned>(ratios.size()));
    fflush(stdout);
}

struct Program
{
    const char* exe;
    const char* tail;
};

struct WindowRun
{
    double msToWindow;
    double peakWorkingSetKiB;
    double privateKiB;
};

Process Start(const Program& program)
{
    return Process::Start(BuildPath(program.exe),
                          std::string(program.exe) + (*program.tail ? " " : "") + program.tail);
}

// From process creation until its dialog is shown and the process idles;
// then what it holds in memory with its window up.
bool RunToWindow(const Program& program, WindowRun* run)
{
    double start = Now();
    Process process = Start(program);
    if (!process.Started())
        return false;
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE,
                                  process.Id());
    WaitForInputIdle(hProcess, 10000);
    HWND hWnd = nullptr;
    while ((hWnd = process.FindWindow(true, kDialogClass)) == nullptr && process.Running() &&
           Now() - start < 15000)
        Sleep(1);
    run->msToWindow = Now() - start;

    Sleep(300);
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof(counters));
    run->peakWorkingSetKiB = static_cast<double>(counters.PeakWorkingSetSize) / 1024.0;
    // The commit charge: the process's private memory. (PrivateUsage says
    // the same on Windows, but Wine leaves it at zero.)
    run->privateKiB = static_cast<double>(counters.PagefileUsage) / 1024.0;
    CloseHandle(hProcess);
    return hWnd != nullptr;
}

// Time to window and memory, in pairs.
void MeasureWindow(const char* name, const Program& ours, const Program& baseline, int runs)
{
    std::vector<double> time[2], peak[2], priv[2];
    for (int i = 0; i < runs; ++i)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const int side = (turn + i) % 2;
            WindowRun run;
            if (!RunToWindow(side == 0 ? ours : baseline, &run))
            {
                fprintf(stderr, "bench: %s showed no window\n", side == 0 ? ours.exe : baseline.exe);
                exit(1);
            }
            time[side].push_back(run.msToWindow);
            peak[side].push_back(run.peakWorkingSetKiB);
            priv[side].push_back(run.privateKiB);
        }
    }
    Row("time_to_window", name, time[0], time[1], "ms");
    Row("memory_peak", name, peak[0], peak[1], "KiB");
    Row("private_bytes", name, priv[0], priv[1], "KiB");
}

// Wall time of check mode against the stand-in client, in pairs with its
// floor, a bare program that makes the same calls and the same pause
// (baseline_check.cpp).
void MeasureCheck(int runs)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string record = std::string(temp) + "bench_client.txt";
    DeleteFileA(record.c_str());
    Process client;
    if (!StartClientStandIn(record, "settings main", &client))
        fprintf(stderr, "bench: the client stand-in did not get ready\n");

    const Program sides[2] = { { "tovra_agent.exe", "-check" }, { "baseline_check.exe", "" } };
    std::vector<double> wall[2];
    for (int i = 0; i < runs; ++i)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const int side = (turn + i) % 2;
            double start = Now();
            Process process = Start(sides[side]);
            if (!process.Started() || !process.WaitExit(MachineWait(15000)) || process.ExitCode() != 0)
            {
                fprintf(stderr, "bench: %s did not signal the client\n", sides[side].exe);
                exit(1);
            }
            wall[side].push_back(Now() - start);
        }
    }
    Row("check_wall", "tovra_agent.exe -check", wall[0], wall[1], "ms");
    DeleteFileA(record.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[2]) < 1)
    {
        fprintf(stderr, "usage: bench.exe PAIRS CHECK_PAIRS (bench/run gives both)\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    int checkRuns = atoi(argv[2]);

    MeasureWindow("reset.exe", { "reset.exe", "" }, { "baseline_reset.exe", "" }, runs);
    MeasureWindow("tovra_agent.exe (upgrade)", { "tovra_agent.exe", "upgrade" },
                  { "baseline_agent.exe", "" }, runs);
    MeasureCheck(checkRuns);
    return 0;
}
