@echo off
rem Runs the Tovra tools' Windows-side tests on this machine and writes the
rem results to RESULTS_DIR: one JUnit XML file and one log a test program,
rem environment.txt and summary.txt, whose last line counts what passed,
rem failed and was skipped. Exit code 0 only if a test passed and none
rem failed. From an elevated prompt, on a machine you can throw away:
rem
rem   run-tests.cmd RESULTS_DIR
setlocal
if "%~1"=="" (
    echo usage: run-tests.cmd RESULTS_DIR
    exit /b 2
)
rem "%~dp0." is this folder without the backslash at its end, which would
rem take the closing quote for a character of the path.
"%~dp0runner.exe" "%~dp0." "%~1"
exit /b %ERRORLEVEL%
