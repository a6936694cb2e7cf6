// Helpers for tests that start our programs and act on them as a person
// or a peer program would, one header a concern. Every wait is bounded.
#pragma once

#include "platform.h"      // what a test runs on: Wine or Windows, elevated, which code page
#include "process.h"       // the programs' places, processes, waits for the machine
#include "places.h"        // files, folders and links of the tests' own
#include "registry.h"      // registry keys of the tests' own
#include "desktop.h"       // windows, keys, clicks and pixels
#include "debugoutput.h"   // the programs' debug lines, and a run held against them
#include "todowine.h"      // todo_wine: a line where Wine differs from Windows
