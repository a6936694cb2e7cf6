// runner.exe, the kit's runner, run for real on small kits of fake test
// programs (fake_test.cpp), as run-tests.cmd runs it: what it reports, how
// it ends, and what it leaves on the machine.
//
// The machine's state that the runner puts back is the shared rig's: the
// hosts file, HKLM, the root of C:. Each test uses names of its own there
// (kLeftoverPrefix, kTestKey) and takes away whatever of them is left.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>

#include "afxsysfn.h"
#include "walls.h"
#include "wintest.h"

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

namespace
{
const char kLeftoverName[] = "tovra-kit-leftover";
const std::string kLeftoverPrefix = std::string("c:\\") + kLeftoverName;
const char kTestKey[] = "Software\\TovraKitTest";          // below HKCU
const char kMachineTestKey[] = "SOFTWARE\\TovraKitTest";   // below HKLM, in both views
const char kRunnerStateKey[] = "SOFTWARE\\tovra-test-kit";
// A key of the user's outside what cleanup.txt names, and a registry link
// to it inside.
const char kVictimKey[] = "Software\\TovraKitVictim";   // below HKCU
const char kLinkKey[] = "Software\\TovraKitTest\\Link";
const char kCleanup[] = "# what the fake tests leave behind\r\n"
                        "c:\\tovra-kit-leftover*\r\n"
                        "HKCU\\Software\\TovraKitTest\r\n"
                        "HKLM\\SOFTWARE\\TovraKitTest\r\n";
const MachineWait kRunnerWait(60000);

std::string LastLine(const std::string& text)
{
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    size_t cut = trimmed.find_last_of('\n');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

bool Holds(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

std::string SystemHostsFile()
{
    char system[MAX_PATH] = "";
    UINT cch = GetSystemDirectoryA(system, sizeof(system));
    return std::string(system, cch < sizeof(system) ? cch : 0) + "\\drivers\\etc\\hosts";
}

// The value in environment.txt or summary.txt after "name: ".
std::string Fact(const std::string& text, const std::string& name)
{
    size_t at = text.find(name + ": ");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 2;
    return text.substr(at, text.find_first_of("\r\n", at) - at);
}

// The names under c:\ that the tests here make.
std::vector<std::string> LeftoversNow()
{
    std::vector<std::string> names;
    for (const std::string& name : ListDirectory("c:"))
        if (_strnicmp(name.c_str(), kLeftoverName, strlen(kLeftoverName)) == 0)
            names.push_back("c:\\" + name);
    return names;
}

// The keys of the tests here, in every view they have.
struct TestKey
{
    HKEY root;
    const char* path;
    REGSAM view;
};
const TestKey kTestKeys[] = { { HKEY_CURRENT_USER, kTestKey, KEY_WOW64_64KEY },
                              { HKEY_LOCAL_MACHINE, kMachineTestKey, KEY_WOW64_64KEY },
                              { HKEY_LOCAL_MACHINE, kMachineTestKey, KEY_WOW64_32KEY },
                              { HKEY_LOCAL_MACHINE, kRunnerStateKey, KEY_WOW64_64KEY },
                              { HKEY_CURRENT_USER, kVictimKey, KEY_WOW64_64KEY } };

// A registry link of the tests' taken away as itself, not what it leads to.
void RemoveRegistryLink(const char* path)
{
    HKEY link = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, REG_OPTION_OPEN_LINK, DELETE | KEY_QUERY_VALUE, &link) != ERROR_SUCCESS)
        return;
    DWORD type = REG_NONE;
    const auto pfnDeleteKey = AfxSystemFunction<NTSTATUS(NTAPI*)(HANDLE)>("ntdll.dll", "NtDeleteKey");
    if (RegQueryValueExA(link, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
        type == REG_LINK && pfnDeleteKey != nullptr)
        pfnDeleteKey(link);
    RegCloseKey(link);
}

// Variables of the test's own environment, which the runner it starts
// inherits as a caller's (an elevated prompt's come from the user's
// HKCU\Environment and Volatile Environment); put back as they were.
class CallersVariables
{
public:
    explicit CallersVariables(const std::vector<std::pair<std::string, std::string>>& variables)
    {
        for (const auto& variable : variables)
        {
            char old[1024];
            DWORD cch = GetEnvironmentVariableA(variable.first.c_str(), old, sizeof(old));
            m_old.push_back({ variable.first, cch > 0 && cch < sizeof(old), std::string(old, cch < sizeof(old) ? cch : 0) });
            SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
        }
    }
    ~CallersVariables()
    {
        for (const Old& old : m_old)
            SetEnvironmentVariableA(old.name.c_str(), old.there ? old.value.c_str() : nullptr);
    }
    CallersVariables(const CallersVariables&) = delete;
    CallersVariables& operator=(const CallersVariables&) = delete;

private:
    struct Old
    {
        std::string name;
        bool there;
        std::string value;
    };
    std::vector<Old> m_old;
};

std::string LocalAppData();

// Who but the trusted accounts a descriptor lets in at all, reading
// included, as SIDs in text; empty if nobody. (Wine shows rights made
// from the Unix permissions: a folder made without a descriptor there
// lets Everyone read it.)
std::string WhoElseMayGetIn(PSECURITY_DESCRIPTOR descriptor)
{
    const CTrustedAccounts trusted(RunningUnderWine());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return "everyone: no list of rights";
    std::string who;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        char* text = nullptr;
        if (allowed->Mask != 0 && !trusted.Trusts(sid) && ConvertSidToStringSidA(sid, &text))
            who += std::string(who.empty() ? "" : ", ") + text;
        LocalFree(text);
    }
    return who;
}

// The value of a variable that a fake test's "record" wrote ("variable:
// NAME=value"); "(not set)" if it was given none.
std::string Variable(const std::string& record, const std::string& name)
{
    for (size_t at = record.find("variable: "); at != std::string::npos; at = record.find("variable: ", at + 1))
    {
        const size_t begin = at + 10, end = record.find_first_of("\r\n", begin);
        const std::string line = record.substr(begin, end - begin);
        if (line.size() > name.size() && line[name.size()] == '=' &&
            _strnicmp(line.c_str(), name.c_str(), name.size()) == 0)
            return line.substr(name.size() + 1);
    }
    return "(not set)";
}

void SetStringValue(HKEY root, const std::string& path, const char* name, const std::string& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                             nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                            data.size() + 1));
    RegCloseKey(key);
}

// Whether the process of that id runs, and is the program of that file name:
// an id alone may have been given to another process meanwhile.
bool Runs(DWORD id, const std::string& program)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return false;
    char image[MAX_PATH] = "";
    DWORD cch = sizeof(image);
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                QueryFullProcessImageNameA(process, 0, image, &cch) &&
                _stricmp(std::string(image, cch).substr(std::string(image, cch).find_last_of('\\') + 1).c_str(),
                         program.c_str()) == 0;
    CloseHandle(process);
    return runs;
}

// Ends what a fake test program of this test left running, should the
// runner have left it: nothing of a test outlives it.
void EndIfRunning(DWORD id, const std::string& program)
{
    if (!Runs(id, program))
        return;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, MachineWait(5000).Ms());
    CloseHandle(process);
}

// The ids that a fake test's "child" step wrote: its own, then its child's.
std::vector<DWORD> IdsIn(const std::string& file)
{
    std::vector<DWORD> ids;
    std::string text = ReadFile(file);
    char* at = &text[0];
    for (;;)
    {
        char* end = nullptr;
        unsigned long id = strtoul(at, &end, 10);
        if (end == at)
            return ids;
        ids.push_back(id);
        at = end;
    }
}

// runner.exe as run-tests.cmd starts it, its output to a file; ended by
// its id when the test is over, if it still runs.
class Runner
{
public:
    Runner(const std::string& kit, const std::string& results, const std::string& outputFile)
    {
        SECURITY_ATTRIBUTES inherited = { sizeof(inherited), nullptr, TRUE };
        HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE)
            return;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        std::string program = BuildPath("runner.exe");
        std::string commandLine = "\"" + program + "\" \"" + kit + "\" \"" + results + "\"";
        if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &startup, &m_pi))
            m_pi = {};
        CloseHandle(output);
    }
    ~Runner()
    {
        if (m_pi.hProcess == nullptr)
            return;
        End();
        CloseHandle(m_pi.hThread);
        CloseHandle(m_pi.hProcess);
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    bool Started() const { return m_pi.hProcess != nullptr; }
    bool WaitExit(MachineWait wait) const
    {
        return Started() && WaitForSingleObject(m_pi.hProcess, wait.Ms()) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(m_pi.hProcess, &code);
        return code;
    }
    void End()
    {
        if (Started() && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT)
        {
            TerminateProcess(m_pi.hProcess, 1);
            WaitExit(MachineWait(5000));
        }
    }

private:
    PROCESS_INFORMATION m_pi = {};
};

struct RunnerResult
{
    DWORD exitCode = STILL_ACTIVE;
    DWORD ms = 0;
    std::string output;
    std::string summary;
    std::string environment;
};

// A kit of fake test programs in a folder of the test's own, with a space
// in its path, as a person's may have; and a results folder beside it.
class FakeKit
{
public:
    explicit FakeKit(const char* name = "runner kit") : m_folder(name), m_results(m_folder / "results")
    {
        CreateDirectoryA(Kit().c_str(), nullptr);
        CreateDirectoryA((Kit() + "\\x64").c_str(), nullptr);
        WriteFile(Kit() + "\\tests.txt", "# the fake tests\r\n");
        WriteFile(Kit() + "\\cleanup.txt", kCleanup);
    }

    std::string Kit() const { return m_folder / "kit"; }
    std::string Results() const { return m_results; }
    // The results folder named by another path than the kit's own beside it.
    void ResultsAt(const std::string& path) { m_results = path; }
    std::string Path(const std::string& name) const { return m_folder / name; }

    // A fake test program in the kit, at x64\<name>.exe, doing the steps.
    void Add(const std::string& name, const std::string& limitAndArguments, const std::vector<std::string>& steps)
    {
        std::string program = Kit() + "\\x64\\" + name;
        EXPECT_TRUE(CopyFileA(BuildPath("kit_fake_test.exe").c_str(), (program + ".exe").c_str(), FALSE));
        std::string behaviour;
        for (const std::string& step : steps)
            behaviour += step + "\r\n";
        EXPECT_TRUE(WriteFile(program + ".fake", behaviour));
        List("x64\\" + name + ".exe " + limitAndArguments);
    }
    // A line of cleanup.txt, besides those of the fake tests.
    void Cleanup(const std::string& line)
    {
        WriteFile(Kit() + "\\cleanup.txt", ReadFile(Kit() + "\\cleanup.txt") + line + "\r\n");
    }
    // A line of tests.txt, for a program of the test's own making.
    void List(const std::string& line)
    {
        WriteFile(Kit() + "\\tests.txt", ReadFile(Kit() + "\\tests.txt") + line + "\r\n");
    }

    // Runs runner.exe on the kit, named by its folder's path or by
    // another, up to the wait; the runner leaves no state of its own behind
    // a run that ended.
    RunnerResult Run(MachineWait wait = kRunnerWait, const std::string& named = std::string()) const
    {
        const std::string results = Results();
        RunnerResult result;
        ULONGLONG start = GetTickCount64();
        const std::string output = Path("runner.output");   // beside the kit, wherever the results go
        Runner runner(named.empty() ? Kit() : named, results, output);
        EXPECT_TRUE(runner.Started());
        EXPECT_TRUE(runner.WaitExit(wait)) << "the runner did not end within " << wait.Ms() << " ms";
        runner.End();
        result.ms = GetTickCount64() - start;
        result.exitCode = runner.ExitCode();
        result.output = ReadFile(output);
        result.summary = ReadFile(results + "\\summary.txt");
        result.environment = ReadFile(results + "\\environment.txt");
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRunnerStateKey, KEY_WOW64_64KEY))
            << "the runner left its state behind a run that ended";
        return result;
    }

private:
    TempFolder m_folder;
    std::string m_results;
};

// Sets where Windows reads its hosts file from (the TCP/IP parameters'
// DataBasePath) for the test's time, and puts it back as it was.
class HostsFolderSetting
{
public:
    explicit HostsFolderSetting(const std::string& folder)
    {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParameters, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                          &m_key) != ERROR_SUCCESS)
            return;
        DWORD cb = sizeof(m_old);
        LONG read = RegQueryValueExA(m_key, kValue, nullptr, &m_oldType, m_old, &cb);
        if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND)
        {
            RegCloseKey(m_key);   // what it was cannot be put back: it stays as it is
            m_key = nullptr;
            return;
        }
        m_hadValue = read == ERROR_SUCCESS;
        m_cbOld = cb;
        m_set = RegSetValueExA(m_key, kValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                               folder.size() + 1) == ERROR_SUCCESS;
    }
    ~HostsFolderSetting()
    {
        if (m_key == nullptr)
            return;
        if (m_hadValue)
            RegSetValueExA(m_key, kValue, 0, m_oldType, m_old, m_cbOld);
        else
            RegDeleteValueA(m_key, kValue);
        RegCloseKey(m_key);
    }
    HostsFolderSetting(const HostsFolderSetting&) = delete;
    HostsFolderSetting& operator=(const HostsFolderSetting&) = delete;
    bool Set() const { return m_set; }

private:
    static constexpr const char* kParameters = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
    static constexpr const char* kValue = "DataBasePath";
    HKEY m_key = nullptr;
    bool m_hadValue = false;
    bool m_set = false;
    DWORD m_oldType = REG_NONE;
    BYTE m_old[1024] = {};
    DWORD m_cbOld = 0;
};

// A rig links its system folder to the booted prefix that every rig
// copies (tests/wine/rig), rather than copy it; the runner writes the hosts
// file in place, as Windows keeps it, so this prefix gets a hosts file of
// its own first, and the other rigs' stays untouched.
void OwnHostsFileUnderWine()
{
    if (!RunningUnderWine())
        return;
    const std::string hosts = SystemHostsFile();
    const std::string copy = hosts + ".own";
    ASSERT_TRUE(CopyFileA(hosts.c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(MoveFileExA(copy.c_str(), hosts.c_str(), MOVEFILE_REPLACE_EXISTING));
}

class RunnerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OwnHostsFileUnderWine();
        TakeAwayWhatTestsMake();
    }
    void TearDown() override { TakeAwayWhatTestsMake(); }

    static void TakeAwayWhatTestsMake()
    {
        RemoveRegistryLink(kLinkKey);
        for (const std::string& leftover : LeftoversNow())
            RemoveTree(leftover);
        for (const TestKey& key : kTestKeys)
            DeleteKey(key.root, key.path, key.view);
    }
};

// A table's case by its name.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// ---------------------------------------------------------------------------

struct NothingRunCase
{
    const char* name;
    std::vector<std::string> steps;   // of the one program; none: tests.txt names no program
    const char* lastLine;
};

void PrintTo(const NothingRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunThatShowsNothingTest : public RunnerTest, public testing::WithParamInterface<NothingRunCase>
{
};

const NothingRunCase kNothingRunCases[] = {
    { "NoProgram", {}, "0 passed, 0 failed, 0 skipped" },
    { "OnlySkippedTests", { "skip Fake.First needs a real Windows", "skip Fake.Second needs code page 949" },
      "0 passed, 0 failed, 2 skipped" },
};

TEST_P(RunThatShowsNothingTest, Fails)
{
    const NothingRunCase& c = GetParam();
    FakeKit kit;
    if (!c.steps.empty())
        kit.Add("skips", "60", c.steps);
    RunnerResult run = kit.Run();
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_EQ(c.lastLine, LastLine(run.summary)) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "no test passed")) << run.summary;
}

INSTANTIATE_TEST_SUITE_P(Runs, RunThatShowsNothingTest, testing::ValuesIn(kNothingRunCases),
                         CaseName<NothingRunCase>);

TEST_F(RunnerTest, RunWhoseTestsAllPassSucceeds)
{
    FakeKit kit;
    kit.Add("first", "60", { "pass Fake.One", "pass Fake.Two" });
    kit.Add("second", "60", { "pass Fake.Three" });
    RunnerResult run = kit.Run();
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.summary, "x64\\first.exe: 2 passed, 0 failed, 0 skipped, ")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "x64\\second.exe: 1 passed, 0 failed, 0 skipped, ")) << run.summary;
    EXPECT_EQ("3 passed, 0 failed, 0 skipped", LastLine(run.summary)) << run.summary;
    // What the summary says is shown as it goes.
    EXPECT_TRUE(Holds(run.output, "3 passed, 0 failed, 0 skipped")) << run.output;
    for (const char* name : { "x64-first", "x64-second" })
    {
        EXPECT_TRUE(Holds(ReadFile(kit.Results() + "\\" + name + ".xml"), "<testsuites")) << name;
        EXPECT_TRUE(Holds(ReadFile(kit.Results() + "\\" + name + ".log"), "[       OK ] Fake.")) << name;
    }
}

TEST_F(RunnerTest, EachProgramRunsInItsOwnFolderWithItsResultsFileAndArguments)
{
    FakeKit kit;
    const std::string record = kit.Path("record.txt");
    kit.Add("records", "60 --gtest_filter=-*RunsInARow --another", { "record " + record, "pass Fake.Records" });
    RunnerResult run = kit.Run();
    EXPECT_EQ(0u, run.exitCode) << run.output;
    const std::string said = ReadFile(record);
    EXPECT_TRUE(SamePath(kit.Kit() + "\\x64", Fact(said, "folder"))) << said;
    EXPECT_TRUE(Holds(said, "argument: --gtest_output=xml:" + kit.Results() + "\\x64-records.xml\r\n")) << said;
    EXPECT_TRUE(Holds(said, "argument: --gtest_filter=-*RunsInARow\r\nargument: --another\r\n")) << said;
}

TEST_F(RunnerTest, FailedTestFailsTheRunByNameAndSkippedOnesGiveTheirReasons)
{
    FakeKit kit;
    kit.Add("mixed", "60", { "pass Fake.PassesFirst", "fail Fake.Fails one is not two",
                             "skip Fake.Skips needs a real Windows", "pass Fake.PassesLast" });
    kit.Add("passes", "60", { "pass Fake.Passes" });
    RunnerResult run = kit.Run();
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.summary, "x64\\mixed.exe: 2 passed, 1 failed, 1 skipped, ")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "\r\n  failed: Fake.Fails\r\n")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "\r\n  skipped: Fake.Skips: needs a real Windows\r\n")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "x64\\passes.exe: 1 passed, 0 failed, 0 skipped, ")) << run.summary;
    EXPECT_EQ("3 passed, 1 failed, 1 skipped", LastLine(run.summary)) << run.summary;
}

TEST_F(RunnerTest, ReadsTheResultsThatGoogleTestItselfWrites)
{
    FakeKit kit;
    ASSERT_TRUE(CopyFileA(BuildPath("kit_gtest_sample.exe").c_str(), (kit.Kit() + "\\x64\\sample.exe").c_str(), FALSE));
    kit.List("x64\\sample.exe 60");
    RunnerResult run = kit.Run();
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.summary, "x64\\sample.exe: 1 passed, 1 failed, 2 skipped, ")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "\r\n  failed: Sample.Fails\r\n")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "\r\n  skipped: Sample.SkipsSayingWhy: needs a real \"Windows\" & more\r\n"))
        << run.summary;
    EXPECT_TRUE(Holds(run.summary, "\r\n  skipped: Sample.SkipsSilently: no reason given\r\n")) << run.summary;
    EXPECT_FALSE(Holds(run.summary, "IsDisabled")) << run.summary;
    EXPECT_EQ("1 passed, 1 failed, 2 skipped", LastLine(run.summary)) << run.summary;
}

TEST_F(RunnerTest, ProgramThatHangsIsEndedAtItsLimitWithWhatItStarted)
{
    FakeKit kit;
    const std::string ids = kit.Path("ids.txt");
    kit.Add("hangs", "2", { "child " + ids, "hang Fake.Hangs" });
    kit.Add("after", "60", { "pass Fake.RunsAfter" });
    RunnerResult run = kit.Run();
    std::vector<DWORD> started = IdsIn(ids);
    ASSERT_EQ(2u, started.size()) << "the fake test and its child: " << ReadFile(ids);
    for (DWORD id : started)
    {
        EXPECT_FALSE(Runs(id, "hangs.exe")) << "process " << id << " still runs";
        EndIfRunning(id, "hangs.exe");
    }
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_GE(run.ms, 2000u);
    EXPECT_TRUE(Holds(run.summary, "x64\\hangs.exe: 0 passed, 1 failed, 0 skipped, ")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "  failed: x64-hangs.EndedAtItsTimeLimit: ended at its time limit of 2 s; "
                                   "the test running then: Fake.Hangs\r\n"))
        << run.summary;
    EXPECT_TRUE(Holds(run.summary, "x64\\after.exe: 1 passed, 0 failed, 0 skipped, ")) << run.summary;
    EXPECT_TRUE(Holds(ReadFile(kit.Results() + "\\x64-hangs.xml"), "<failure message=\"runner&#x0A;ended at its "
                                                                   "time limit of 2 s"));
}

TEST_F(RunnerTest, ProgramThatLeavesAProcessRunningFailsAndTheProcessIsEnded)
{
    FakeKit kit;
    const std::string ids = kit.Path("ids.txt");
    kit.Add("leaves", "60", { "child " + ids, "pass Fake.Passes" });
    RunnerResult run = kit.Run();
    std::vector<DWORD> started = IdsIn(ids);
    ASSERT_EQ(2u, started.size()) << ReadFile(ids);
    EXPECT_FALSE(Runs(started[1], "leaves.exe")) << "the child still runs";
    EndIfRunning(started[1], "leaves.exe");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.summary, "x64\\leaves.exe: 1 passed, 1 failed, 0 skipped, ")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "  failed: left 1 process running: leaves.exe (process " +
                                       std::to_string(started[1]) + "); ended\r\n"))
        << run.summary;
}

struct BadEndCase
{
    const char* name;
    std::vector<std::string> steps;   // none: the program is not in the kit
    const char* failure;              // the line in the summary
    bool runnersResults;              // the runner writes results in the program's place
};

void PrintTo(const BadEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadEndTest : public RunnerTest, public testing::WithParamInterface<BadEndCase>
{
};

const BadEndCase kBadEndCases[] = {
    { "CrashWithoutResults", { "pass Fake.Passes", "print the last words", "crash Fake.Crashes" },
      "  failed: x64-ends.EndedWithoutResults: ended with exit code 0xC0000005 without writing its results; the "
      "test running then: Fake.Crashes",
      true },
    { "ResultsCutShort", { "pass Fake.Passes", "print the last words", "bad-results" },
      "  failed: x64-ends.ResultsDoNotParse: ended with exit code 1; its results do not parse (kept as "
      "x64-ends.unparsed.xml)",
      true },
    { "ExitCodeWithoutFailedTest", { "pass Fake.Passes", "exit 3" },
      "  failed: ended with exit code 3, though none of its tests failed", false },
    { "NotInTheKit", {}, "  failed: x64-ends.CouldNotStart: could not be started: it is not in the kit (error 2", true },
};

TEST_P(BadEndTest, FailsTheRun)
{
    const BadEndCase& c = GetParam();
    FakeKit kit;
    if (c.steps.empty())
        kit.List("x64\\ends.exe 60");
    else
        kit.Add("ends", "60", c.steps);
    kit.Add("passes", "60", { "pass Fake.Passes" });
    RunnerResult run = kit.Run();
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.summary, std::string("\r\n") + c.failure)) << run.summary;
    EXPECT_TRUE(Holds(LastLine(run.summary), " 1 failed, ")) << run.summary;
    if (c.runnersResults)
    {
        std::string xml = ReadFile(kit.Results() + "\\x64-ends.xml");
        EXPECT_TRUE(Holds(xml, "<failure message=\"runner&#x0A;")) << xml;
        if (!c.steps.empty())
        {
            EXPECT_TRUE(Holds(xml, "the last words")) << "the log's last lines: " << xml;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, BadEndTest, testing::ValuesIn(kBadEndCases),
                         CaseName<BadEndCase>);

TEST_F(RunnerTest, WhatTheTestsLeaveGoesAfterEachProgramAndWhatWasThereStays)
{
    const std::string kept = kLeftoverPrefix + "-there-before.txt";
    ASSERT_TRUE(WriteFile(kept, "there before the run"));
    SetStringValue(HKEY_CURRENT_USER, kTestKey, "Kept", "before");
    const std::string hostsBefore = ReadFile(SystemHostsFile());
    const std::string file = kLeftoverPrefix + "-file.txt";
    const std::string folder = kLeftoverPrefix + "-folder";

    FakeKit kit;
    kit.Add("leaves", "60", { "file " + file, "folder " + folder, "folder " + folder + "\\inside",
                              "file " + folder + "\\inside\\file.txt",
                              "registry 64 HKCU\\" + std::string(kTestKey) + " Kept changed",
                              "registry 64 HKCU\\" + std::string(kTestKey) + "\\Added Value made",
                              "registry 32 HKLM\\" + std::string(kMachineTestKey) + " Value made",
                              "registry 64 HKLM\\" + std::string(kMachineTestKey) + " Value made",
                              "hosts 127.0.0.1 tovra-kit-leftover.test", "pass Fake.LeavesThingsBehind" });
    // The next program finds the machine as it was.
    kit.Add("finds", "60", { "absent Fake.FileIsGone " + file, "absent Fake.FolderIsGone " + folder,
                             "pass Fake.Finds" });
    RunnerResult run = kit.Run();
    EXPECT_EQ(0u, run.exitCode) << run.summary;
    EXPECT_EQ("4 passed, 0 failed, 0 skipped", LastLine(run.summary)) << run.summary;

    EXPECT_EQ(std::vector<std::string>{ kept }, LeftoversNow());
    EXPECT_EQ("there before the run", ReadFile(kept));
    EXPECT_EQ("before", StringValue(HKEY_CURRENT_USER, kTestKey, "Kept"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kTestKey) + "\\Added", KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineTestKey, KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMachineTestKey, KEY_WOW64_32KEY));
    EXPECT_EQ(hostsBefore, ReadFile(SystemHostsFile()));
    for (const std::string& done :
         { "removed " + file, "removed " + folder, "put back HKCU\\" + std::string(kTestKey),
           "removed HKLM\\" + std::string(kMachineTestKey) + " (64-bit view)",
           "removed HKLM\\" + std::string(kMachineTestKey) + " (32-bit view)", std::string("put back the hosts file") })
        EXPECT_TRUE(Holds(run.summary, "  cleaned up after it: " + done + "\r\n")) << done << "\n" << run.summary;
}

struct LinkCase
{
    const char* name;
    bool toFolder;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkLeftBehindTest : public RunnerTest, public testing::WithParamInterface<LinkCase>
{
};

// On Windows the link goes, as a link. Under Wine no call of Windows' own
// takes a Unix symbolic link away rather than what it leads to: there the
// runner leaves it, and says so.
TEST_P(LinkLeftBehindTest, GoesAsALinkAndWhatItLeadsToStays)
{
    const LinkCase& c = GetParam();
    FakeKit kit;
    const std::string target = kit.Path("target");
    const std::string inside = target + "\\inside.txt";
    if (c.toFolder)
    {
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        ASSERT_TRUE(WriteFile(inside, "what the link leads to"));
    }
    else
    {
        ASSERT_TRUE(WriteFile(target, "what the link leads to"));
    }
    const std::string link = kLeftoverPrefix + "-link";
    // Goes before what it leads to does: Wine shows no link that leads
    // nowhere, so a target that went through the link comes back first.
    struct LinkRemover
    {
        std::string path, target;
        bool toFolder;
        ~LinkRemover()
        {
            if (GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES)
                toFolder ? CreateDirectoryA(target.c_str(), nullptr) : WriteFile(target, std::string());
            RemoveTree(path);
        }
    } const linkRemover = { link, target, c.toFolder };
    kit.Add("links", "60", { std::string(c.toFolder ? "link-folder " : "link-file ") + link + " " + target,
                             "pass Fake.LeavesALink" });
    RunnerResult run = kit.Run();
    EXPECT_EQ("what the link leads to", ReadFile(c.toFolder ? inside : target));
    if (RunningUnderWine())
    {
        EXPECT_TRUE(IsLink(link)) << "the link is not there as a link";
        EXPECT_TRUE(Holds(run.summary, "  failed: left behind: " + link + ": a link that leads elsewhere"))
            << run.summary;
        EXPECT_EQ(1u, run.exitCode) << run.summary;
    }
    else
    {
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(link.c_str())) << "the link is still there";
        EXPECT_TRUE(Holds(run.summary, "  cleaned up after it: removed " + link + "\r\n")) << run.summary;
        EXPECT_EQ(0u, run.exitCode) << run.summary;
    }
}

const LinkCase kLinkCases[] = { { "ToAFolder", true }, { "ToAFile", false } };
INSTANTIATE_TEST_SUITE_P(Runs, LinkLeftBehindTest, testing::ValuesIn(kLinkCases),
                         CaseName<LinkCase>);

struct HostsCase
{
    const char* name;
    bool honoured;
};

void PrintTo(const HostsCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostsFileTest : public RunnerTest, public testing::WithParamInterface<HostsCase>
{
};

// Under Wine the rig's own name resolution (private-hosts) reads a hosts
// file of the test's own; pointed at its folder, the runner finds that
// names resolve from it. The prefix's own hosts file resolves nothing.
TEST_P(HostsFileTest, GoesToTheTestsOnlyWhereNamesResolveFromItAndIsPutBack)
{
    const HostsCase& c = GetParam();
    std::string hosts = SystemHostsFile();
    std::unique_ptr<HostsFolderSetting> setting;
    if (RunningUnderWine() && c.honoured)
    {
        char ownHosts[MAX_PATH] = "";
        DWORD cch = GetEnvironmentVariableA("TOVRA_HOSTS_FILE", ownHosts, sizeof(ownHosts));
        if (cch == 0 || cch >= sizeof(ownHosts))
            GTEST_SKIP() << "needs a hosts file of the test's own (private-hosts sets TOVRA_HOSTS_FILE)";
        hosts = ownHosts;
        setting.reset(new HostsFolderSetting(hosts.substr(0, hosts.find_last_of('\\'))));
        ASSERT_TRUE(setting->Set());
    }
    if (!RunningUnderWine() && !c.honoured)
        GTEST_SKIP() << "Windows resolves names from its hosts file: only Wine shows a system that does not";
    const std::string hostsBefore = ReadFile(hosts);

    FakeKit kit;
    const std::string record = kit.Path("record.txt");
    kit.Add("records", "60", { "record " + record, "hosts 127.0.0.1 tovra-kit-leftover.test", "pass Fake.Records" });
    RunnerResult run = kit.Run();
    EXPECT_EQ(0u, run.exitCode) << run.summary;
    EXPECT_TRUE(SamePath(hosts, Fact(run.environment, "hosts file"))) << run.environment;
    EXPECT_EQ(hostsBefore, ReadFile(hosts)) << "the hosts file was not put back";
    const std::string said = ReadFile(record);
    if (c.honoured)
    {
        EXPECT_EQ("yes", Fact(run.environment, "hosts file honoured")) << run.environment;
        EXPECT_TRUE(SamePath(hosts, Fact(said, "hosts"))) << said;
    }
    else
    {
        EXPECT_EQ("no: names do not resolve from the hosts file here", Fact(run.environment, "hosts file honoured"))
            << run.environment;
        // Though the runner itself was given one: private-hosts'.
        EXPECT_TRUE(Holds(said, "hosts: (not set)\r\n")) << said;
        EXPECT_TRUE(Holds(run.summary, "note: names do not resolve from the hosts file here: the tests that need it "
                                       "skip\r\n"))
            << run.summary;
    }
}

const HostsCase kHostsCases[] = { { "NamesResolveFromIt", true }, { "NamesDoNotResolveFromIt", false } };
INSTANTIATE_TEST_SUITE_P(Runs, HostsFileTest, testing::ValuesIn(kHostsCases),
                         CaseName<HostsCase>);

// The runner's environment is that of whoever starts it; where Windows
// reads its hosts file is the system's to say. A folder that Windows' own
// setting names by the system's root is read as the system's root,
// whatever the runner was given for it. (Named by windir here: Wine gives
// every process it starts its own SystemRoot, and passes windir on.)
TEST_F(RunnerTest, HostsFolderIsTheSystemsWhateverTheRunnersEnvironmentSays)
{
    HostsFolderSetting setting("%windir%\\system32\\drivers\\etc");
    ASSERT_TRUE(setting.Set());
    FakeKit kit;
    kit.Add("passes", "60", { "pass Fake.Passes" });
    const std::string steered = kit.Path("steered");
    char windir[MAX_PATH] = "";
    DWORD cch = GetEnvironmentVariableA("windir", windir, sizeof(windir));
    ASSERT_TRUE(cch > 0 && cch < sizeof(windir));
    // Given to the runner, which inherits the test's environment.
    SetEnvironmentVariableA("windir", steered.c_str());
    RunnerResult run = kit.Run();
    SetEnvironmentVariableA("windir", windir);
    EXPECT_EQ(0u, run.exitCode) << run.summary;
    EXPECT_TRUE(SamePath(SystemHostsFile(), Fact(run.environment, "hosts file"))) << run.environment;
    EXPECT_FALSE(DirectoryExists(steered)) << "the runner made " << steered;
}

bool GiveRights(const std::string& path, bool everyoneMayChange);

struct StopCase
{
    const char* name;
    bool viewerListens;   // a debug-output viewer of the test's own, while the runner starts
    std::function<void(FakeKit*)> arrange;
    const char* reason;   // in the runner's output, and in summary.txt if it writes one
    bool summary;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopBeforeRunningTest : public RunnerTest, public testing::WithParamInterface<StopCase>
{
};

const StopCase kStopCases[] = {
    { "AnotherDebugOutputViewer", true, [](FakeKit*) {},
      "another debug-output viewer is running (DBWIN_BUFFER is there): close it: the tests listen to the "
      "programs' debug output themselves",
      true },
    { "ResultsFolderInUse", false,
      [](FakeKit* kit) {
          CreateDirectoryA(kit->Results().c_str(), nullptr);
          WriteFile(kit->Results() + "\\summary.txt", "an earlier run's");
      },
      "\\results is there already: give a new folder's path", false },
    // Not taken over, empty or not: someone else may have made it, with
    // rights of their own.
    { "EmptyResultsFolderThere", false, [](FakeKit* kit) { CreateDirectoryA(kit->Results().c_str(), nullptr); },
      "\\results is there already: give a new folder's path", false },
    // A folder made on the way would take its rights from the folder above.
    { "ResultsFolderInAFolderThatIsNotThere", false,
      [](FakeKit* kit) { kit->ResultsAt(kit->Path("missing") + "\\results"); },
      "\\missing is not there: the runner makes the results folder alone, in a folder that is there", false },
    // The tests are given paths through it: nobody else may rename what leads there.
    { "ResultsFolderInAFolderOthersMayRename", false,
      [](FakeKit* kit) {
          CreateDirectoryA(kit->Path("shared").c_str(), nullptr);
          GiveRights(kit->Path("shared"), true);
          kit->ResultsAt(kit->Path("shared") + "\\results");
      },
      "\\shared, above the results folder: Everyone may ", false },
    { "TestListWithoutTimeLimit", false, [](FakeKit* kit) { kit->List("x64\\other.exe"); },
      "tests.txt, line 3: after the program, its time limit in seconds", true },
    { "CleanupLineNoPath", false,
      [](FakeKit* kit) { WriteFile(kit->Kit() + "\\cleanup.txt", std::string(kCleanup) + "tovra-kit-leftover*\r\n"); },
      "cleanup.txt, line 5: a full path", true },
};

TEST_P(StopBeforeRunningTest, RunsNothingAndSaysWhy)
{
    const StopCase& c = GetParam();
    FakeKit kit;
    const std::string ran = kit.Path("ran.txt");
    kit.Add("runs", "60", { "file " + ran, "pass Fake.Runs" });
    c.arrange(&kit);
    const std::string summaryBefore = ReadFile(kit.Results() + "\\summary.txt");
    std::unique_ptr<DebugOutput> viewer;
    if (c.viewerListens)
    {
        viewer.reset(new DebugOutput);
        ASSERT_TRUE(viewer->Listening());
    }
    RunnerResult run = kit.Run();
    EXPECT_EQ(2u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.output, c.reason)) << run.output;
    EXPECT_FALSE(FileExists(ran)) << "a program ran";
    EXPECT_FALSE(FileExists(kit.Results() + "\\x64-runs.log")) << "a program ran";
    if (c.summary)
    {
        EXPECT_TRUE(Holds(run.summary, std::string("stopped before running anything: ") + c.reason)) << run.summary;
        EXPECT_EQ("0 passed, 0 failed, 0 skipped", LastLine(run.summary)) << run.summary;
    }
    else
    {
        EXPECT_EQ(summaryBefore, run.summary) << "the results folder's summary was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, StopBeforeRunningTest, testing::ValuesIn(kStopCases),
                         CaseName<StopCase>);

TEST_F(RunnerTest, InterruptedRunIsPutRightByTheNextOne)
{
    const std::string leftover = kLeftoverPrefix + "-interrupted.txt";
    const std::string hostsBefore = ReadFile(SystemHostsFile());
    // A key that was there, with a value of no name, the key's default.
    SetStringValue(HKEY_CURRENT_USER, kTestKey, "", "the default");
    SetStringValue(HKEY_CURRENT_USER, kTestKey, "Kept", "before");
    FakeKit kit;
    const std::string ids = kit.Path("ids.txt");
    const std::string ready = kit.Path("ready.txt");
    kit.Add("waits", "60", { "file " + leftover, "registry 64 HKCU\\" + std::string(kTestKey) + " Interrupted yes",
                             "registry 64 HKCU\\" + std::string(kTestKey) + " Kept changed",
                             "hosts 127.0.0.1 tovra-kit-interrupted.test", "child " + ids, "file " + ready,
                             "hang Fake.Waits" });
    {
        Runner runner(kit.Kit(), kit.Results(), kit.Results() + ".output");
        ASSERT_TRUE(runner.Started());
        ASSERT_TRUE(WaitUntil([&] { return FileExists(ready); }, MachineWait(30000))) << ReadFile(kit.Results() + ".output");
        runner.End();
    }
    std::vector<DWORD> started = IdsIn(ids);
    ASSERT_EQ(2u, started.size()) << ReadFile(ids);
    for (DWORD id : started)
    {
        EXPECT_TRUE(WaitUntil([&] { return !Runs(id, "waits.exe"); }, MachineWait(5000)))
            << "process " << id << " outlived the runner that started it";
        EndIfRunning(id, "waits.exe");
    }
    ASSERT_TRUE(FileExists(leftover)) << "the run was not interrupted in the middle";
    ASSERT_NE(hostsBefore, ReadFile(SystemHostsFile()));
    ASSERT_EQ("changed", StringValue(HKEY_CURRENT_USER, kTestKey, "Kept"));

    FakeKit next("runner kit after");
    next.Add("passes", "60", { "pass Fake.Passes" });
    RunnerResult run = next.Run();
    EXPECT_EQ(0u, run.exitCode) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "note: an earlier run (")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "did not finish; put back first what it had saved; put back the hosts file; "
                                   "put back HKCU\\" + std::string(kTestKey) + "; removed " + leftover))
        << run.summary;
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_EQ("(none)", StringValue(HKEY_CURRENT_USER, kTestKey, "Interrupted"));
    EXPECT_EQ("before", StringValue(HKEY_CURRENT_USER, kTestKey, "Kept"));
    EXPECT_EQ("the default", StringValue(HKEY_CURRENT_USER, kTestKey, ""));
    EXPECT_EQ(hostsBefore, ReadFile(SystemHostsFile()));
}

TEST_F(RunnerTest, ProgramThatThisWindowsCannotRunIsSkippedSayingWhy)
{
    const std::string fake32 = BuildPath("kit_fake_test32.exe");
    if (!FileExists(fake32))
        GTEST_SKIP() << "no 32-bit fake test: the build found no 32-bit compiler";
    FakeKit kit;
    CreateDirectoryA((kit.Kit() + "\\x86").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(fake32.c_str(), (kit.Kit() + "\\x86\\fake.exe").c_str(), FALSE));
    kit.List("x86\\fake.exe 60");
    kit.Add("passes", "60", { "pass Fake.Passes" });
    // Whether this Windows runs it, asked of Windows directly: a 64-bit Wine
    // without its 32-bit half starts it, but it ends before it writes.
    const std::string probe = kit.Kit() + "\\probe.xml";
    Process direct = Process::Start(kit.Kit() + "\\x86\\fake.exe", "fake.exe --gtest_output=xml:" + probe);
    ASSERT_TRUE(!direct.Started() || direct.WaitExit(MachineWait(30000)));
    const bool runsHere = FileExists(probe);
    DeleteFileA(probe.c_str());
    RunnerResult run = kit.Run();
    EXPECT_EQ(0u, run.exitCode) << run.summary;
    if (runsHere)
    {
        EXPECT_TRUE(Holds(run.summary, "x86\\fake.exe: 1 passed, 0 failed, 0 skipped, ")) << run.summary;
    }
    else
    {
        EXPECT_TRUE(Holds(run.summary, "x86\\fake.exe: 0 passed, 0 failed, 1 skipped, ")) << run.summary;
        EXPECT_TRUE(Holds(run.summary, "  skipped: x86-fake.CannotRunHere: a 32-bit (x86) program, which this "))
            << run.summary;
    }
}
// ---------------------------------------------------------------------------
// What the runner trusts: it runs as administrator, and runs what the kit
// holds.

// Who may change what, as the runner reads a file's or folder's rights: the
// owner and each entry of its list that allows, in the platform's own
// notation (SDDL). Only Administrators, SYSTEM and TrustedInstaller may.
TEST(KitRights, OnlyAdministratorsSystemAndTrustedInstallerMayChangeWhatRuns)
{
    const std::string ti = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    // The root of a system drive, as Windows sets it: others may add folders there.
    const std::string root = "O:" + ti + "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                             "(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)";
    const struct
    {
        const char* name;
        std::string sddl;
        bool folder;
        bool above;       // a folder above the kit
        const char* may;  // what others may do, after " may "; "" for nobody; "owned" for an owner's
    } cases[] = {
        { "AdministratorsAndSystem", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, false, "" },
        { "UsersMayReadAndRun", "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", false, false, "" },
        { "TrustedInstallersOwn", "O:" + ti + "D:P(A;;FA;;;" + ti + ")(A;;0x1200a9;;;BU)", false, false, "" },
        { "UsersMayModifyAFile", "O:BAD:P(A;;FA;;;BA)(A;;0x1301bf;;;BU)", false, false,
          "write it, append to it, change its attributes, delete or rename it" },
        { "AuthenticatedUsersMayModifyAFolder", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", true, false,
          "add files to it, add folders to it, change its attributes, delete or rename it" },
        { "GenericWriteIsWriting", "O:BAD:P(A;;FA;;;BA)(A;;GW;;;BU)", false, false,
          "write it, append to it, change its attributes" },
        { "MayChangeRightsAndOwner", "O:BAD:P(A;;FA;;;BA)(A;;WDWO;;;BU)", false, false,
          "change its rights, take it over" },
        { "OwnedByAnotherAccount", "O:BUD:P(A;;FA;;;BA)", false, false, "owned" },
        { "NoListOfRights", "", false, false, "no list" },
        { "InheritOnlyEntriesAreForWhatIsMadeInIt", "O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", true, false, "" },
        { "DenialsWidenNothing", "O:BAD:P(D;;FA;;;BU)(A;;FA;;;BA)(A;;FA;;;WD)", false, false,
          "write it, append to it, change its attributes, delete what is in it, delete or rename it, change its "
          "rights, take it over" },
        { "DrivesRootAboveTheKit", root, true, true, "" },
        { "DrivesRootAsTheKitsOwnFolder", root, true, false, "add folders to it" },
        { "FolderAboveWhereUsersMayRename", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", true, true,
          "delete or rename it" },
    };
    const CTrustedAccounts trusted(false);
    // No list at all is written by hand: SDDL's NO_ACCESS_CONTROL comes
    // out of Wine as an empty list instead, which is the opposite.
    SECURITY_DESCRIPTOR noList;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof(administrators);
    ASSERT_TRUE(InitializeSecurityDescriptor(&noList, SECURITY_DESCRIPTOR_REVISION) &&
                CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &cb) &&
                SetSecurityDescriptorOwner(&noList, administrators, FALSE) &&
                SetSecurityDescriptorDacl(&noList, TRUE, nullptr, FALSE));
    for (const auto& c : cases)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!c.sddl.empty())
        {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl.c_str(), SDDL_REVISION_1,
                                                                             &descriptor, nullptr))
                << c.name;
        }
        const std::string said = WhatOthersMayChange(descriptor ? descriptor : &noList, c.folder, c.above, trusted);
        LocalFree(descriptor);
        const std::string may = c.may;
        if (may.empty())
        {
            EXPECT_EQ("", said) << c.name;
        }
        else if (may == "owned")
        {
            EXPECT_TRUE(Holds(said, "owned by ") && Holds(said, ", who may change its rights")) << c.name << ": "
                                                                                                << said;
        }
        else if (may == "no list")
        {
            EXPECT_EQ("it has no list of rights: everyone may do anything to it", said) << c.name;
        }
        else
        {
            EXPECT_EQ(" may " + may, said.substr(said.find(" may "))) << c.name << ": " << said;
        }
    }
}

// Gives a file or folder rights: for administrators and SYSTEM, and, if
// asked, for everyone to change it. (Wine keeps no list of rights: it
// shows one made from the Unix permissions, which follow what is given.)
bool GiveRights(const std::string& path, bool everyoneMayChange)
{
    std::string sddl = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    if (everyoneMayChange)
        sddl += "(A;OICI;0x1301bf;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    bool given = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                      nullptr) &&
                 GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
                 SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return given;
}

struct KitRightsCase
{
    const char* name;
    const char* where;          // below the kit's folder; "" for the folder
    bool everyoneMayChange;
};

void PrintTo(const KitRightsCase& c, std::ostream* os)
{
    *os << c.name;
}

class KitRightsTest : public RunnerTest, public testing::WithParamInterface<KitRightsCase>
{
};

// A kit that anyone else may change is refused, naming what and who; one
// that only administrators may change runs.
TEST_P(KitRightsTest, RunsOnlyAKitThatNobodyElseMayChange)
{
    const KitRightsCase& c = GetParam();
    FakeKit kit;
    const std::string ran = kit.Path("ran.txt");
    kit.Add("runs", "60", { "file " + ran, "pass Fake.Runs" });
    const std::string path = *c.where ? kit.Kit() + "\\" + c.where : kit.Kit();
    ASSERT_TRUE(GiveRights(kit.Kit(), false));
    ASSERT_TRUE(GiveRights(path, c.everyoneMayChange)) << path;
    RunnerResult run = kit.Run();
    if (!c.everyoneMayChange)
    {
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_TRUE(FileExists(ran)) << "the kit did not run";
        return;
    }
    EXPECT_EQ(2u, run.exitCode) << run.output;
    EXPECT_FALSE(FileExists(ran)) << "a program of the kit ran";
    EXPECT_TRUE(Holds(run.summary, "stopped before running anything: the kit is not safe to run as administrator: " +
                                       path + ": Everyone may "))
        << run.summary;
    EXPECT_TRUE(Holds(run.summary, "Unpack it into a folder that only administrators can change, as README.txt says"))
        << run.summary;
}

const KitRightsCase kKitRightsCases[] = {
    { "OnlyAdministratorsMayChangeIt", "", false },
    { "EveryoneMayChangeItsFolder", "", true },
    { "EveryoneMayChangeAFolderInIt", "x64", true },
    { "EveryoneMayChangeATestProgram", "x64\\runs.exe", true },
    { "EveryoneMayChangeItsListOfTests", "tests.txt", true },
};
INSTANTIATE_TEST_SUITE_P(Kits, KitRightsTest, testing::ValuesIn(kKitRightsCases), CaseName<KitRightsCase>);

// The results folder is the runner's to make safe: a link in its place is
// refused, and nothing is written where it leads.
TEST_F(RunnerTest, ResultsFolderThatIsALinkIsRefused)
{
    FakeKit kit;
    const std::string ran = kit.Path("ran.txt");
    kit.Add("runs", "60", { "file " + ran, "pass Fake.Runs" });
    const std::string elsewhere = kit.Path("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    Link link(kit.Results(), elsewhere, true);
    ASSERT_TRUE(link.Made()) << "no link at " << kit.Results();
    RunnerResult run = kit.Run();
    EXPECT_EQ(2u, run.exitCode) << run.output;
    EXPECT_TRUE(Holds(run.output, "runner: stopped: " + kit.Results() + " is there already")) << run.output;
    EXPECT_TRUE(ListDirectory(elsewhere).empty()) << "the runner wrote where the link leads";
    EXPECT_FALSE(FileExists(ran)) << "a program ran";
}

// The results folder is the runner's own: made new, with rights for
// administrators and SYSTEM alone from the moment it is there.
TEST_F(RunnerTest, ResultsFolderIsMadeForAdministratorsAlone)
{
    FakeKit kit;
    kit.Add("passes", "60", { "pass Fake.Passes" });
    RunnerResult run = kit.Run();
    ASSERT_EQ(0u, run.exitCode) << run.output;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetNamedSecurityInfoA(kit.Results().c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &descriptor));
    const CTrustedAccounts trusted(RunningUnderWine());
    EXPECT_EQ("", WhatOthersMayChange(descriptor, true, false, trusted));
    EXPECT_EQ("", WhoElseMayGetIn(descriptor));
    LocalFree(descriptor);
}

// The tests write their results into the folder that the runner made and
// holds, by the path the system resolved for it: a name on the way that
// leads elsewhere later changes nothing.
TEST_F(RunnerTest, ResultsGoToTheFolderTheRunnerMadeWhateverItsPathLeadsToLater)
{
    FakeKit kit;
    TempFolder links("runner_results_link");   // no blank: a fake test takes the link's path as one word
    const std::string named = links / "resultslink";
    const std::string made = kit.Path("made"), other = kit.Path("other");
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((other + "\\results").c_str(), nullptr));
    Link link(named, made, true);
    ASSERT_TRUE(link.Made()) << named;
    kit.Add("swaps", "60", { "remove " + named, "link-folder " + named + " " + other, "pass Fake.Swaps" });
    kit.Add("second", "60", { "pass Fake.Second" });
    std::string output;
    {
        Runner runner(kit.Kit(), named + "\\results", kit.Path("runner.output"));
        ASSERT_TRUE(runner.Started());
        EXPECT_TRUE(runner.WaitExit(kRunnerWait));
        output = ReadFile(kit.Path("runner.output"));
        EXPECT_EQ(0u, runner.ExitCode()) << output;
    }
    EXPECT_TRUE(Holds(output, "x64\\second.exe: 1 passed, 0 failed, 0 skipped")) << output;
    EXPECT_TRUE(FileExists(made + "\\results\\x64-second.xml"));
    EXPECT_EQ(std::vector<std::string>(), ListDirectory(other + "\\results")) << "results went where the path led later";
}

// GoogleTest's settings in the caller's environment reach no test program:
// a filter that leaves the failing test out, and disabled tests run,
// change nothing of what the run shows.
TEST_F(RunnerTest, CallersGoogleTestSettingsDoNotHideAFailingTest)
{
    FakeKit kit;
    ASSERT_TRUE(CopyFileA(BuildPath("kit_gtest_sample.exe").c_str(), (kit.Kit() + "\\x64\\sample.exe").c_str(), FALSE));
    kit.List("x64\\sample.exe 60");
    RunnerResult run;
    {
        CallersVariables callers({ { "GTEST_FILTER", "Sample.Passes:Sample.DISABLED_*" },
                                   { "GTEST_ALSO_RUN_DISABLED_TESTS", "1" } });
        run = kit.Run();
    }
    EXPECT_EQ(1u, run.exitCode) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "\r\n  failed: Sample.Fails\r\n")) << run.summary;
    EXPECT_FALSE(Holds(run.summary, "IsDisabled")) << run.summary;
    EXPECT_EQ("1 passed, 1 failed, 2 skipped", LastLine(run.summary)) << run.summary;
}

// Each program's environment is the runner's making: the system's own
// variables, the user's profile as the system records it, a temporary
// folder of the program's own in the results folder for administrators
// alone, in which it makes and takes away folders of its own, gone at the
// end; nothing of the caller's, neither a variable of its own, nor its
// TEMP or profile, nor a setting of the tests'.
TEST_F(RunnerTest, EachProgramGetsAnEnvironmentOfTheRunnersMaking)
{
    FakeKit kit;
    const std::string first = kit.Path("first.txt"), second = kit.Path("second.txt");
    kit.Add("first", "60", { "record " + first, "scratch", "pass Fake.First" });
    kit.Add("second", "60", { "record " + second, "scratch", "pass Fake.Second" });
    const std::string local = LocalAppData();
    ASSERT_FALSE(local.empty()) << "no LOCALAPPDATA";
    const std::string steered = kit.Path("steered");
    RunnerResult run;
    {
        CallersVariables callers({ { "CALLERS_OWN", "the caller's" }, { "TOVRA_SLOWDOWN", "9" },
                                   { "TEMP", steered }, { "TMP", steered }, { "TMPDIR", steered },
                                   { "LOCALAPPDATA", steered }, { "USERPROFILE", steered } });
        run = kit.Run();
    }
    EXPECT_EQ(0u, run.exitCode) << run.summary;
    const std::string work = ResolvedPath(kit.Results()) + "\\tmp\\";
    std::vector<std::string> temps;
    for (const std::string& record : { first, second })
    {
        const std::string said = ReadFile(record);
        for (const char* name : { "CALLERS_OWN", "TOVRA_SLOWDOWN", "GTEST_OUTPUT" })
            EXPECT_EQ("(not set)", Variable(said, name)) << name << "\n" << said;
        EXPECT_FALSE(Holds(said, steered)) << said;
        EXPECT_TRUE(SamePath(local, Variable(said, "LOCALAPPDATA"))) << said;
        EXPECT_NE("(not set)", Variable(said, "SystemRoot")) << said;
        const std::string temp = Variable(said, "TEMP");
        EXPECT_EQ(temp, Variable(said, "TMP")) << said;
        EXPECT_EQ(temp, Variable(said, "TMPDIR")) << said;
        EXPECT_EQ(0, _strnicmp(temp.c_str(), work.c_str(), work.size())) << temp << " is not below " << work;
        temps.push_back(temp);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(Fact(said, "temp rights").c_str(),
                                                                         SDDL_REVISION_1, &descriptor, nullptr))
            << said;
        EXPECT_EQ("", WhatOthersMayChange(descriptor, true, false, CTrustedAccounts(RunningUnderWine()))) << said;
        EXPECT_EQ("", WhoElseMayGetIn(descriptor)) << said;
        LocalFree(descriptor);
    }
    EXPECT_NE(temps[0], temps[1]);
    EXPECT_FALSE(DirectoryExists(kit.Results() + "\\tmp")) << "the work folder outlived the run";
    EXPECT_FALSE(DirectoryExists(steered));
}

struct RegistryLinkCase
{
    const char* name;
    bool beforeTheRun;   // else a test makes it
};

void PrintTo(const RegistryLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegistryLinkTest : public RunnerTest, public testing::WithParamInterface<RegistryLinkCase>
{
};

// A registry link below a key that cleanup.txt names, to a key of the
// user's elsewhere: nothing is read, put back or removed through it; it
// is left as it is and named. One there before the run stops it before
// anything runs; one that a test makes fails the run.
TEST_P(RegistryLinkTest, NothingIsReadPutBackOrRemovedThroughIt)
{
    const RegistryLinkCase& c = GetParam();
    SetStringValue(HKEY_CURRENT_USER, kVictimKey, "Kept", "the user's");
    SetStringValue(HKEY_CURRENT_USER, std::string(kVictimKey) + "\\Inside", "Kept", "the user's");
    SetStringValue(HKEY_CURRENT_USER, kTestKey, "Kept", "before");
    const std::string makeLink = "registry-link HKCU\\" + std::string(kLinkKey) + " HKCU\\" + kVictimKey;
    FakeKit kit;
    const std::string ran = kit.Path("ran.txt");
    if (c.beforeTheRun)
    {
        // Made by the fake test itself, run here before the runner.
        const std::string maker = kit.Path("maker.exe");
        ASSERT_TRUE(CopyFileA(BuildPath("kit_fake_test.exe").c_str(), maker.c_str(), FALSE));
        ASSERT_TRUE(WriteFile(kit.Path("maker.fake"), makeLink + "\r\n"));
        Process made = Process::Start(maker, "maker.exe");
        ASSERT_TRUE(made.WaitExit(MachineWait(30000)));
        ASSERT_EQ(0u, made.ExitCode());
        ASSERT_EQ("the user's", StringValue(HKEY_CURRENT_USER, std::string(kLinkKey) + "\\Inside", "Kept"))
            << "no link to follow";
        kit.Add("runs", "60", { "file " + ran, "pass Fake.Runs" });
    }
    else
    {
        kit.Add("links", "60", { makeLink, "file " + ran, "pass Fake.Links" });
    }
    RunnerResult run = kit.Run();
    EXPECT_EQ("the user's", StringValue(HKEY_CURRENT_USER, kVictimKey, "Kept")) << run.summary;
    EXPECT_EQ("the user's", StringValue(HKEY_CURRENT_USER, std::string(kVictimKey) + "\\Inside", "Kept"))
        << run.summary;
    const std::string link = "HKCU\\" + std::string(kLinkKey);
    if (c.beforeTheRun)
    {
        EXPECT_EQ(2u, run.exitCode) << run.summary;
        EXPECT_FALSE(FileExists(ran)) << "a program ran";
        EXPECT_TRUE(Holds(run.summary, "stopped before running anything: " + link +
                                           " is a registry link, which the runner does not follow"))
            << run.summary;
    }
    else
    {
        EXPECT_EQ(1u, run.exitCode) << run.summary;
        EXPECT_TRUE(Holds(run.summary, "  failed: left behind: " + link +
                                           " is a registry link now; left alone, with HKCU\\" + kTestKey))
            << run.summary;
    }
    EXPECT_EQ("the user's", StringValue(HKEY_CURRENT_USER, std::string(kLinkKey) + "\\Inside", "Kept"))
        << "the link is not there as it was";
}

const RegistryLinkCase kRegistryLinkCases[] = { { "ThereBeforeTheRun", true }, { "MadeByATest", false } };
INSTANTIATE_TEST_SUITE_P(Runs, RegistryLinkTest, testing::ValuesIn(kRegistryLinkCases),
                         CaseName<RegistryLinkCase>);

// A second run while one is under way stops before it runs anything.
TEST_F(RunnerTest, SecondRunAtOnceStopsSayingAnotherIsUnderWay)
{
    FakeKit first;
    const std::string ready = first.Path("ready.txt");
    first.Add("waits", "3", { "file " + ready, "hang Fake.Waits" });
    Runner running(first.Kit(), first.Results(), first.Results() + ".output");
    ASSERT_TRUE(running.Started());
    ASSERT_TRUE(WaitUntil([&] { return FileExists(ready); }, MachineWait(30000)))
        << ReadFile(first.Results() + ".output");

    FakeKit second("runner kit second");
    const std::string ran = second.Path("ran.txt");
    second.Add("runs", "60", { "file " + ran, "pass Fake.Runs" });
    {
        Runner stopped(second.Kit(), second.Results(), second.Results() + ".output");
        ASSERT_TRUE(stopped.WaitExit(kRunnerWait)) << "the second run did not end";
        EXPECT_EQ(2u, stopped.ExitCode()) << ReadFile(second.Results() + ".output");
    }
    const std::string summary = ReadFile(second.Results() + "\\summary.txt");
    EXPECT_TRUE(Holds(summary, "stopped before running anything: another run is under way on this machine"))
        << summary;
    EXPECT_FALSE(FileExists(ran)) << "the second run ran a program";
    EXPECT_TRUE(running.WaitExit(kRunnerWait)) << "the first run did not end";
    EXPECT_EQ(1u, running.ExitCode()) << "the first run, whose program hangs: " << ReadFile(first.Results() + ".output");
}

// The user's local application data, as the system gives it to the test.
std::string LocalAppData()
{
    char local[MAX_PATH] = "";
    DWORD cch = GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof(local));
    return cch > 0 && cch < sizeof(local) ? local : "";
}

// The user's virtual store, swapped for a link while the tests run, and
// put back as it was, however the test ends.
class StoreSwap
{
public:
    explicit StoreSwap(const std::string& store) : m_store(store)
    {
        m_made = CreateDirectoryA(store.c_str(), nullptr) != FALSE;
    }
    bool There() const { return DirectoryExists(m_store) && !IsLink(m_store) && !DirectoryExists(Aside()); }
    ~StoreSwap()
    {
        if (IsLink(m_store))
            RemoveTree(m_store);
        if (DirectoryExists(Aside()))
            MoveFileA(Aside().c_str(), m_store.c_str());
        if (m_made)
            RemoveDirectoryA(m_store.c_str());
    }
    StoreSwap(const StoreSwap&) = delete;
    StoreSwap& operator=(const StoreSwap&) = delete;
    std::string Aside() const { return m_store + ".aside"; }

private:
    std::string m_store;
    bool m_made = false;
};

// A folder on the way to what cleanup.txt names becomes a link while the
// tests run: the runner leaves it, and what it leads to, alone, and names
// it; a real leftover elsewhere still goes.
TEST_F(RunnerTest, CleanupFollowsNoFolderSwappedForALinkDuringTheRun)
{
    const std::string local = LocalAppData();
    ASSERT_FALSE(local.empty()) << "no LOCALAPPDATA";
    const std::string store = local + "\\VirtualStore";
    // The kit outlives the swap: the link goes before what it leads to.
    FakeKit kit;
    StoreSwap swap(store);
    ASSERT_TRUE(swap.There()) << store << " is not a folder of its own, or " << swap.Aside() << " is there";
    const std::string target = kit.Path("target");
    for (const std::string& folder : { target, target + "\\Windows", target + "\\Windows\\Application Data" })
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    const std::string victim = target + "\\Windows\\Application Data\\victim.txt";
    ASSERT_TRUE(WriteFile(victim, "what the link leads to"));
    kit.Cleanup("%LOCALAPPDATA%\\VirtualStore\\Windows");
    const std::string leftover = kLeftoverPrefix + "-real.txt";
    kit.Add("swaps", "60", { "move " + store + " " + swap.Aside(), "link-folder " + store + " " + target,
                             "file " + leftover, "pass Fake.Swaps" });
    RunnerResult run = kit.Run();
    EXPECT_EQ("what the link leads to", ReadFile(victim)) << "the runner removed what the link led to";
    EXPECT_TRUE(DirectoryExists(target + "\\Windows")) << "the runner removed what the link led to";
    EXPECT_TRUE(Holds(run.summary, "VirtualStore, on the way to ")) << run.summary;
    EXPECT_TRUE(Holds(run.summary, "is a link now; left alone, with what the tests left there")) << run.summary;
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_TRUE(Holds(run.summary, "  cleaned up after it: removed " + leftover + "\r\n")) << run.summary;
    EXPECT_EQ(1u, run.exitCode) << run.summary;
}
// The kit named through a link, and the link pointed at another kit while
// the first program runs: what runs is the kit that was checked, held from
// its check to the end, never what the path leads to by then.
TEST_F(RunnerTest, KitNamedThroughALinkRunsOnlyTheKitItChecked)
{
    FakeKit checked("runner kit checked");
    FakeKit other("runner kit other");
    TempFolder links("runner_kit_link");   // no blank: a fake test takes the link's path as one word
    const std::string named = links / "kitlink";
    Link link(named, checked.Kit(), true);
    ASSERT_TRUE(link.Made()) << named;
    const std::string checkedRan = checked.Path("second ran.txt"), otherRan = other.Path("second ran.txt");
    checked.Add("swaps", "60", { "remove " + named, "link-folder " + named + " " + other.Kit(), "pass Fake.Swaps" });
    checked.Add("second", "60", { "file " + checkedRan, "pass Fake.Second" });
    other.Add("swaps", "60", { "pass Fake.Swaps" });
    other.Add("second", "60", { "file " + otherRan, "pass Fake.Second" });

    // The links at the end, wherever they lead, go as links with the folder.
    RunnerResult run = checked.Run(kRunnerWait, named);
    EXPECT_TRUE(FileExists(checkedRan)) << "the checked kit's second program did not run: " << run.summary;
    EXPECT_FALSE(FileExists(otherRan)) << "the other kit's program ran as administrator: " << run.summary;
    EXPECT_TRUE(Holds(run.summary, "x64\\second.exe: 1 passed, 0 failed, 0 skipped")) << run.summary;
    EXPECT_EQ(0u, run.exitCode) << run.summary;
}
} // namespace
