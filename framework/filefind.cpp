// CFileFind: files matching a name, one search at a time.
#include "afxwin.h"

BOOL CFileFind::FindFile(LPCSTR pstrName, DWORD)
{
    Close();
    m_hFind = ::FindFirstFileA(pstrName, &m_found);
    return m_hFind != INVALID_HANDLE_VALUE;
}

void CFileFind::Close()
{
    if (m_hFind != INVALID_HANDLE_VALUE)
        ::FindClose(m_hFind);
    m_hFind = INVALID_HANDLE_VALUE;
}
