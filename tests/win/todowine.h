// Where Wine differs from Windows, as Wine's own conformance tests mark it:
// the line states what Windows does, and todo_wine before it says that
// Wine does otherwise there.
//
//     todo_wine EXPECT_STREQ("OPENED", NameOf(result)) << "a name with a dot";
//
// On Windows the line is an ordinary assertion. Under Wine its failures
// are expected: each is printed as a note ("todo_wine: ... differs from
// Windows here, as expected") and recorded on the test's result (a
// property "todo_wine FILE:LINE", how many), and the test does not fail
// for them. A marked line that passes under Wine fails the test: Wine
// gives Windows' result there now, and the marker is to go. Only
// non-fatal assertions (EXPECT_*) may stand under the marker: an ASSERT_*
// there would end the test under Wine unseen, and fails it instead.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "platform.h"

class TodoWine
{
public:
    TodoWine(const char* file, int line) : m_file(file), m_line(line)
    {
        if (RunningUnderWine())
            m_reporter.reset(new testing::ScopedFakeTestPartResultReporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &m_results));
    }
    ~TodoWine()
    {
        if (!m_reporter)
            return;
        m_reporter.reset();   // GoogleTest's own reporter again, for what follows
        if (m_results.size() == 0)
        {
            ADD_FAILURE_AT(m_file, m_line) << "todo_wine: Wine " << WineVersion()
                                           << " gives Windows' result here now: take the marker away";
            return;
        }
        for (int i = 0; i < m_results.size(); ++i)
        {
            const testing::TestPartResult& result = m_results.GetTestPartResult(i);
            if (result.fatally_failed())
            {
                ADD_FAILURE_AT(m_file, m_line) << "todo_wine: an ASSERT_ under the marker ended the test under Wine; "
                                                  "mark EXPECT_ lines only:\n"
                                               << result.message();
                continue;
            }
            printf("%s:%d: todo_wine: Wine %s differs from Windows here, as expected:\n%s\n", m_file, m_line,
                   WineVersion().c_str(), result.message());
        }
        testing::Test::RecordProperty("todo_wine " + Where(), m_results.size());
    }
    TodoWine(const TodoWine&) = delete;
    TodoWine& operator=(const TodoWine&) = delete;

    // True the first time: the marked line runs once.
    bool Once() { return m_once ? !(m_once = false) : false; }

private:
    std::string Where() const
    {
        const std::string file = m_file;
        return file.substr(file.find_last_of("/\\") + 1) + ":" + std::to_string(m_line);
    }

    const char* m_file;
    int m_line;
    bool m_once = true;
    testing::TestPartResultArray m_results;
    std::unique_ptr<testing::ScopedFakeTestPartResultReporter> m_reporter;   // under Wine only
};

#define todo_wine for (TodoWine todoWine_(__FILE__, __LINE__); todoWine_.Once();)
