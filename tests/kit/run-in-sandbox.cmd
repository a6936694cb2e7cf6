@echo off
rem Runs the tests in Windows Sandbox (tovra-tests.wsb), at logon. The
rem host's folder that the sandbox maps, C:\tovra-windows-tests, holds the
rem zip; nobody in here can vouch for it. So the zip is copied first into
rem a folder that only administrators can make, and whose rights let only
rem Administrators, SYSTEM and TrustedInstaller change it from its making
rem (in C:\Program Files; mkdir stops if it is there), checked there
rem against the SHA-256 published where the kit was made, which the .wsb
rem gives (never one read from a file beside the zip), unpacked there only
rem if it matches, and run from there. The results are written inside the
rem sandbox and copied to RESULTS_DIR at the end.
rem
rem   run-in-sandbox.cmd RESULTS_DIR SHA256
setlocal
if "%~2"=="" (
    echo usage: run-in-sandbox.cmd RESULTS_DIR SHA256
    exit /b 2
)
set HOST=C:\tovra-windows-tests
set KIT=C:\Program Files\tovra-kit
set RESULTS=C:\tovra-kit-results
mkdir "%KIT%" || exit /b 2
copy "%HOST%\tovra-windows-tests.zip" "%KIT%\" >nul || exit /b 2
powershell -NoProfile -Command "$ErrorActionPreference = 'Stop'; $zip = '%KIT%\tovra-windows-tests.zip'; $published = '%~2'; if ($published -notmatch '\A[0-9A-F]{64}\z') { Remove-Item -LiteralPath $zip; 'not a SHA-256 (64 hexadecimal digits, nothing else): the zip is removed'; exit 1 }; if ((Get-FileHash -Algorithm SHA256 -LiteralPath $zip).Hash -ne $published) { Remove-Item -LiteralPath $zip; 'not the kit that was made: the zip is removed'; exit 1 }; 'the kit that was made'" || exit /b 2
tar -xf "%KIT%\tovra-windows-tests.zip" -C "%KIT%" || exit /b 2
icacls "%KIT%" /setowner *S-1-5-32-544 /t /q >nul || exit /b 2
call "%KIT%\kit\run-tests.cmd" "%RESULTS%"
set STATUS=%ERRORLEVEL%
xcopy "%RESULTS%" "%~1" /e /i /q /h /y >nul
exit /b %STATUS%
