// Measures our programs against the bare Win32 baseline, side by side in
// one run, and prints one JSON object a line:
//   {"metric": ..., "program": ..., "ours": ..., "baseline": ..., "unit": ...,
//    "ours_spread": [low, high], "baseline_spread": [low, high]}
// Spreads are the 10th and 90th percentiles. The processor time of waiting
// is measured from outside Wine, by bench/under-wine.
//   bench.exe [RUNS] [CHECK_RUNS]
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

void Row(const char* metric, const char* program, const Summary& ours, const Summary& baseline,
         const char* unit)
{
    printf("{\"metric\": \"%s\", \"program\": \"%s\", \"ours\": %.3f, \"baseline\": %.3f, "
           "\"unit\": \"%s\", \"ours_spread\": [%.3f, %.3f], \"baseline_spread\": [%.3f, %.3f]}\n",
           metric, program, ours.median, baseline.median, unit, ours.low, ours.high, baseline.low,
           baseline.high);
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

// From process creation until its dialog is shown and the process idles;
// then what it holds in memory with its window up.
bool RunToWindow(const Program& program, WindowRun* run)
{
    std::string commandLine = std::string(program.exe) + (*program.tail ? " " : "") + program.tail;
    double start = Now();
    Process process = Process::Start(BuildPath(program.exe), commandLine);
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

// Time to window and memory, alternating ours and the baseline.
void MeasureWindow(const char* name, const Program& ours, const Program& baseline, int runs)
{
    std::vector<double> time[2], peak[2], priv[2];
    for (int i = 0; i < runs; ++i)
    {
        for (int side = 0; side < 2; ++side)
        {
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
    Row("time_to_window", name, Summarise(time[0]), Summarise(time[1]), "ms");
    Row("memory_peak", name, Summarise(peak[0]), Summarise(peak[1]), "KiB");
    Row("private_bytes", name, Summarise(priv[0]), Summarise(priv[1]), "KiB");
}

// Wall time of check mode against the stand-in client; the floor is the
// 2-second pause that the agent makes after its message.
void MeasureCheck(int runs)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string record = std::string(temp) + "bench_client.txt";
    DeleteFileA(record.c_str());
    Process client;
    if (!StartClientStandIn(record, "settings main", &client))
        fprintf(stderr, "bench: the client stand-in did not get ready\n");

    std::vector<double> wall;
    for (int i = 0; i < runs; ++i)
    {
        double start = Now();
        Process agent = Process::Start(BuildPath("tovra_agent.exe"), "tovra_agent.exe -check");
        agent.WaitExit(15000);
        wall.push_back(Now() - start);
    }
    Row("check_wall", "tovra_agent.exe -check", Summarise(wall), { 2000, 2000, 2000 }, "ms");
    DeleteFileA(record.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 20;
    int checkRuns = argc > 2 ? atoi(argv[2]) : 5;

    MeasureWindow("reset.exe", { "reset.exe", "" }, { "baseline_reset.exe", "" }, runs);
    MeasureWindow("tovra_agent.exe (upgrade)", { "tovra_agent.exe", "upgrade" },
                  { "baseline_agent.exe", "" }, runs);
    MeasureCheck(checkRuns);
    return 0;
}
