// The programs' debug output as a viewer reads it, and how a run that has
// ended is held against the lines it should have written.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "process.h"

// A debug-output viewer, listening as any viewer does without being a
// debugger: through the shared buffer DBWIN_BUFFER and the events
// DBWIN_BUFFER_READY and DBWIN_DATA_READY, which OutputDebugString looks
// for (Wine's as Windows'). One listens in a session at a time; a program
// that writes while none does goes on without waiting.
class DebugOutput
{
public:
    struct Line
    {
        DWORD tick;         // GetTickCount() when it arrived
        std::string text;   // without its line end
    };

    DebugOutput();
    ~DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

    // False if another viewer listens already, or the objects could not be made.
    bool Listening() const { return m_hThread != nullptr; }

    // The lines of one process so far, in order.
    std::vector<Line> LinesOf(DWORD processId) const;
    // The same, one text a line, for a failure message.
    std::string TextOf(DWORD processId) const;
    // Returns once every line written so far has been read (a writer goes
    // on as soon as its line is in the buffer; the viewer reads it a
    // moment later); false if that took longer than the wait.
    bool Drain(MachineWait wait) const;
    // The first line of the process so far that contains the fragment;
    // false if there is none.
    bool FindLine(DWORD processId, const std::string& fragment, Line* found) const;

private:
    static DWORD WINAPI Run(LPVOID pThis);

    CHandle m_hBufferReady;
    CHandle m_hDataReady;
    CHandle m_hMapping;
    const BYTE* m_pBuffer = nullptr;
    CHandle m_hStop;
    CHandle m_hThread;
    mutable CRITICAL_SECTION m_lock;
    std::vector<std::pair<DWORD, Line>> m_lines;   // by process id
};

// Text from outside as the programs quote it in their debug output.
std::string Quoted(const std::string& text);

// How a run that has ended went: its exit code, and its debug output,
// which holds the fragments, one a line, each in a line of its own after
// the line of the one before ('*' in a fragment stands for anything);
// every line begins with "<program>: ". Reports through GoogleTest.
void ExpectRun(const DebugOutput& output, const Process& process, const char* program, int exitCode,
               const std::vector<std::string>& fragments);
