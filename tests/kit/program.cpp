#include "program.h"

#include "afxhandle.h"
#include "results.h"
#include "text.h"

namespace
{
// What a program's end takes with it (its console host) ends by itself
// within this; anything still running after it was left behind.
const DWORD kAfterEndMs = 3000;
const DWORD kEndingMs = 10000;
// The exit code of a program that the runner ends.
const UINT kEndedByRunner = 0xE17D;

std::string ExitCodeText(DWORD code)
{
    return code >= 0xC0000000 ? Format("0x%08lX", code) : Format("%lu", code);
}

std::vector<DWORD> ProcessesIn(HANDLE job)
{
    // Room for many more than any test leaves running.
    struct
    {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids = {};
    std::vector<DWORD> processes;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr) &&
        GetLastError() != ERROR_MORE_DATA)
        return processes;
    const ULONG_PTR* id = ids.list.ProcessIdList;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
        processes.push_back(id[i]);
    return processes;
}

bool WaitUntilEmpty(HANDLE job, DWORD ms)
{
    ULONGLONG start = GetTickCount64();
    while (!ProcessesIn(job).empty())
    {
        if (GetTickCount64() - start >= ms)
            return false;
        Sleep(50);
    }
    return true;
}

// The program file of a running process; empty if it cannot be asked.
std::wstring ImageOf(DWORD id)
{
    wchar_t image[MAX_PATH * 2] = L"";
    DWORD cch = ARRAYSIZE(image);
    CHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    bool named = process && QueryFullProcessImageNameW(process, 0, image, &cch);
    return named ? std::wstring(image, cch) : std::wstring();
}

// The console host that Windows starts for a program without a console
// window is the runner's doing, not the program's: it goes when the last
// program of its console does.
bool IsConsoleHost(const std::wstring& image)
{
    wchar_t system[MAX_PATH];
    UINT cch = GetSystemDirectoryW(system, ARRAYSIZE(system));
    return cch > 0 && cch < ARRAYSIZE(system) && SameName(image, Join(system, L"conhost.exe"));
}

// A file of the results, read through the results folder.
FileRead ReadResultsFile(const ResultsFolder& results, const std::wstring& name, std::string* content)
{
    CHeldPath file;
    std::string problem;
    content->clear();
    if (!results.Open(name, GENERIC_READ, OPEN_EXISTING, &file, &problem))
        return file.Error() == ERROR_FILE_NOT_FOUND ? FileRead::Missing : FileRead::Failed;
    DWORD error = ERROR_SUCCESS;
    return ReadAll(file.Handle(), content, &error) ? FileRead::Read : FileRead::Failed;
}

// A file of the results written whole, made afresh.
bool WriteResultsFile(const ResultsFolder& results, const std::wstring& name, const std::string& content)
{
    CHeldPath file;
    std::string problem;
    return results.Open(name, GENERIC_WRITE, CREATE_ALWAYS, &file, &problem) && WriteAll(file.Handle(), content);
}

std::vector<std::string> LastLines(const std::vector<std::string>& lines, size_t count)
{
    std::vector<std::string> last;
    for (size_t i = lines.size(); i > 0 && last.size() < count; --i)
        if (!Trim(lines[i - 1]).empty())
            last.insert(last.begin(), lines[i - 1]);
    return last;
}

// The test that GoogleTest had begun and not finished, by its log.
std::string TestRunningAtEnd(const std::vector<std::string>& lines)
{
    std::string running;
    for (const std::string& line : lines)
    {
        if (StartsWith(line, "[ RUN      ] "))
            running = Trim(line.substr(13));
        else if (StartsWith(line, "[       OK ] ") || StartsWith(line, "[  FAILED  ] ") ||
                 StartsWith(line, "[  SKIPPED ] "))
            running.clear();
    }
    return running;
}



// One run of one program, in the order it goes: started in its job, waited
// for, what it left ended, what it says read.
class ProgramRun
{
public:
    ProgramRun(const KitProgram& program, int number, const ResultsFolder& results)
        : m_program(program), m_results(results), m_xmlName(Wide(program.name) + L".xml"),
          m_logName(Wide(program.name) + L".log"), m_temporaryName(Wide(Format("%d", number)))
    {
    }

    // The program file, below the kit's handle, held until the run ends;
    // false, with the reason in the report, if it is not there as it was.
    bool OpenInKit(const CHeldPath& kit);
    // Its temporary folder, made in the work folder; false, with the
    // reason in the report, if it could not be.
    bool MakeItsTemporaryFolder(const RunPlaces& places);
    // Takes it away, with all the program left in it; what stays fails it.
    void RemoveItsTemporaryFolder(const CHeldPath& work);
    HANDLE File() const { return m_file.Last().Handle(); }
    // False, with the reason in the report, if it did not start.
    bool StartInItsJob(const TestEnvironment& environment, const Facts& facts);
    void WaitForItsEnd();
    void EndWhatItLeft();
    void ReadWhatItSays();

    // A result in the program's place, where it wrote none of its own.
    void RunnersResult(const std::string& test, TestOutcome::Kind kind, const std::string& message,
                       const std::string& detail = std::string());

    ProgramReport report;

private:
    bool OpenItsOutput(CHandle* output, CHandle* input);
    bool CreateSuspended(const TestEnvironment& environment, const Facts& facts);
    void ReadItsResults(const std::string& content, FileRead read, const std::vector<std::string>& logLines);

    const KitProgram& m_program;
    const ResultsFolder& m_results;
    const std::wstring m_xmlName, m_logName, m_temporaryName;
    CHeldWalk m_file;   // the folders on the way, and the program
    CHeldPath m_log;
    CHeldPath m_temporaryFolder;
    std::wstring m_temporaryPath;   // as the system resolved it
    CHandle m_process, m_thread, m_job;
    ULONGLONG m_start = 0;
    bool m_endedAtLimit = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

void ProgramRun::RunnersResult(const std::string& test, TestOutcome::Kind kind, const std::string& message,
                               const std::string& detail)
{
    WriteResultsFile(m_results, m_xmlName,
                     RunnersResults(m_program.name, test, kind, message, detail, report.seconds));
    if (kind == TestOutcome::Skipped)
    {
        ++report.skipped;
        report.lines.push_back("  skipped: " + m_program.name + "." + test + ": " + message);
    }
    else
    {
        report.Fail(m_program.name + "." + test + ": " + message);
    }
}

// The log, made in the results folder and handed on as a copy of its
// handle that the program inherits; its input, nothing.
bool ProgramRun::OpenItsOutput(CHandle* output, CHandle* input)
{
    std::string problem;
    HANDLE inheritedLog = nullptr;
    if (!m_results.Open(m_logName, GENERIC_WRITE, CREATE_NEW, &m_log, &problem) ||
        !DuplicateHandle(GetCurrentProcess(), m_log.Handle(), GetCurrentProcess(), &inheritedLog, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    {
        RunnersResult("CouldNotStart", TestOutcome::Failed,
                      "its log could not be made: " + (problem.empty() ? SystemError(GetLastError()) : problem));
        return false;
    }
    output->Attach(inheritedLog);
    SECURITY_ATTRIBUTES inherited = { sizeof(inherited), nullptr, TRUE };
    input->Attach(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                             nullptr));
    if (!*input)
        RunnersResult("CouldNotStart", TestOutcome::Failed,
                      "its input could not be opened: " + SystemError(GetLastError()));
    return static_cast<bool>(*input);
}

bool ProgramRun::OpenInKit(const CHeldPath& kit)
{
    const CHeldPath::Result result = m_file.Open(kit, m_program.relative.c_str(), GENERIC_READ | FILE_EXECUTE);
    if (result == CHeldPath::OPENED && !m_file.Last().IsFolder() && m_file.Depth() > 0)
        return true;
    const std::string where = Utf8(m_file.Last().Path());
    std::string why;
    switch (result)
    {
    case CHeldPath::OPENED: why = where + " is a folder, not a program"; break;
    case CHeldPath::NOT_THERE:
        why = "could not be started: it is not in the kit (" + SystemError(ERROR_FILE_NOT_FOUND) + "; " + where +
              " is the deepest folder there)";
        break;
    case CHeldPath::LINK: why = where + " is a link, which the runner does not follow"; break;
    case CHeldPath::FAILED: why = where + " could not be opened: " + SystemError(m_file.Last().Error()); break;
    }
    RunnersResult("CouldNotStart", TestOutcome::Failed, why);
    return false;
}

bool ProgramRun::MakeItsTemporaryFolder(const RunPlaces& places)
{
    std::string problem;
    wchar_t where[CHeldPath::FINAL_PATH_CHARS];
    if (!MakeHeldFolder(places.work, m_temporaryName, places.trusted, &m_temporaryFolder, &problem))
    {
        RunnersResult("CouldNotStart", TestOutcome::Failed, "its temporary folder could not be made: " + problem);
        return false;
    }
    if (!m_temporaryFolder.FinalDosPath(where, ARRAYSIZE(where)))
    {
        RunnersResult("CouldNotStart", TestOutcome::Failed,
                      "where its temporary folder is could not be read: " + SystemError(GetLastError()));
        return false;
    }
    m_temporaryPath = where;
    return true;
}

void ProgramRun::RemoveItsTemporaryFolder(const CHeldPath& work)
{
    if (!m_temporaryFolder.IsOpen())
        return;
    m_temporaryFolder.Close();   // held without delete sharing: the removal opens it afresh
    std::vector<std::string> trouble;
    TreeRemoval removal(&trouble);
    removal.DeleteTree(work, m_temporaryName.c_str());
    for (const std::string& stays : trouble)
        report.Fail("left behind: " + stays);
}

// Suspended, with its output and input and no other handle of the runner's,
// and the runner's environment with its own temporary folder.
bool ProgramRun::CreateSuspended(const TestEnvironment& environment, const Facts& facts)
{
    CHandle output, input;
    if (!OpenItsOutput(&output, &input))
        return false;
    HANDLE handles[] = { output, input };
    SIZE_T cbAttributes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &cbAttributes);
    std::vector<BYTE> attributeBuffer(cbAttributes);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &cbAttributes) &&
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                            sizeof(handles), nullptr, nullptr);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = listed ? attributes : nullptr;

    // By the path the system resolved for the program held, and for its folder.
    wchar_t application[CHeldPath::FINAL_PATH_CHARS], folder[CHeldPath::FINAL_PATH_CHARS];
    const CHeldPath& itsFolder = m_file.At(m_file.Depth() - 1);
    if (!m_file.Last().FinalDosPath(application, ARRAYSIZE(application)) ||
        !itsFolder.FinalDosPath(folder, ARRAYSIZE(folder)))
    {
        RunnersResult("CouldNotStart", TestOutcome::Failed,
                      "where it is could not be read: " + SystemError(GetLastError()));
        return false;
    }
    std::wstring commandLine = L"\"" + std::wstring(application) + L"\" \"--gtest_output=xml:" +
                               Join(m_results.FinalPath(), m_xmlName) + L"\"";
    if (!m_program.arguments.empty())
        commandLine += L" " + Wide(m_program.arguments);
    std::wstring block = environment.BlockFor(m_temporaryPath);
    PROCESS_INFORMATION started = {};
    m_start = GetTickCount64();
    BOOL created = CreateProcessW(application, &commandLine[0], nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                      (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                  &block[0], folder, &startup.StartupInfo, &started);
    DWORD startError = GetLastError();
    if (listed)
        DeleteProcThreadAttributeList(attributes);
    if (created)
    {
        m_process.Attach(started.hProcess);
        m_thread.Attach(started.hThread);
        return true;
    }
    std::string reason;
    if (StartRefusedForMachine(File(), startError, facts, &reason))
        RunnersResult("CannotRunHere", TestOutcome::Skipped, reason);
    else
        RunnersResult("CouldNotStart", TestOutcome::Failed, "could not be started: " + SystemError(startError));
    return false;
}

// In a job of its own, which nothing it starts can leave and which ends
// everything in it when it is closed; then let go.
bool ProgramRun::StartInItsJob(const TestEnvironment& environment, const Facts& facts)
{
    if (!CreateSuspended(environment, facts))
        return false;
    m_job.Attach(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!m_job || !SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(m_job, m_process))
    {
        DWORD error = GetLastError();
        TerminateProcess(m_process, kEndedByRunner);
        WaitForSingleObject(m_process, kEndingMs);
        RunnersResult("CouldNotStart", TestOutcome::Failed, "could not be put in a job of its own: " + SystemError(error));
        return false;
    }
    ResumeThread(m_thread);
    return true;
}

// Up to its time limit; at it, it is ended with all in its job.
void ProgramRun::WaitForItsEnd()
{
    m_endedAtLimit = WaitForSingleObject(m_process, m_program.limitSeconds * 1000) == WAIT_TIMEOUT;
    if (m_endedAtLimit)
    {
        TerminateJobObject(m_job, kEndedByRunner);
        WaitForSingleObject(m_process, kEndingMs);
    }
    report.seconds = (GetTickCount64() - m_start) / 1000.0;
    GetExitCodeProcess(m_process, &m_exitCode);
}

// Whatever it started and left running is ended, and named.
void ProgramRun::EndWhatItLeft()
{
    if (WaitUntilEmpty(m_job, m_endedAtLimit ? kEndingMs : kAfterEndMs))
        return;
    std::vector<std::string> left;
    for (DWORD id : ProcessesIn(m_job))
    {
        std::wstring image = ImageOf(id);
        if (!IsConsoleHost(image))
            left.push_back((image.empty() ? std::string("a process") : Utf8(NameOf(image))) +
                           Format(" (process %lu)", id));
    }
    TerminateJobObject(m_job, kEndedByRunner);
    bool ended = WaitUntilEmpty(m_job, kEndingMs);
    std::string names;
    for (const std::string& name : left)
        names += (names.empty() ? "" : ", ") + name;
    if (!left.empty())
        report.Fail("left " + std::to_string(left.size()) + (left.size() == 1 ? " process" : " processes") +
                    " running: " + names + (ended ? "; ended" : "; not all could be ended"));
    else if (!ended)
        report.Fail("its console host could not be ended");
}

// Its results, or, where it left none that parse, a result of the runner's
// in their place with the last lines of its log.
void ProgramRun::ReadWhatItSays()
{
    std::string logContent, content;
    ReadResultsFile(m_results, m_logName, &logContent);
    const std::vector<std::string> logLines = Lines(OutputAsUtf8(logContent));
    FileRead read = ReadResultsFile(m_results, m_xmlName, &content);
    std::vector<TestOutcome> outcomes;
    if (read != FileRead::Read || !ReadResults(content, &outcomes))
    {
        ReadItsResults(content, read, logLines);
        return;
    }
    for (const TestOutcome& outcome : outcomes)
    {
        switch (outcome.kind)
        {
        case TestOutcome::Passed: ++report.passed; break;
        case TestOutcome::Failed: report.Fail(outcome.name); break;
        case TestOutcome::Skipped:
            ++report.skipped;
            report.lines.push_back("  skipped: " + outcome.name + ": " +
                                   (outcome.reason.empty() ? "no reason given" : outcome.reason));
            break;
        }
    }
    if (m_endedAtLimit)
        report.Fail(Format("ended at its time limit of %lu s, after writing its results", m_program.limitSeconds));
    else if (m_exitCode != 0 && report.failed == 0)
        report.Fail("ended with exit code " + ExitCodeText(m_exitCode) + ", though none of its tests failed");
}

// What a program that wrote no results that parse ended with; results
// that do not parse are kept beside under another name.
void ProgramRun::ReadItsResults(const std::string& content, FileRead read, const std::vector<std::string>& logLines)
{
    std::string test, message;
    if (m_endedAtLimit)
    {
        test = "EndedAtItsTimeLimit";
        message = Format("ended at its time limit of %lu s", m_program.limitSeconds);
    }
    else if (read != FileRead::Read)
    {
        test = "EndedWithoutResults";
        message = "ended with exit code " + ExitCodeText(m_exitCode) + " without writing its results";
    }
    else
    {
        test = "ResultsDoNotParse";
        const std::wstring kept = Wide(m_program.name) + L".unparsed.xml";
        CHeldPath unparsed, written;
        std::string problem;
        bool moved = m_results.Open(kept, GENERIC_WRITE, CREATE_NEW, &written, &problem) &&
                     WriteAll(written.Handle(), content) &&
                     m_results.Open(m_xmlName, DELETE, OPEN_EXISTING, &unparsed, &problem) &&
                     unparsed.DeleteByHandle();
        message = "ended with exit code " + ExitCodeText(m_exitCode) + "; its results do not parse" +
                  (moved ? " (kept as " + Utf8(kept) + ")" : "");
    }
    const std::string running = TestRunningAtEnd(logLines);
    if (!running.empty())
        message += "; the test running then: " + running;
    std::string detail = "the last lines of its log, " + Utf8(m_logName) + ":\n";
    for (const std::string& line : LastLines(logLines, 20))
        detail += line + "\n";
    RunnersResult(test, TestOutcome::Failed, message, detail);
    for (const std::string& line : LastLines(logLines, 5))
        report.lines.push_back("      | " + line);
}
} // namespace

ProgramReport RunProgram(const KitProgram& program, int number, const RunPlaces& places, const Facts& facts)
{
    ProgramRun run(program, number, places.results);
    if (!run.OpenInKit(places.kit))
        return run.report;
    // A 32-bit program where there is no 32-bit system: not started, since
    // a Wine without one would start it and report it ended well.
    std::string cannotRun;
    if (No32BitSystemFor(run.File(), facts, &cannotRun))
    {
        run.RunnersResult("CannotRunHere", TestOutcome::Skipped, cannotRun);
        return run.report;
    }
    if (run.MakeItsTemporaryFolder(places) && run.StartInItsJob(places.environment, facts))
    {
        run.WaitForItsEnd();
        run.EndWhatItLeft();
        run.ReadWhatItSays();
    }
    run.RemoveItsTemporaryFolder(places.work);
    return run.report;
}
