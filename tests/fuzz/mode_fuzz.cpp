// The mode of any command line, from its tail: check mode for the tail
// "-check" alone, upgrade mode for "upgrade" alone, start-up mode for
// anything else.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agentlogic.h"
#include "cmdtail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string line(bytes, strnlen(bytes, size));
    std::string tail = CommandLineTail(line.c_str());

    AgentMode expected = tail == "-check" ? AgentMode::Check
                       : tail == "upgrade" ? AgentMode::Upgrade
                                           : AgentMode::StartUp;
    if (ModeOfTail(tail.c_str()) != expected)
    {
        fprintf(stderr, "command line [%s], tail [%s]: not the mode its tail names\n", line.c_str(), tail.c_str());
        abort();
    }
    return 0;
}
