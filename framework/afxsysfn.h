// A function of a system DLL that some Windows lack, looked up by name at
// run time with the type of its declaration: nullptr where this Windows
// has none. The one way the programs, the tests and the kit's runner look
// one up; it stands on the platform alone.
#pragma once

#include <windows.h>

// GetProcAddress hands every function back as FARPROC; void (*)(void) is
// the compiler's generic function type, through which the conversion to
// the declared type is written.
template <typename Function>
Function AfxSystemFunction(HMODULE hModule, LPCSTR lpszName)
{
    FARPROC pfn = hModule ? ::GetProcAddress(hModule, lpszName) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(pfn));
}

// The same from a DLL already loaded into the process (kernel32, ntdll, ...).
template <typename Function>
Function AfxSystemFunction(LPCSTR lpszModule, LPCSTR lpszName)
{
    return AfxSystemFunction<Function>(::GetModuleHandleA(lpszModule), lpszName);
}
