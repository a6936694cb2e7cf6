// A test program's results as GoogleTest writes them (--gtest_output=xml),
// and the results that the runner writes itself for a program that left
// none it could read.
#pragma once

#include <string>
#include <vector>

struct TestOutcome
{
    enum Kind
    {
        Passed,
        Failed,
        Skipped,
    };
    Kind kind;
    std::string name;     // Suite.Test
    std::string reason;   // a skip's, on one line, without GoogleTest's file:line
};

// The tests that ran, in the file's order (disabled ones did not); false
// if the text is not a whole document of GoogleTest's shape, as when its
// program died while writing it.
bool ReadResults(const std::string& xml, std::vector<TestOutcome>* outcomes);

// A document of one test case, failed or skipped, with message as its
// reason and detail (a log's last lines, say) as its text.
std::string RunnersResults(const std::string& suite, const std::string& test, TestOutcome::Kind kind,
                           const std::string& message, const std::string& detail, double seconds);
