// One test program of the kit, run: started in a job of its own, ended
// with whatever it left running, and read for what it says.
#pragma once

#include <string>
#include <vector>

#include "environment.h"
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

// Where a program runs and what it is given, all of the runner's making.
struct RunPlaces
{
    const CHeldPath& kit;                 // the kit's folder, held
    const ResultsFolder& results;
    const CHeldPath& work;                // the run's work folder, in the results folder
    const TestEnvironment& environment;
    const CTrustedAccounts& trusted;
};

// Runs the program of the held kit with its results (a log and a
// GoogleTest XML file) in the results folder, up to its time limit; a
// program that this machine cannot run is skipped, saying why. The program
// is opened below the kit's handle and held while it runs, and started by
// the path that the system resolved for it: the kit that was checked is
// the kit that runs, whatever its path leads to by then. It is given the
// runner's environment, with a temporary folder of its own made in the
// work folder for administrators alone, named by its number in tests.txt
// (short, since what the tests make there, an install directory of at
// most 100 bytes among it, goes below it), which goes when it ends; what
// of it stays fails the program.
ProgramReport RunProgram(const KitProgram& program, int number, const RunPlaces& places, const Facts& facts);
