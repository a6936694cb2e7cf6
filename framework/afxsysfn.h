// A function of a system DLL that some Windows lack, looked up by name at
// run time with the type of its declaration: nullptr where this Windows
// has none. The one way the programs, the tests and the kit's runner look
// one up; it stands on the platform alone.
#pragma once

#include <windows.h>

#include <string.h>

// GetProcAddress hands every function back as FARPROC; its address is
// copied into a pointer of the declared type, as no cast between function
// types is one that both compilers take as sound.
template <typename Function>
Function AfxSystemFunction(HMODULE hModule, LPCSTR lpszName)
{
    static_assert(sizeof(Function) == sizeof(FARPROC), "a function pointer is a FARPROC's size");
    FARPROC pfn = hModule ? ::GetProcAddress(hModule, lpszName) : nullptr;
    Function pfnTyped;
    memcpy(&pfnTyped, &pfn, sizeof(pfnTyped));
    return pfnTyped;
}

// The same from a DLL already loaded into the process (kernel32, ntdll, ...).
template <typename Function>
Function AfxSystemFunction(LPCSTR lpszModule, LPCSTR lpszName)
{
    return AfxSystemFunction<Function>(::GetModuleHandleA(lpszModule), lpszName);
}
