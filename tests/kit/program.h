// One test program of the kit, run: started in a job of its own, ended
// with whatever it left running, and read for what it says.
#pragma once

#include <string>
#include <vector>

#include "kit.h"
#include "machine.h"
#include "walls.h"

// What a program's run adds to the summary.
struct ProgramReport
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    double seconds = 0;
    std::vector<std::string> lines;   // under the program's own line in the summary

    void Fail(const std::string& what)
    {
        ++failed;
        lines.push_back("  failed: " + what);
    }
};

// Runs the program of the held kit with its results (a log and a
// GoogleTest XML file) in the results folder, up to its time limit; a
// program that this machine cannot run is skipped, saying why. The program
// is opened below the kit's handle and held while it runs, and started by
// the path that the system resolved for it: the kit that was checked is
// the kit that runs, whatever its path leads to by then.
ProgramReport RunProgram(const KitProgram& program, const CHeldPath& kit, const ResultsFolder& results,
                         const Facts& facts);
