// Owning wrappers in the manner of the thin template libraries, each over
// the one call that lets go of what it holds: the one way the programs,
// the tests and the kit's runner keep something that is theirs to free.
// Stands on the platform alone.
#pragma once

#include <windows.h>


// A kernel handle, closed when the object goes. Holds nullptr where there
// is none: a call's INVALID_HANDLE_VALUE is taken as none.
class CHandle
{
public:
    CHandle() = default;
    explicit CHandle(HANDLE h) { Attach(h); }
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    CHandle(CHandle&& other) noexcept : m_h(other.Detach()) {}
    CHandle& operator=(CHandle&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    operator HANDLE() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

    // Where a call that hands back a handle through a pointer writes it;
    // what was held before is closed.
    HANDLE* Receive()
    {
        Close();
        return &m_h;
    }
    void Attach(HANDLE h)
    {
        Close();
        m_h = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    HANDLE Detach()
    {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close()
    {
        if (m_h != nullptr)
            ::CloseHandle(m_h);
        m_h = nullptr;
    }

private:
    HANDLE m_h = nullptr;
};

// An open registry key, closed with RegCloseKey when the object goes.
class CRegKey
{
public:
    CRegKey() = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    operator HKEY() const { return m_hKey; }
    explicit operator bool() const { return m_hKey != nullptr; }

    // Where RegOpenKeyEx or RegCreateKeyEx writes the key; what was held
    // before is closed.
    HKEY* Receive()
    {
        Close();
        return &m_hKey;
    }
    void Close()
    {
        if (m_hKey != nullptr)
            ::RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }

private:
    HKEY m_hKey = nullptr;
};

// Memory that a call allocated with LocalAlloc (a token's groups, a SID as
// text), freed with LocalFree when the object goes.
template <typename T>
class CLocalMemory
{
public:
    CLocalMemory() = default;
    explicit CLocalMemory(T* p) : m_p(p) {}
    ~CLocalMemory() { Free(); }
    CLocalMemory(const CLocalMemory&) = delete;
    CLocalMemory& operator=(const CLocalMemory&) = delete;

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Where a call that allocates writes its pointer; what was held is freed.
    T** Receive()
    {
        Free();
        return &m_p;
    }
    void Attach(T* p)
    {
        Free();
        m_p = p;
    }
    void Free()
    {
        if (m_p != nullptr)
            ::LocalFree(m_p);
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};
