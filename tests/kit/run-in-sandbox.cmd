@echo off
rem Runs the tests in Windows Sandbox (tovra-tests.wsb), at logon. The
rem host's folder that the sandbox maps, C:\tovra-windows-tests, holds the
rem zip and its SHA-256; nobody in here can vouch for it. So the zip is
rem copied first into a folder that only administrators and SYSTEM can
rem change, checked there against the SHA-256 beside it, unpacked there
rem only if it matches, and run from there. The results are written
rem inside the sandbox and copied to RESULTS_DIR at the end.
rem
rem   run-in-sandbox.cmd RESULTS_DIR
setlocal
if "%~1"=="" (
    echo usage: run-in-sandbox.cmd RESULTS_DIR
    exit /b 2
)
set HOST=C:\tovra-windows-tests
set KIT=C:\tovra-kit
set RESULTS=C:\tovra-kit-results
mkdir "%KIT%" || exit /b 2
icacls "%KIT%" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F >nul || exit /b 2
copy "%HOST%\tovra-windows-tests.zip*" "%KIT%\" >nul || exit /b 2
powershell -NoProfile -Command "$zip = '%KIT%\tovra-windows-tests.zip'; if ((Get-FileHash -Algorithm SHA256 $zip).Hash -ne (Get-Content ($zip + '.sha256')).Split(' ')[0]) { Remove-Item $zip; 'not the kit that was made: removed'; exit 1 }; 'the kit that was made'" || exit /b 2
tar -xf "%KIT%\tovra-windows-tests.zip" -C "%KIT%" || exit /b 2
icacls "%KIT%" /setowner *S-1-5-32-544 /t /q >nul || exit /b 2
call "%KIT%\kit\run-tests.cmd" "%RESULTS%"
set STATUS=%ERRORLEVEL%
xcopy "%RESULTS%" "%~1" /e /i /q /h /y >nul
exit /b %STATUS%
