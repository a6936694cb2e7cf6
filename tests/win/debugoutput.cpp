#include "debugoutput.h"

#include <gtest/gtest.h>
#include <string.h>

#include "trace.h"

// ---------------------------------------------------------------------------
// The debug-output viewer

namespace
{
// The shared buffer: the writer's process id, then its text, terminated.
const DWORD kDebugBufferSize = 4096;
} // namespace

DebugOutput::DebugOutput()
{
    InitializeCriticalSection(&m_lock);
    // A viewer makes these; one already there is another viewer's.
    bool taken = false;
    auto made = [&taken](HANDLE h) {
        taken = taken || (h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
        return h;
    };
    SetLastError(0);
    m_hBufferReady.Attach(made(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY")));
    SetLastError(0);
    m_hDataReady.Attach(made(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY")));
    SetLastError(0);
    m_hMapping.Attach(made(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kDebugBufferSize,
                                              "DBWIN_BUFFER")));
    if (m_hMapping)
        m_pBuffer = static_cast<const BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 0));
    m_hStop.Attach(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!taken && m_hBufferReady && m_hDataReady && m_pBuffer && m_hStop)
        m_hThread.Attach(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

DebugOutput::~DebugOutput()
{
    if (m_hThread)
    {
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
    }
    if (m_pBuffer)
        UnmapViewOfFile(m_pBuffer);
    DeleteCriticalSection(&m_lock);
}

DWORD WINAPI DebugOutput::Run(LPVOID pThis)
{
    DebugOutput* self = static_cast<DebugOutput*>(pThis);
    const HANDLE waits[] = { self->m_hStop, self->m_hDataReady };
    for (;;)
    {
        SetEvent(self->m_hBufferReady);
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return 0;
        DWORD processId;
        memcpy(&processId, self->m_pBuffer, sizeof(processId));
        const char* text = reinterpret_cast<const char*>(self->m_pBuffer + sizeof(processId));
        std::string line(text, strnlen(text, kDebugBufferSize - sizeof(processId)));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        EnterCriticalSection(&self->m_lock);
        self->m_lines.push_back({ processId, { GetTickCount(), line } });
        LeaveCriticalSection(&self->m_lock);
    }
}

std::vector<DebugOutput::Line> DebugOutput::LinesOf(DWORD processId) const
{
    std::vector<Line> lines;
    EnterCriticalSection(&m_lock);
    for (const auto& entry : m_lines)
        if (entry.first == processId)
            lines.push_back(entry.second);
    LeaveCriticalSection(&m_lock);
    return lines;
}

bool DebugOutput::Drain(MachineWait wait) const
{
    // The buffer is free again, its event set, only once the viewer has
    // taken the last line out of it. Taken for a look, it is set again at
    // once; a writer that waited for it meanwhile goes on.
    return Listening() && WaitUntil(
                              [&] {
                                  if (WaitForSingleObject(m_hBufferReady, 0) != WAIT_OBJECT_0)
                                      return false;
                                  SetEvent(m_hBufferReady);
                                  return true;
                              },
                              wait);
}

std::string DebugOutput::TextOf(DWORD processId) const
{
    std::string text;
    for (const Line& line : LinesOf(processId))
        text += line.text + "\n";
    return text;
}

bool DebugOutput::FindLine(DWORD processId, const std::string& fragment, Line* found) const
{
    for (const Line& line : LinesOf(processId))
        if (line.text.find(fragment) != std::string::npos)
        {
            *found = line;
            return true;
        }
    return false;
}

namespace
{
// Whether the line holds the fragment's pieces between its '*'s, in order.
bool Holds(const std::string& line, const std::string& fragment)
{
    size_t at = 0, begin = 0;
    for (;;)
    {
        size_t end = fragment.find('*', begin);
        std::string piece = fragment.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        at = line.find(piece, at);
        if (at == std::string::npos)
            return false;
        at += piece.size();
        if (end == std::string::npos)
            return true;
        begin = end + 1;
    }
}
} // namespace

std::string Quoted(const std::string& text)
{
    std::string quoted(text.size() * 4 + 3, '\0');
    QuoteForTrace(text.data(), text.size(), &quoted[0], quoted.size());
    quoted.resize(strlen(quoted.c_str()));
    return quoted;
}

void ExpectRun(const DebugOutput& output, const Process& process, const char* program, int exitCode,
               const std::vector<std::string>& fragments)
{
    EXPECT_EQ(static_cast<DWORD>(exitCode), process.ExitCode()) << "exit code";
    EXPECT_TRUE(output.Drain(MachineWait(5000))) << "the debug output's last line was not read";
    const DWORD processId = process.Id();
    std::vector<DebugOutput::Line> lines = output.LinesOf(processId);
    const std::string prefix = std::string(program) + ": ";
    size_t next = 0;
    for (const std::string& fragment : fragments)
    {
        while (next < lines.size() && !Holds(lines[next].text, fragment))
            ++next;
        if (next == lines.size())
        {
            ADD_FAILURE() << "no line with [" << fragment << "] in its place; the lines:\n"
                          << output.TextOf(processId);
            return;
        }
        ++next;
    }
    for (const DebugOutput::Line& line : lines)
        EXPECT_EQ(prefix, line.text.substr(0, prefix.size())) << line.text;
}
