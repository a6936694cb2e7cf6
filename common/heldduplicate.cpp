// A second handle to what a CHeldPath holds (DuplicateHandle), and a walk
// that starts from one. Apart from heldpath.cpp, so that a program that
// never duplicates a handle does not import the call.
#include "heldpath.h"

CHeldPath::Result CHeldPath::DuplicateFrom(const CHeldPath& other)
{
    if (!BeginOpen())
        return FAILED;
    ::lstrcpynW(m_pPaths->szPath, other.Path(), MAX_PATH);
    ::lstrcpynW(m_pPaths->szFinal, other.FinalPath(), FINAL_PATH_CHARS);
    m_dwAttributes = other.m_dwAttributes;
    m_dwReparseTag = other.m_dwReparseTag;
    if (!::DuplicateHandle(::GetCurrentProcess(), other.m_hFile, ::GetCurrentProcess(), &m_hFile, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
    {
        m_hFile = INVALID_HANDLE_VALUE;
        m_dwError = ::GetLastError();
        return FAILED;
    }
    return OPENED;
}

CHeldPath::Result CHeldWalk::Open(const CHeldPath& top, LPCWSTR pszBelow, DWORD dwLastAccess)
{
    for (CHeldPath& level : m_levels)
        level.Close();
    m_depth = m_last = 0;
    CHeldPath::Result result = m_levels[0].DuplicateFrom(top);
    return result == CHeldPath::OPENED ? OpenBelowTop(pszBelow, dwLastAccess) : result;
}
