#include "machine.h"

#include <initializer_list>

#include "afxhandle.h"
#include "afxsysfn.h"
#include "platform.h"
#include "text.h"

namespace
{

std::string RegistryText(HKEY root, const wchar_t* path, const wchar_t* name)
{
    wchar_t value[256] = L"";
    DWORD cb = sizeof(value);
    if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, value, &cb) != ERROR_SUCCESS)
        return std::string();
    return Utf8(value);
}

std::string WindowsVersion()
{
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    auto rtlGetVersion = AfxSystemFunction<LONG(WINAPI*)(RTL_OSVERSIONINFOW*)>("ntdll.dll", "RtlGetVersion");
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0)
        return "unknown";
    const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string text = Format("%lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
    DWORD update = 0, cb = sizeof(update);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, L"UBR", RRF_RT_REG_DWORD, nullptr,
                     &update, &cb) == ERROR_SUCCESS)
        text += Format(".%lu", update);
    std::string product = RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersion, L"ProductName");
    std::string release = RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersion, L"DisplayVersion");
    if (!product.empty())
        text += " (" + product + (release.empty() ? "" : ", " + release) + ")";
    return text;
}

// The machine that the program file held is built for, from its header
// (platform.h); 0 if it is no program file.
WORD MachineOf(HANDLE file)
{
    std::string bytes;
    DWORD error = ERROR_SUCCESS;
    LARGE_INTEGER start = {};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && ReadAll(file, &bytes, &error)
               ? ProgramFile(bytes).Machine()
               : IMAGE_FILE_MACHINE_UNKNOWN;
}

std::string MachineName(WORD machine)
{
    switch (machine)
    {
    case IMAGE_FILE_MACHINE_I386: return "32-bit (x86)";
    case IMAGE_FILE_MACHINE_AMD64: return "64-bit (x64)";
    case 0xAA64: return "ARM64";
    default: return Format("machine 0x%04X", machine);
    }
}

// Why a program for another machine is skipped.
std::string CannotStart(WORD machine, const Facts& facts, const std::string& why)
{
    return "a " + MachineName(machine) + " program, which this " + facts.machine +
           (facts.wine.empty() ? " Windows" : " Wine") + " cannot start (" + why + ")";
}

} // namespace

Facts FindFacts()
{
    Facts facts;
    facts.elevated = RunsElevated();
    facts.windows = WindowsVersion();
    facts.wine = WineVersion();
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture)
    {
    case PROCESSOR_ARCHITECTURE_AMD64: facts.machine = "x64"; facts.machineType = IMAGE_FILE_MACHINE_AMD64; break;
    case PROCESSOR_ARCHITECTURE_INTEL: facts.machine = "x86"; facts.machineType = IMAGE_FILE_MACHINE_I386; break;
    case 12: facts.machine = "ARM64"; facts.machineType = 0xAA64; break;   // PROCESSOR_ARCHITECTURE_ARM64
    default: facts.machine = Format("architecture %u", system.wProcessorArchitecture);
    }
    if (facts.machineType != IMAGE_FILE_MACHINE_I386)
        facts.no32BitSystem = Missing32BitSystem();
    facts.codePage = GetACP();
    HDC screen = GetDC(nullptr);
    facts.dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // A viewer makes the buffer that OutputDebugString writes into: of the
    // session, or the global one that a viewer of every session makes.
    for (const char* name : { "DBWIN_BUFFER", "Global\\DBWIN_BUFFER" })
    {
        if (!CHandle(OpenFileMappingA(FILE_MAP_READ, FALSE, name)))
            continue;
        if (facts.viewer.empty())
            facts.viewer = name;
    }
    return facts;
}

// A 32-bit program where the system has no 32-bit half: looked at before
// the start, since a 64-bit Wine without one starts it, and the program
// then ends with 0 before its first line.
bool No32BitSystemFor(HANDLE program, const Facts& facts, std::string* reason)
{
    WORD machine = MachineOf(program);
    if (machine != IMAGE_FILE_MACHINE_I386 || machine == facts.machineType || facts.no32BitSystem.empty())
        return false;
    *reason = CannotStart(machine, facts, facts.no32BitSystem);
    return true;
}

// Whether a program that could not be started was one that this Windows
// cannot run at all: built for another machine, one that Windows refused
// as such. A 64-bit Windows without its 32-bit part refuses a 32-bit
// program with ERROR_BAD_EXE_FORMAT or ERROR_EXE_MACHINE_TYPE_MISMATCH;
// 64-bit Wine without its 32-bit loader with ERROR_INTERNAL_ERROR.
bool StartRefusedForMachine(HANDLE program, DWORD error, const Facts& facts, std::string* reason)
{
    WORD machine = MachineOf(program);
    if (machine == IMAGE_FILE_MACHINE_UNKNOWN || machine == facts.machineType ||
        (error != ERROR_BAD_EXE_FORMAT && error != ERROR_EXE_MACHINE_TYPE_MISMATCH && error != ERROR_INTERNAL_ERROR))
        return false;
    *reason = CannotStart(machine, facts, SystemError(error));
    return true;
}

