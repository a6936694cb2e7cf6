// The command-line tail of any line. Behind a program name, quoted or not,
// and a blank, any text comes back as it was, less the blanks it opens
// with; and the tail of any line is a suffix of it that opens with no
// blank.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cmdtail.h"

namespace
{
bool IsBlank(char ch)
{
    return ch != '\0' && static_cast<unsigned char>(ch) <= ' ';
}

void Expect(bool condition, const std::string& line, const char* what)
{
    if (condition)
        return;
    fprintf(stderr, "command line [%s]: %s\n", line.c_str(), what);
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A command line ends at its first NUL.
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string text(bytes, strnlen(bytes, size));
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    std::string expected = text.substr(first);

    for (const char* name : { "\"C:\\Program Files\\Tovra\\tovra_agent.exe\" ", "tovra_agent.exe\t" })
    {
        std::string line = name + text;
        Expect(expected == CommandLineTail(line.c_str()), line, "the text behind the name is not the tail");
    }

    const char* tail = CommandLineTail(text.c_str());
    Expect(tail >= text.c_str() && tail <= text.c_str() + text.size(), text, "the tail lies outside the line");
    Expect(!IsBlank(*tail), text, "the tail opens with a blank");
    return 0;
}
