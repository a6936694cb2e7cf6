// Runs the kit's test programs on this Windows, one at a time, and brings
// their results back:
//
//   runner.exe KIT_DIR RESULTS_DIR
//
// KIT_DIR holds tests.txt (a test program a line: its path in the kit, its
// time limit in seconds, and what else its command line holds) and
// cleanup.txt (what the tests may leave behind: files and folders, the
// last name of each perhaps with '*' and '?', and registry keys of HKLM or
// HKCU). RESULTS_DIR, which the runner makes (it must not be there; the
// folder it goes in must), receives a log and a GoogleTest XML a program,
// environment.txt and summary.txt; while the run lasts it holds the work
// folder too, in which each program has its temporary folder.
//
// Exit code 0 if a test passed and none failed, 1 otherwise, 2 if the run
// stopped before any program ran.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>

#include "environment.h"
#include "hostsprobe.h"
#include "kit.h"
#include "machine.h"
#include "namecache.h"
#include "program.h"
#include "restore.h"
#include "text.h"
#include "walls.h"

#include "afxhandle.h"

namespace
{
const int kRunPassed = 0;
const int kRunFailed = 1;
const int kRunStopped = 2;

// The work folder's name in the results folder: short, as the tests'
// paths go below it.
const wchar_t kWorkFolder[] = L"tmp";

// What the tests look for to find the hosts file that this Windows honours.
const wchar_t kHostsVariable[] = L"TOVRA_HOSTS_FILE";

// A line to whoever watches, as the console or a redirected output wants it.
void Print(const std::string& line)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(output, &mode))
    {
        std::wstring wide = Wide(line + "\r\n");
        WriteConsoleW(output, wide.data(), wide.size(), &written, nullptr);
    }
    else
    {
        std::string bytes = line + "\r\n";
        WriteFile(output, bytes.data(), bytes.size(), &written, nullptr);
    }
}

// summary.txt and environment.txt, each written as the run goes and shown
// as it is written.
class Report
{
public:
    bool Open(const ResultsFolder& results, std::string* problem)
    {
        return results.Open(L"summary.txt", GENERIC_WRITE, CREATE_NEW, &m_summary, problem) &&
               results.Open(L"environment.txt", GENERIC_WRITE, CREATE_NEW, &m_environment, problem);
    }
    void Summary(const std::string& line) { Write(m_summary, line); }
    void Fact(const std::string& name, const std::string& value) { Write(m_environment, name + ": " + value); }
    // Ends a run that ran nothing, saying why.
    int Stop(const std::string& why)
    {
        Summary("stopped before running anything: " + why);
        Summary("0 passed, 0 failed, 0 skipped");
        return kRunStopped;
    }

private:
    static void Write(const CHeldPath& file, const std::string& line)
    {
        Print(line);
        WriteAll(file.Handle(), line + "\r\n");
    }

    CHeldPath m_summary;
    CHeldPath m_environment;
};

std::wstring FullPath(const std::wstring& path)
{
    DWORD cch = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(cch, L'\0');
    cch = cch > 0 ? GetFullPathNameW(path.c_str(), full.size(), &full[0], nullptr) : 0;
    full.resize(cch < full.size() ? cch : 0);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return full;
}

// ---------------------------------------------------------------------------
// The run

std::string Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Format("%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                  now.wSecond);
}

// The whole run: prepared (the results folder, the machine's facts, the
// kit checked and read, the lock, what is to be put back saved), each
// program run and put right after, and finished with the summary's end.
class KitRun
{
public:
    ~KitRun()
    {
        if (m_socketsStarted)
            WSACleanup();
    }

    // False, with the exit code the run stops with, if it cannot go on.
    bool Prepare(const std::wstring& kitArgument, const std::wstring& resultsArgument, int* stopped);
    void RunEach();
    int Finish();

private:
    bool OpenResults(const std::wstring& resultsArgument, int* stopped);
    void RecordFacts();
    bool MakeTheTestsEnvironment(std::string* why);
    bool CheckMachineAndKit(std::string* why);
    bool PutBackWhatAnEarlierRunLeft(std::string* why);
    bool SaveWhatTheTestsMayChange(std::string* why);
    bool GiveTheHostsFile(std::string* why);
    bool MakeTheWorkFolder(std::string* why);
    void PutBack(ProgramReport* ran);
    void RemoveTheWorkFolder();

    std::wstring m_kit;
    // The kit's folder, held from its check to the run's end: every list
    // is read and every program started below it, however the path given
    // leads by then. A link on that path is followed once, as the system
    // resolves it when the run begins, and not again.
    CHeldPath m_kitFolder;
    ResultsFolder m_results;
    // Each program's temporary folder is made in it; it goes at the end.
    CHeldPath m_work;
    TestEnvironment m_environment;
    std::unique_ptr<CTrustedAccounts> m_trusted;
    Report m_report;
    Facts m_facts;
    Kit m_lists;
    RunLock m_lock;
    bool m_socketsStarted = false;
    SavedState m_state;
    bool m_hostsHonoured = false;
    std::string m_hostsWhy;
    int m_passed = 0, m_failed = 0, m_skipped = 0;
    // What could not be put back stays so, and is failed once, against the
    // program after which it was first found.
    std::set<std::string> m_leftBehind;
};

bool KitRun::OpenResults(const std::wstring& resultsArgument, int* stopped)
{
    const std::wstring results = FullPath(resultsArgument);
    std::string problem;
    if (m_kit.empty() || results.empty())
        problem = "the kit's folder and the results' folder must be paths";
    else if (m_results.Make(results, *m_trusted, &problem) && m_report.Open(m_results, &problem))
        return true;
    Print("runner: stopped: " + problem);
    *stopped = kRunStopped;
    return false;
}

void KitRun::RecordFacts()
{
    m_report.Fact("started", Now());
    m_report.Fact("kit", Utf8(m_kit));
    m_report.Fact("elevated", m_facts.elevated ? "yes" : "no");
    m_report.Fact("windows", m_facts.windows);
    m_report.Fact("wine", m_facts.wine.empty() ? "no" : m_facts.wine);
    m_report.Fact("machine", m_facts.machine);
    if (m_facts.machineType != IMAGE_FILE_MACHINE_I386)
        m_report.Fact("32-bit programs", m_facts.no32BitSystem.empty() ? "run" : "cannot run: " + m_facts.no32BitSystem);
    m_report.Fact("ansi code page", Format("%u", m_facts.codePage));
    m_report.Fact("screen dpi", Format("%d", m_facts.dpi));
    m_report.Fact("debug-output viewer", m_facts.viewer.empty() ? "none running" : "running (" + m_facts.viewer + ")");
}

bool KitRun::CheckMachineAndKit(std::string* why)
{
    if (!m_facts.elevated)
        *why = "not elevated: run it from an elevated prompt: the tests write under C:\\Windows, HKLM and the hosts "
               "file";
    else if (!m_facts.viewer.empty())
        *why = "another debug-output viewer is running (" + m_facts.viewer +
               " is there): close it: the tests listen to the programs' debug output themselves";
    else if (m_kitFolder.OpenTop(m_kit.c_str()) != CHeldPath::OPENED)
        *why = Utf8(m_kit) + " could not be opened: " + SystemError(m_kitFolder.Error());
    // What runs as administrator from here on only administrators may change.
    else if (!KitIsTrusted(m_kitFolder, *m_trusted, why))
        *why = "the kit is not safe to run as administrator: " + *why +
               ". Unpack it into a folder that only administrators can change, as README.txt says";
    else if (ReadTests(m_kitFolder, &m_lists, why) && ReadCleanup(m_kitFolder, &m_lists, why) && m_lock.Take(why))
    {
        wchar_t held[CHeldPath::FINAL_PATH_CHARS];
        if (m_kitFolder.FinalDosPath(held, ARRAYSIZE(held)))
            m_report.Fact("kit as held", Utf8(held));
        return true;
    }
    return false;
}

// The environment that every program is given, and the runner keeps
// itself, so that what it expands (cleanup.txt's %LOCALAPPDATA%) is what
// the tests see: none of the caller's.
bool KitRun::MakeTheTestsEnvironment(std::string* why)
{
    DWORD error = ERROR_SUCCESS;
    if (!m_environment.Make(why))
        return false;
    if (!m_environment.Apply(&error))
    {
        *why = "the runner's environment could not be set: " + SystemError(error);
        return false;
    }
    m_report.Fact("environment given", "the system's own variables, USERPROFILE=" +
                                            Utf8(m_environment.Get(L"USERPROFILE")) +
                                            ", and TEMP, TMP and TMPDIR a folder a program in the work folder, "
                                            "by its number in tests.txt");
    return true;
}

// An earlier run that was interrupted left its state: what it had saved
// is put back first.
bool KitRun::PutBackWhatAnEarlierRunLeft(std::string* why)
{
    SavedState earlier;
    StateFound found = FindState(&earlier, why);
    if (found == StateFound::None)
        return true;
    Cleanup cleanup;
    if (found == StateFound::Found)
        RestoreAll(earlier, &cleanup);
    std::string said = found == StateFound::Found
                           ? "an earlier run (" + earlier.started + ") did not finish; put back first what it had saved"
                           : "an earlier run did not finish, and " + *why +
                                 ": check the hosts file and cleanup.txt's keys by hand";
    for (const std::string& done : cleanup.done)
        said += "; " + done;
    for (const std::string& failed : cleanup.failed)
        said += "; NOT DONE: " + failed;
    m_report.Summary("note: " + said);
    return ForgetState(why);
}

// The hosts file, the registry keys and the leftovers' places as they are
// before the run, kept where the next run finds them should this one be
// cut short.
bool KitRun::SaveWhatTheTestsMayChange(std::string* why)
{
    m_state.started = Now() + ", kit " + Utf8(m_kit);
    if (!SaveHostsFile(HostsFilePath(), &m_state.hosts, why))
        return false;
    for (RegistryKey key : m_lists.keys)
    {
        if (!SaveRegistryKey(&key, why))
            return false;
        m_state.keys.push_back(key);
    }
    for (const std::wstring& pattern : m_lists.leftovers)
    {
        Leftovers leftovers;
        if (!SeeLeftovers(pattern, &leftovers, why))
            return false;
        m_state.leftovers.push_back(leftovers);
    }
    return KeepState(m_state, why);
}

// The hosts file goes to the tests only where names resolve from it.
bool KitRun::GiveTheHostsFile(std::string* why)
{
    m_report.Fact("hosts file", Utf8(m_state.hosts.path));
    m_hostsHonoured = NamesResolveFromHostsFile(m_state.hosts, &m_hostsWhy);
    Cleanup probeCleanup;
    RestoreHostsFile(m_state.hosts, &probeCleanup);
    FlushNameCache();
    if (!probeCleanup.failed.empty())
    {
        *why = probeCleanup.failed.front();
        return false;
    }
    m_report.Fact("hosts file honoured", m_hostsHonoured ? "yes" : "no: " + m_hostsWhy);
    m_environment.Set(kHostsVariable, m_hostsHonoured ? m_state.hosts.path : std::wstring());
    m_report.Fact("given to the tests",
                  m_hostsHonoured ? Utf8(kHostsVariable) + "=" + Utf8(m_state.hosts.path) : "nothing");
    return true;
}

// The work folder, in the results folder, for administrators alone.
bool KitRun::MakeTheWorkFolder(std::string* why)
{
    if (!MakeHeldFolder(m_results.Folder(), kWorkFolder, *m_trusted, &m_work, why))
        return false;
    m_report.Fact("work folder", Utf8(Join(m_results.FinalPath(), kWorkFolder)));
    return true;
}

bool KitRun::Prepare(const std::wstring& kitArgument, const std::wstring& resultsArgument, int* stopped)
{
    m_kit = FullPath(kitArgument);
    m_facts = FindFacts();
    m_trusted.reset(new CTrustedAccounts(!m_facts.wine.empty()));
    if (!OpenResults(resultsArgument, stopped))
        return false;
    RecordFacts();
    std::string why;
    WSADATA wsa;
    if (MakeTheTestsEnvironment(&why) && CheckMachineAndKit(&why))
    {
        m_socketsStarted = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
        if (!m_socketsStarted)
            why = "Windows Sockets would not start";
        else if (PutBackWhatAnEarlierRunLeft(&why) && SaveWhatTheTestsMayChange(&why) && GiveTheHostsFile(&why) &&
                 MakeTheWorkFolder(&why))
            return true;
    }
    *stopped = m_report.Stop(why);
    return false;
}

// What a program changed is put back after it, and said under its line.
void KitRun::PutBack(ProgramReport* ran)
{
    Cleanup cleanup;
    RestoreAll(m_state, &cleanup);
    for (const std::string& done : cleanup.done)
        ran->lines.push_back("  cleaned up after it: " + done);
    for (const std::string& left : cleanup.failed)
        if (m_leftBehind.insert(left).second)
            ran->Fail("left behind: " + left);
}

// The work folder goes, empty by now unless a program's temporary folder
// stayed; what stays fails the run.
void KitRun::RemoveTheWorkFolder()
{
    m_work.Close();   // held without delete sharing: the removal opens it afresh
    std::vector<std::string> trouble;
    TreeRemoval removal(&trouble);
    removal.DeleteTree(m_results.Folder(), kWorkFolder);
    for (const std::string& stays : trouble)
        if (m_leftBehind.insert(stays).second)
        {
            m_report.Summary("failed: at the end, left behind: " + stays);
            ++m_failed;
        }
}

void KitRun::RunEach()
{
    const RunPlaces places = { m_kitFolder, m_results, m_work, m_environment, *m_trusted };
    int number = 0;
    for (const KitProgram& program : m_lists.programs)
    {
        Print(Format("running %s (time limit %lu s)", program.written.c_str(), program.limitSeconds));
        ProgramReport ran = RunProgram(program, ++number, places, m_facts);
        PutBack(&ran);
        m_report.Summary(Format("%s: %d passed, %d failed, %d skipped, %.1f s", program.written.c_str(), ran.passed,
                                ran.failed, ran.skipped, ran.seconds));
        for (const std::string& line : ran.lines)
            m_report.Summary(line);
        m_passed += ran.passed;
        m_failed += ran.failed;
        m_skipped += ran.skipped;
    }
}

int KitRun::Finish()
{
    RemoveTheWorkFolder();
    Cleanup last;
    RestoreAll(m_state, &last);
    for (const std::string& done : last.done)
        m_report.Summary("note: at the end, " + done);
    for (const std::string& left : last.failed)
        if (m_leftBehind.insert(left).second)
        {
            m_report.Summary("failed: at the end, " + left);
            ++m_failed;
        }
    std::string problem;
    if (!ForgetState(&problem))
    {
        m_report.Summary("failed: " + problem);
        ++m_failed;
    }
    if (m_lists.programs.empty())
        m_report.Summary("note: tests.txt names no program");
    if (!m_facts.wine.empty())
        m_report.Summary("note: under Wine " + m_facts.wine + ", not Windows: what only Windows shows is skipped");
    if (m_facts.codePage != 949)
        m_report.Summary(Format("note: the ANSI code page is %u, not 949 (Korean): the tests of Korean text skip",
                                m_facts.codePage));
    if (!m_hostsHonoured)
        m_report.Summary("note: " + m_hostsWhy + ": the tests that need it skip");
    if (m_passed == 0 && m_failed == 0)
        m_report.Summary("note: no test passed: a run that shows nothing fails");
    m_report.Summary(Format("%d passed, %d failed, %d skipped", m_passed, m_failed, m_skipped));
    return m_passed > 0 && m_failed == 0 ? kRunPassed : kRunFailed;
}

int Run(const std::wstring& kitArgument, const std::wstring& resultsArgument)
{
    KitRun run;
    int stopped = kRunStopped;
    if (!run.Prepare(kitArgument, resultsArgument, &stopped))
        return stopped;
    run.RunEach();
    return run.Finish();
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A program that crashes ends, rather than wait for someone to close
    // the system's dialog about it; the programs started inherit this.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc != 3)
    {
        Print("usage: runner.exe KIT_DIR RESULTS_DIR");
        return kRunStopped;
    }
    return Run(argv[1], argv[2]);
}
