// A test program for the runner's tests to run in place of a real one:
// it writes results of GoogleTest's shape to the file that
// --gtest_output=xml:PATH names, and does what the file beside it (its own
// name with .fake for .exe) says, a step a line, in order:
//
//   pass NAME | fail NAME MESSAGE | skip NAME REASON   a test's outcome
//   absent NAME PATH               a test that passes if nothing is at PATH
//   print TEXT                     a line of output
//   file PATH | folder PATH        makes one, as a test leaves it behind
//   move PATH NEWPATH              renames a file or folder
//   remove PATH                    takes a file, a folder or a link away
//                                  (a link as itself)
//   link-folder PATH TARGET | link-file PATH TARGET
//                                  a link left behind (wintest.h's Link)
//   registry 32|64 KEY VALUE DATA  a string value, the key made if missing
//   registry-link KEY TARGET       a registry link at KEY of HKCU to the key
//                                  TARGET of HKCU
//   hosts LINE                     a line added to the hosts file that the
//                                  runner gave (TOVRA_HOSTS_FILE), or else
//                                  to the system's
//   scratch                        makes a folder with a file in its
//                                  temporary folder and takes it away
//                                  again, as the tests' own do (TempFolder)
//   record PATH                    what it was given: the hosts file, its
//                                  current folder, its arguments, every
//                                  variable of its environment, and the
//                                  rights of its temporary folder (SDDL)
//   child PATH                     starts a copy of itself that sleeps; both
//                                  process ids go to PATH
//   hang NAME                      begins the test and sleeps, long
//   crash NAME                     begins the test and ends as a crash does,
//                                  without results
//   bad-results                    writes results cut short and ends
//   exit CODE                      ends with that code, after the results
//
// Every sleep is bounded, so that nothing it starts outlives a failed test
// for long.
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "wintest.h"

namespace
{
const DWORD kSleepMs = 60000;
const char kSleepArgument[] = "--sleep";

struct Outcome
{
    std::string kind;   // pass, fail or skip
    std::string name;
    std::string message;
};

std::string Escaped(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        switch (c)
        {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '\n': escaped += "&#x0A;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// As GoogleTest writes them: a test suite a test here, each message after
// the line of its file and line.
std::string Results(const std::vector<Outcome>& outcomes)
{
    int failures = 0;
    for (const Outcome& outcome : outcomes)
        failures += outcome.kind == "fail";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" +
                      std::to_string(outcomes.size()) + "\" failures=\"" + std::to_string(failures) +
                      "\" disabled=\"0\" errors=\"0\" time=\"0\" name=\"AllTests\">\n";
    for (const Outcome& outcome : outcomes)
    {
        size_t dot = outcome.name.find('.');
        std::string suite = outcome.name.substr(0, dot);
        std::string test = dot == std::string::npos ? std::string() : outcome.name.substr(dot + 1);
        bool failed = outcome.kind == "fail", skipped = outcome.kind == "skip";
        xml += "  <testsuite name=\"" + Escaped(suite) + "\" tests=\"1\" failures=\"" + (failed ? "1" : "0") +
               "\" disabled=\"0\" skipped=\"" + (skipped ? "1" : "0") + "\" errors=\"0\" time=\"0\">\n";
        xml += "    <testcase name=\"" + Escaped(test) + "\" file=\"fake_test.cpp\" line=\"1\" status=\"run\"" +
               " result=\"" + (skipped ? "skipped" : "completed") + "\" time=\"0\" classname=\"" + Escaped(suite) +
               "\"";
        std::string message = "fake_test.cpp:1\n" + outcome.message;
        if (failed)
            xml += ">\n      <failure message=\"" + Escaped(message) + "\" type=\"\"><![CDATA[" + message +
                   "]]></failure>\n    </testcase>\n";
        else if (skipped)
            xml += ">\n      <skipped message=\"" + Escaped(message) + "\"><![CDATA[" + message +
                   "]]></skipped>\n    </testcase>\n";
        else
            xml += " />\n";
        xml += "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

// The line after its first words, from the next word on.
std::string Rest(const std::string& line, size_t words)
{
    size_t at = 0;
    for (size_t i = 0; i < words; ++i)
    {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
        if (at == std::string::npos)
            return std::string();
    }
    at = line.find_first_not_of(' ', at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos)
    {
        size_t end = line.find(' ', at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

void Say(const std::string& line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

HKEY RootOf(const std::string& key)
{
    return key.compare(0, 5, "HKLM\\") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// A registry link, as the system's own links are made: a key made as a
// link, whose SymbolicLinkValue names its target by the registry's own
// path, \Registry\User\<the user's SID>\...
bool MakeRegistryLink(const std::string& key, const std::string& target)
{
    HANDLE token = nullptr;
    BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD cb = sizeof(user);
    char* sid = nullptr;
    bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                 GetTokenInformation(token, TokenUser, user, sizeof(user), &cb) &&
                 ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
    if (token)
        CloseHandle(token);
    const std::string path = std::string("\\Registry\\User\\") + (sid ? sid : "") + "\\" + target.substr(5);
    LocalFree(sid);
    HKEY link = nullptr;
    if (!known || RegCreateKeyExA(RootOf(key), key.substr(5).c_str(), 0, nullptr,
                                  REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                                  nullptr, &link, nullptr) != ERROR_SUCCESS)
        return false;
    std::wstring wide(path.begin(), path.end());
    LONG result = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(wide.data()),
                                 wide.size() * sizeof(wchar_t));
    RegCloseKey(link);
    return result == ERROR_SUCCESS;
}

bool SetRegistryString(const std::string& view, const std::string& key, const std::string& value,
                       const std::string& data)
{
    HKEY root = RootOf(key);
    HKEY handle = nullptr;
    REGSAM access = KEY_SET_VALUE | (view == "32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
    if (RegCreateKeyExA(root, key.substr(5).c_str(), 0, nullptr, 0, access, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    LONG result = RegSetValueExA(handle, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 data.size() + 1);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

std::string HostsFile()
{
    char path[MAX_PATH] = "";
    DWORD cch = GetEnvironmentVariableA("TOVRA_HOSTS_FILE", path, sizeof(path));
    if (cch > 0 && cch < sizeof(path))
        return path;
    UINT cchSystem = GetSystemDirectoryA(path, sizeof(path));
    return std::string(path, cchSystem < sizeof(path) ? cchSystem : 0) + "\\drivers\\etc\\hosts";
}

// The owner and rights of a folder, in SDDL; empty if they could not be read.
std::string RightsOf(const std::string& folder)
{
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD cb = 0;
    GetFileSecurityA(folder.c_str(), what, nullptr, 0, &cb);
    std::vector<BYTE> descriptor(cb ? cb : 1);
    char* sddl = nullptr;
    std::string rights;
    if (GetFileSecurityA(folder.c_str(), what, descriptor.data(), cb, &cb) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, what, &sddl,
                                                             nullptr))
        rights = sddl;
    LocalFree(sddl);
    return rights;
}

std::string Record(int argc, char** argv)
{
    char hosts[MAX_PATH] = "";
    DWORD cch = GetEnvironmentVariableA("TOVRA_HOSTS_FILE", hosts, sizeof(hosts));
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof(folder), folder);
    std::string record = std::string("hosts: ") + (cch > 0 && cch < sizeof(hosts) ? hosts : "(not set)") + "\r\n";
    record += std::string("folder: ") + folder + "\r\n";
    for (int i = 1; i < argc; ++i)
        record += std::string("argument: ") + argv[i] + "\r\n";
    char* variables = GetEnvironmentStringsA();
    for (const char* variable = variables; variable && *variable; variable += strlen(variable) + 1)
        record += std::string("variable: ") + variable + "\r\n";
    FreeEnvironmentStringsA(variables);
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof(temp), temp);
    record += std::string("temp rights: ") + RightsOf(temp) + "\r\n";
    return record;
}

// A run of the fake test: what it was given, and what it has done so far.
struct FakeRun
{
    int argc;
    char** argv;
    std::string program;       // its own path
    std::string resultsFile;
    std::vector<Outcome> outcomes;
    int exitCode = -1;         // given by "exit"; -1: as the outcomes say
    bool ended = false;        // a step ended it, with exitCode
};

// A step that is a test's doing; false if the line is none of them.
bool TestStep(FakeRun* run, const std::string& line, const std::vector<std::string>& words)
{
    const std::string& step = words[0];
    if ((step == "pass" || step == "fail" || step == "skip") && words.size() >= 2)
    {
        run->outcomes.push_back({ step, words[1], Rest(line, 2) });
        Say("[ RUN      ] " + words[1]);
        Say(step == "pass" ? "[       OK ] " + words[1] : step == "fail" ? "[  FAILED  ] " + words[1]
                                                                          : "[  SKIPPED ] " + words[1]);
    }
    else if (step == "absent" && words.size() >= 3)
    {
        bool there = GetFileAttributesA(Rest(line, 2).c_str()) != INVALID_FILE_ATTRIBUTES;
        run->outcomes.push_back({ there ? "fail" : "pass", words[1], there ? Rest(line, 2) + " is there" : "" });
    }
    else if (step == "print")
        Say(Rest(line, 1));
    else if (step == "hang" && words.size() >= 2)
    {
        Say("[ RUN      ] " + words[1]);
        Sleep(kSleepMs);
    }
    else if (step == "crash" && words.size() >= 2)
    {
        Say("[ RUN      ] " + words[1]);
        TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
    }
    else if (step == "bad-results")
    {
        std::string cut = Results(run->outcomes);
        WriteFile(run->resultsFile, cut.substr(0, cut.size() / 2));
        run->exitCode = 1;
        run->ended = true;
    }
    else if (step == "exit" && words.size() == 2)
        run->exitCode = atoi(words[1].c_str());
    else
        return false;
    return true;
}

// A step that changes the machine, as a test leaves it behind; false if
// the line is none of them, or it could not be done.
bool MachineStep(const FakeRun& run, const std::string& line, const std::vector<std::string>& words)
{
    const std::string& step = words[0];
    if (step == "file" && words.size() >= 2)
        return WriteFile(Rest(line, 1), "left by a fake test\r\n");
    if (step == "folder" && words.size() >= 2)
        return CreateDirectoryA(Rest(line, 1).c_str(), nullptr) != FALSE;
    if (step == "move" && words.size() >= 3)
        return MoveFileA(words[1].c_str(), Rest(line, 2).c_str()) != FALSE;
    if (step == "remove" && words.size() >= 2)
        return RemoveTree(Rest(line, 1));
    if ((step == "link-folder" || step == "link-file") && words.size() >= 3)
        // Left behind, as a test that crashed would leave it.
        return (new Link(words[1], Rest(line, 2), step == "link-folder"))->Made();
    if (step == "registry" && words.size() == 5)
        return SetRegistryString(words[1], words[2], words[3], words[4]);
    if (step == "registry-link" && words.size() == 3)
        return MakeRegistryLink(words[1], words[2]);
    if (step == "hosts" && words.size() >= 2)
        return WriteFile(HostsFile(), ReadFile(HostsFile()) + Rest(line, 1) + "\r\n");
    if (step == "scratch" && words.size() == 1)
    {
        char temp[MAX_PATH] = "";
        GetTempPathA(sizeof(temp), temp);
        const std::string folder = std::string(temp) + "fake scratch";
        return CreateDirectoryA(folder.c_str(), nullptr) && WriteFile(folder + "\\made.txt", "made") &&
               RemoveTree(folder) && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
    }
    if (step == "record" && words.size() >= 2)
        return WriteFile(Rest(line, 1), Record(run.argc, run.argv));
    if (step == "child" && words.size() >= 2)
    {
        // Left running, as a test that crashed would leave it.
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION child = {};
        std::string commandLine = "\"" + run.program + "\" " + kSleepArgument;
        bool done = CreateProcessA(run.program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &child) &&
                    WriteFile(Rest(line, 1), std::to_string(GetCurrentProcessId()) + " " +
                                                 std::to_string(child.dwProcessId) + "\r\n");
        for (HANDLE handle : { child.hThread, child.hProcess })
            if (handle != nullptr)
                CloseHandle(handle);
        return done;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == kSleepArgument)
    {
        Sleep(kSleepMs);
        return 0;
    }
    FakeRun run = { argc, argv, std::string(), std::string(), {} };
    for (int i = 1; i < argc; ++i)
    {
        const std::string kOption = "--gtest_output=xml:";
        std::string argument = argv[i];
        if (argument.compare(0, kOption.size(), kOption) == 0)
            run.resultsFile = argument.substr(kOption.size());
    }
    char self[MAX_PATH];
    DWORD cchSelf = GetModuleFileNameA(nullptr, self, sizeof(self));
    run.program.assign(self, cchSelf < sizeof(self) ? cchSelf : 0);
    std::string behaviour = ReadFile(run.program.substr(0, run.program.size() - 4) + ".fake");

    for (size_t begin = 0; begin < behaviour.size() && !run.ended;)
    {
        size_t end = behaviour.find('\n', begin);
        std::string line = behaviour.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        begin = end == std::string::npos ? behaviour.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words = Words(line);
        if (!words.empty() && !TestStep(&run, line, words) && !MachineStep(run, line, words))
        {
            Say("fake test: could not do: " + line + " (error " + std::to_string(GetLastError()) + ")");
            return 3;
        }
    }
    if (run.ended)
        return run.exitCode;
    if (!run.resultsFile.empty() && !WriteFile(run.resultsFile, Results(run.outcomes)))
        return 4;
    if (run.exitCode >= 0)
        return run.exitCode;
    for (const Outcome& outcome : run.outcomes)
        if (outcome.kind == "fail")
            return 1;
    return 0;
}
