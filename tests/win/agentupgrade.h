// The upgrade window as a person sees it, and what the agent opens after
// it: the cases' kinds, the updaters planted wherever the shell would look,
// and the fixture that runs one case (AgentUpgradeTest::RunUpgrade). Shared
// by the agent's tests and its soak.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "agenttest.h"
#include "cmdtail.h"
#include "exitcodes.h"
#include "suite.h"

// ---------------------------------------------------------------------------
// Upgrade mode

// The agent arms its timer as its window is initialised: after its process
// was created, and before the test sees the window, which a loaded machine
// can make come much later. So the five seconds are bounded from below
// from the agent's creation (a tick's rounding allowed for) and from above
// from the moment the window was seen, to the updater's creation and then
// the agent's end, which take a little while.
const LONG kUpgradeMin = 5000 - 20;
const LONG kUpgradeMax = 5000 + 1500;
const LONG kUpgradeEndMax = kUpgradeMax + 500;
// A window closed a second after it was seen ends the agent well before.
const LONG kClosedEarlyMax = 5000 - 500;

// What bears the updater's name in the agent's current directory.
enum class Here
{
    Nothing,
    Updater,
    HeldUpdater,   // held open without sharing, as by a program still writing it
    // open for writing by another program that lets others read and write
    // it too: one that may still change it after the agent has looked
    WrittenUpdater,
    Folder,
    Link,          // to an updater elsewhere
};

// The upgrade window with the updater, something else of its name or
// nothing in the agent's current directory, and the updater wherever else
// the shell would find one by its name alone; left for its five seconds or
// closed before them.
// Where the agent runs, and what InstallPath names. Elevated, the updater
// opens only from the install directory.
enum class Start
{
    InTheInstallDirectory,              // InstallPath names the current directory, as an installed client has it
    InTheInstallDirectoryWithBackslash, // the same, ending in a backslash
    ThroughALinkToTheInstallDirectory,  // the current directory is a link to the one InstallPath names
    OutsideTheInstallDirectory,         // InstallPath names another folder
    ThroughALinkElsewhere,              // the current directory is a link to a folder InstallPath does not name
    WithoutAnInstallDirectory,          // no InstallPath at all
    // The current directory is a folder of another volume that shows the
    // install directory's volume serial and file number, with an updater
    // of its own (the Linux rigs' twin drives, tests/wine/rig)
    InALookAlikeOfTheInstallDirectory,
};

struct UpgradeCase
{
    const char* name;
    Here here;
    bool closedEarly;   // a close request one second after the window showed
    int exitCode;
    std::vector<std::string> lines;   // fragments of its debug output, in order
    Rights rights = Rights::AsTheTest;
    Start start = Start::InTheInstallDirectory;
};

inline void PrintTo(const UpgradeCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kUpgradeMode = "mode upgrade, tail \"upgrade\"";
const std::string kUpgradeShown = "upgrade: showing the window; the updater in 5000 ms";
// In a case's lines: the full path of the updater's name in the current
// directory, quoted; the current directory and the install directory,
// quoted; the line that says how the agent opened the updater, which
// depends on whether it runs elevated; and the lines that an elevated
// agent says of its install directory (none where it is not elevated).
const std::string kHere = "<here>";
const std::string kCurrent = "<current>";
const std::string kInstall = "<install>";
const std::string kOpened = "<opened>";
const std::string kElevatedInstall = "<elevated: in the install directory>";

const std::string kOnlyFromInstall = "upgrade: elevated: the updater opens only from the install directory";
const std::string kInstallRead = "upgrade: install directory " + kInstall + ", from the ";
const std::string kIsTheInstall =
    "upgrade: elevated: the current directory " + kCurrent + " is the install directory " + kInstall;
const std::string kNotTheInstall = "upgrade: elevated: the current directory " + kCurrent +
                                   " is not the install directory " + kInstall + "; nothing opened";

// The updater in the current directory, opened after the five seconds, as
// an installed client has it.
const UpgradeCase kOpensUpdaterAfterFiveSeconds = { "OpensUpdaterAfterFiveSeconds", Here::Updater, false, AGENT_DONE,
                                                    { kUpgradeMode, kUpgradeShown, kElevatedInstall, kOpened } };

// A copy of the updater stand-in where there was none, taken away again
// however the test ends; one that someone else put there is left alone.
class PlantedUpdater
{
public:
    explicit PlantedUpdater(const std::string& folder) : m_path(folder + "\\" + UPDATER_PROGRAM)
    {
        std::string why;
        m_planted = !folder.empty() && CopyToOwnFile(BuildPath(UPDATER_PROGRAM), m_path, &why);
    }
    ~PlantedUpdater()
    {
        // An updater opened from here may still be ending.
        if (m_planted)
            WaitUntil([&] { return DeleteFileA(m_path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; },
                      MachineWait(5000));
    }
    PlantedUpdater(const PlantedUpdater&) = delete;
    PlantedUpdater& operator=(const PlantedUpdater&) = delete;

    bool Planted() const { return m_planted; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_planted = false;
};

// A file opened without sharing until the test is over, as a program
// writing it holds it.
class HeldFile
{
public:
    explicit HeldFile(const std::string& path, DWORD shareMode = 0)
        : m_file(CreateFileA(path.c_str(), GENERIC_WRITE, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr))
    {
    }

    bool Held() const { return static_cast<bool>(m_file); }

private:
    CHandle m_file;
};

inline std::string WindowsFolder()
{
    char folder[MAX_PATH] = "";
    UINT cch = GetWindowsDirectoryA(folder, sizeof(folder));
    return cch > 0 && cch < sizeof(folder) ? folder : "";
}

// System32 as the agent, of the test's own width, sees it: for the 32-bit
// build on 64-bit Windows the file system leads both the test's copy and
// the agent's look there to SysWOW64.
inline std::string SystemFolder()
{
    char folder[MAX_PATH] = "";
    UINT cch = GetSystemDirectoryA(folder, sizeof(folder));
    return cch > 0 && cch < sizeof(folder) ? folder : "";
}

// Where an updater is planted in a folder of the test's own; where the
// folder could not be made, nowhere, and the updater is missing
// (UpdatersElsewhere::Missing).
inline std::string PlaceIn(const OwnFolder& folder)
{
    return folder.Made() ? folder.Path() : std::string();
}

// The test's own environment, with a folder put first on PATH, as whoever
// starts the agent may hand it one.
inline std::string EnvironmentWithPathFirst(const std::string& folder)
{
    std::string block;
    bool hadPath = false;
    char* strings = GetEnvironmentStringsA();
    for (const char* variable = strings; *variable; variable += strlen(variable) + 1)
    {
        if (_strnicmp(variable, "PATH=", 5) == 0)
        {
            block += "PATH=" + folder + ";" + (variable + 5);
            hadPath = true;
        }
        else
        {
            block += variable;
        }
        block.push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
    if (!hadPath)
        block.append("PATH=" + folder).push_back('\0');
    block.push_back('\0');
    return block;
}

const std::string kAppPaths = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") +
                              UPDATER_PROGRAM;

// The updater wherever the shell, given its name alone, would find one
// outside the current directory: beside the agent, in the Windows folder
// and in System32, in a folder first on the agent's PATH, and in the
// folders that App Paths names for the machine and for the user. Each copy
// records the path it runs from: one that is opened names its place. One
// more, that nothing names, for a link to lead to.
struct UpdatersElsewhere
{
    explicit UpdatersElsewhere(const std::string& agentFolder)
        : folder("agent_upgrade_elsewhere"), pathFolder(folder.Held(), "path"), machineFolder(folder.Held(), "hklm"),
          userFolder(folder.Held(), "hkcu"), targetFolder(folder.Held(), "target"), beside(agentFolder),
          windows(WindowsFolder()), system(SystemFolder()), onPath(PlaceIn(pathFolder)),
          forMachine(PlaceIn(machineFolder)), forUser(PlaceIn(userFolder)), target(PlaceIn(targetFolder)),
          machineKey(HKEY_LOCAL_MACHINE, kAppPaths, forMachine.Path()),
          userKey(HKEY_CURRENT_USER, kAppPaths, forUser.Path()), environment(EnvironmentWithPathFirst(folder / "path"))
    {
    }

    // What could not be put in place; empty if everything is.
    std::string Missing() const
    {
        std::string missing = folder.Made() ? "" : folder.Why() + "\n";
        for (const PlantedUpdater* updater : { &beside, &windows, &system, &onPath, &forMachine, &forUser, &target })
            if (!updater->Planted())
                missing += updater->Path() + " (one there already, or none could be put there)\n";
        if (!machineKey.Set())
            missing += "HKLM\\" + kAppPaths + " (there already, or could not be made)\n";
        if (!userKey.Set())
            missing += "HKCU\\" + kAppPaths + " (there already, or could not be made)\n";
        return missing;
    }

    TempFolder folder;
    OwnFolder pathFolder, machineFolder, userFolder, targetFolder;
    PlantedUpdater beside, windows, system, onPath, forMachine, forUser, target;
    MadeKey machineKey, userKey;
    std::string environment;
};

class AgentUpgradeTest : public AgentTest
{
protected:
    // The upgrade window as a person sees it, and the agent's end; with a
    // debug-output viewer listening, what the agent said and its exit code.
    void RunUpgrade(const UpgradeCase& c, const DebugOutput* output = nullptr)
    {
        const bool elevated = c.rights != Rights::Unelevated && RunsElevated();
        if (c.rights == Rights::Elevated && !elevated)
            GTEST_SKIP() << "the test does not run elevated, so neither does the agent";
        DeleteFileA((m_folder / "t3update.txt").c_str());
        TempFolder working("agent_upgrade_cwd");
        ASSERT_TRUE(working.Made()) << working.Why();
        UpdatersElsewhere elsewhere(m_folder.Path());
        ASSERT_EQ("", elsewhere.Missing()) << "the updaters outside the current directory";
        const std::string here = working / UPDATER_PROGRAM;
        std::unique_ptr<HeldFile> held;
        std::unique_ptr<Link> link;
        switch (c.here)
        {
        case Here::Nothing:
            break;
        case Here::Updater:
            ASSERT_TRUE(CopyProgram(UPDATER_PROGRAM, working.Path()));
            break;
        case Here::HeldUpdater:
        case Here::WrittenUpdater:
            ASSERT_TRUE(CopyProgram(UPDATER_PROGRAM, working.Path()));
            held.reset(new HeldFile(here, c.here == Here::HeldUpdater ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE));
            ASSERT_TRUE(held->Held()) << here;
            break;
        case Here::Folder:
            ASSERT_TRUE(CreateDirectoryA(here.c_str(), nullptr)) << here;
            break;
        case Here::Link:
            link.reset(new Link(here, elsewhere.target.Path(), false));
            ASSERT_TRUE(link->Made()) << "no link at " << here;
            break;
        }
        Placed placed;
        ASSERT_NO_FATAL_FAILURE(PlaceFor(c.start, working, elsewhere, &placed));
        if (IsSkipped())
            return;

        std::string why;
        Process agent =
            c.rights != Rights::Unelevated
                ? Process::Start(m_agent, "tovra_agent.exe upgrade", placed.current.c_str(),
                                 elsewhere.environment.c_str())
                : Process::StartUnelevated(m_agent, "tovra_agent.exe upgrade", placed.current.c_str(),
                                           elsewhere.environment.c_str(), &why);
        if (c.rights == Rights::Unelevated && !agent.Started())
            GTEST_SKIP() << "the test runs elevated, and " << why;
        HWND hWnd = agent.WaitForWindow(kStartWait, true, kDialogClass);
        DWORD shown = GetTickCount();
        ULONGLONG shownAt = SystemClock();
        ASSERT_NE(nullptr, hWnd) << "no window shown";

        WindowState window;
        ASSERT_TRUE(ReadWindow(hWnd, &window)) << "the window was gone at once";
        EXPECT_EQ(0, window.style & WS_CAPTION) << std::hex << window.style;
        EXPECT_EQ(WS_EX_TOPMOST | WS_EX_TOOLWINDOW,
                  window.exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW))
            << std::hex << window.exStyle;
        RECT work = WorkArea();
        EXPECT_NEAR((work.left + work.right) / 2, (window.rc.left + window.rc.right) / 2, 1);
        EXPECT_NEAR((work.top + work.bottom) / 2, (window.rc.top + window.rc.bottom) / 2, 1);

        // Enter and Esc are swallowed: the window stays until its time is up.
        PressKey(hWnd, VK_RETURN);
        PressKey(hWnd, VK_ESCAPE);
        ASSERT_TRUE(WaitForPostedMessages(hWnd, kStartWait) || !IsWindow(hWnd))
            << "the agent did not get to the keys";
        EXPECT_TRUE(IsWindowVisible(hWnd)) << "Enter or Esc closed the window";

        // Elevated, the agent starts the install directory's updater by
        // where the system resolved it; unelevated the shell opens the
        // current directory's as it is named.
        const std::string opened = elevated ? ResolvedPath(placed.install + "\\" + UPDATER_PROGRAM)
                                            : placed.current + "\\" + UPDATER_PROGRAM;
        const std::string openedIn = elevated ? ResolvedPath(placed.install) : placed.current;
        ExpectEndOfUpgrade(c, agent, shown, shownAt, hWnd, opened, openedIn);
        // However the window's checks went, what it said and how it ended.
        if (output && agent.WaitExit(MachineWait(8000)))
            ExpectRun(*output, agent, "tovra_agent", c.exitCode, LinesOf(c, elevated, placed, opened));
    }

    // Where the agent runs, and what InstallPath names, for a case.
    struct Placed
    {
        std::string current;   // the agent's current directory, as it is given
        std::string install;   // InstallPath
        std::unique_ptr<Link> link;
        std::vector<std::unique_ptr<PlantedUpdater>> twinUpdaters;
        InstallKey key;
    };
    static void PlaceFor(Start start, const TempFolder& working, const UpdatersElsewhere& elsewhere, Placed* placed)
    {
        placed->current = working.Path();
        placed->install = working.Path();
        switch (start)
        {
        case Start::InTheInstallDirectory:
            break;
        case Start::InTheInstallDirectoryWithBackslash:
            placed->install += "\\";
            break;
        case Start::ThroughALinkToTheInstallDirectory:
        case Start::ThroughALinkElsewhere:
            placed->current = elsewhere.folder / "current";
            placed->link.reset(new Link(placed->current, working.Path(), true));
            ASSERT_TRUE(placed->link->Made()) << "no link at " << placed->current;
            if (start == Start::ThroughALinkElsewhere)
                placed->install = elsewhere.target.Path();
            break;
        case Start::OutsideTheInstallDirectory:
            placed->install = elsewhere.target.Path();
            break;
        case Start::WithoutAnInstallDirectory:
            DeleteInstallKey();
            return;
        case Start::InALookAlikeOfTheInstallDirectory:
            ASSERT_NO_FATAL_FAILURE(PlaceInTwins(placed));
            break;
        }
        ASSERT_TRUE(placed->key.Set(placed->install)) << "InstallPath could not be set";
    }

    // The install directory and its look-alike, each with an updater: the
    // current directory is the look-alike. Skipped where none were given.
    static void PlaceInTwins(Placed* placed)
    {
        const std::string twins = EnvironmentText("TOVRA_TWIN_FOLDERS");
        const size_t semicolon = twins.find(';');
        if (semicolon == std::string::npos)
            GTEST_SKIP() << "no two folders of different volumes that show the same volume serial and file "
                            "number were given (TOVRA_TWIN_FOLDERS: the Linux rigs' drives M: and N:, "
                            "RIG_TWIN_DRIVES; on Windows a share or a disk image of the user's would be one)";
        placed->install = twins.substr(0, semicolon);
        placed->current = twins.substr(semicolon + 1);
        ASSERT_TRUE(SameFile(placed->install, placed->current))
            << "the two folders do not look alike: nothing to tell apart";
        placed->twinUpdaters.emplace_back(new PlantedUpdater(placed->install));
        placed->twinUpdaters.emplace_back(new PlantedUpdater(placed->current));
        for (const auto& updater : placed->twinUpdaters)
            ASSERT_TRUE(updater->Planted()) << updater->Path();
    }

    // A case's lines, its places filled in.
    static std::vector<std::string> LinesOf(const UpgradeCase& c, bool elevated, const Placed& placed,
                                            const std::string& opened)
    {
        std::vector<std::string> lines;
        for (const std::string& fragment : c.lines)
        {
            if (fragment == kElevatedInstall && elevated)
                lines.insert(lines.end(), { kOnlyFromInstall, kInstallRead, kIsTheInstall });
            else if (fragment == kOpened)
                lines.push_back(elevated ? "upgrade: elevated: started " + Quoted(opened) + " itself, process "
                                         : "upgrade: opened " + kHere + " through the shell");
            else if (fragment != kElevatedInstall)
                lines.push_back(fragment);
        }
        const std::pair<std::string, std::string> places[] = {
            { kHere, Quoted(placed.current + "\\" + UPDATER_PROGRAM) },
            { kCurrent, Quoted(placed.current) },
            { kInstall, Quoted(placed.install) },
        };
        for (std::string& line : lines)
            for (const auto& place : places)
                for (size_t at; (at = line.find(place.first)) != std::string::npos;)
                    line.replace(at, place.first.size(), place.second);
        return lines;
    }

    // Every updater that the agent opened, by the path it ran from, one a
    // line, once none of them runs; empty if it opened none.
    std::string OpenedUpdaters(const Process& agent) const
    {
        std::string opened;
        if (!WaitUntil([&] { return !ChildRunning(agent); }, MachineWait(5000)))
            opened = "(one still running)\n";
        for (const StartRecord& record : ReadStartRecords(m_folder.Path(), "t3update"))
            opened += record.module + "\n";
        return opened;
    }

    // Left alone or closed early, the agent ends, and opens the updater in
    // its current directory once (by the path and in the folder given),
    // or nothing at all.
    void ExpectEndOfUpgrade(const UpgradeCase& c, const Process& agent, DWORD shown, ULONGLONG shownAt, HWND hWnd,
                            const std::string& opened, const std::string& openedIn)
    {
        if (c.closedEarly)
        {
            while (Since(shown) < 1000)
                Sleep(20);
            PostMessageA(hWnd, WM_CLOSE, 0, 0);
            ASSERT_TRUE(agent.WaitExit(kStartWait)) << "the close request did not end the agent";
            EXPECT_LT(MsBetween(shownAt, agent.EndTime()), kClosedEarlyMax) << "ms from its window to its end";
            EXPECT_EQ("", OpenedUpdaters(agent)) << "updaters opened";
            return;
        }

        ASSERT_TRUE(agent.WaitExit(kEndWait)) << "the agent did not end";
        LONG lived = MsBetween(shownAt, agent.EndTime());
        EXPECT_GE(MsBetween(agent.CreationTime(), agent.EndTime()), kUpgradeMin) << "ms from its creation to its end";
        if (c.exitCode != AGENT_DONE)
        {
            EXPECT_LE(lived, kUpgradeEndMax) << "ms from its window to its end";
            EXPECT_EQ("", OpenedUpdaters(agent)) << "updaters opened";
            return;
        }

        StartRecord record;
        ASSERT_TRUE(WaitUntil([&] { return ReadStartRecord(m_folder.Path(), "t3update", &record); }, MachineWait(5000)))
            << "the updater was not opened";
        EXPECT_EQ(opened, record.module);
        EXPECT_EQ(openedIn, record.directory);
        EXPECT_STREQ("", CommandLineTail(record.commandLine.c_str())) << record.commandLine;
        LONG created = MsBetween(shownAt, record.created);
        EXPECT_GE(MsBetween(agent.CreationTime(), record.created), kUpgradeMin)
            << "ms from the agent's creation to the updater's";
        EXPECT_LE(created, kUpgradeMax) << "ms from its window to the updater's creation";
        // It ends once it has opened the updater; Wine returns from the
        // creation only once the new process has started, which takes the
        // longer the slower the machine.
        EXPECT_GE(lived, created) << "ms from its window to its end";
        EXPECT_LE(lived, created + static_cast<LONG>(MachineWait(1000).Ms())) << "ms from its window to its end";
        // Each start writes its record as it begins; once none runs, all are in.
        EXPECT_EQ(opened + "\n", OpenedUpdaters(agent)) << "updaters opened";
    }
};
