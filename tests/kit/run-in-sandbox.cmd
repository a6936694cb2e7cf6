@echo off
rem Runs the tests in Windows Sandbox (tovra-tests.wsb), at logon. The kit
rem as the sandbox maps it is a folder of the host's, whose rights nobody
rem in here can vouch for: it is copied first into a folder that only
rem administrators and SYSTEM can change, and run from there. The results
rem are written inside the sandbox and copied to RESULTS_DIR at the end.
rem
rem   run-in-sandbox.cmd RESULTS_DIR
setlocal
if "%~1"=="" (
    echo usage: run-in-sandbox.cmd RESULTS_DIR
    exit /b 2
)
set KIT=C:\tovra-kit
set RESULTS=C:\tovra-kit-results
mkdir "%KIT%" || exit /b 2
icacls "%KIT%" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F >nul || exit /b 2
xcopy "%~dp0." "%KIT%" /e /i /q /h >nul || exit /b 2
icacls "%KIT%" /setowner *S-1-5-32-544 /t /q >nul || exit /b 2
call "%KIT%\run-tests.cmd" "%RESULTS%"
set STATUS=%ERRORLEVEL%
xcopy "%RESULTS%" "%~1" /e /i /q /h /y >nul
exit /b %STATUS%
