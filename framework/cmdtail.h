// The command-line tail, which the run-time's start-up code hands WinMain:
// the process's command line less the program name and the blanks after
// it, nothing else changed. Platform-free, so that it is tested natively.
#pragma once

// A blank is any byte from 1 to 32. A line that opens with a double quote
// has a program name up to the next double quote (cut with it), or to the
// end if none follows; text right after that quote is already the tail.
// Otherwise the name runs up to the first blank. Returns a pointer into
// the line.
const char* CommandLineTail(const char* pszCommandLine);
