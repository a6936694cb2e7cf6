#include "dlgtemplate.h"

#include <string.h>

namespace
{
class Reader
{
public:
    Reader(const BYTE* p, size_t cb) : m_begin(p), m_p(p), m_end(p + cb) {}

    bool ok() const { return m_ok; }

    template <typename T> T Read()
    {
        T value = {};
        if (m_p + sizeof(T) > m_end)
        {
            m_ok = false;
            return value;
        }
        memcpy(&value, m_p, sizeof(T));
        m_p += sizeof(T);
        return value;
    }

    std::wstring ReadString()
    {
        std::wstring s;
        for (wchar_t ch; m_ok && (ch = static_cast<wchar_t>(Read<WORD>())) != 0;)
            s.push_back(ch);
        return s;
    }

    // A name, an ordinal ("#n") or nothing.
    std::wstring ReadNameOrOrdinal()
    {
        WORD first = Read<WORD>();
        if (first == 0)
            return std::wstring();
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(Read<WORD>());
        m_p -= sizeof(WORD);
        return ReadString();
    }

    void AlignTo(size_t n)
    {
        size_t offset = static_cast<size_t>(m_p - m_begin);
        m_p += (n - offset % n) % n;
    }

    void Skip(size_t cb) { m_p += cb; m_ok = m_ok && m_p <= m_end; }

private:
    const BYTE* m_begin;
    const BYTE* m_p;
    const BYTE* m_end;
    bool m_ok = true;
};
} // namespace

bool LoadDialogTemplate(HMODULE module, UINT id, LANGID language, DialogTemplate* t)
{
    HRSRC hRes = FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(id), language);
    HGLOBAL hData = hRes ? LoadResource(module, hRes) : nullptr;
    const BYTE* p = hData ? static_cast<const BYTE*>(LockResource(hData)) : nullptr;
    if (p == nullptr)
        return false;
    Reader r(p, SizeofResource(module, hRes));

    *t = DialogTemplate();
    WORD version = r.Read<WORD>();
    WORD signature = r.Read<WORD>();
    t->extended = version == 1 && signature == 0xFFFF;
    if (t->extended)
    {
        t->helpId = r.Read<DWORD>();
        t->exStyle = r.Read<DWORD>();
        t->style = r.Read<DWORD>();
    }
    else
    {
        t->style = MAKELONG(version, signature);
        t->exStyle = r.Read<DWORD>();
    }
    WORD count = r.Read<WORD>();
    t->x = r.Read<short>();
    t->y = r.Read<short>();
    t->cx = r.Read<short>();
    t->cy = r.Read<short>();
    t->menu = r.ReadNameOrOrdinal();
    t->className = r.ReadNameOrOrdinal();
    t->caption = r.ReadString();
    if (t->style & DS_SETFONT)
    {
        t->pointSize = r.Read<WORD>();
        if (t->extended)
        {
            t->weight = r.Read<WORD>();
            t->italic = r.Read<BYTE>();
            t->charset = r.Read<BYTE>();
        }
        t->face = r.ReadString();
    }

    for (WORD i = 0; i < count && r.ok(); ++i)
    {
        DialogControl c = {};
        r.AlignTo(sizeof(DWORD));
        if (t->extended)
        {
            c.helpId = r.Read<DWORD>();
            c.exStyle = r.Read<DWORD>();
            c.style = r.Read<DWORD>();
        }
        else
        {
            c.style = r.Read<DWORD>();
            c.exStyle = r.Read<DWORD>();
        }
        c.x = r.Read<short>();
        c.y = r.Read<short>();
        c.cx = r.Read<short>();
        c.cy = r.Read<short>();
        c.id = t->extended ? r.Read<DWORD>() : r.Read<WORD>();
        c.className = r.ReadNameOrOrdinal();
        c.text = r.ReadNameOrOrdinal();
        c.extraBytes = r.Read<WORD>();
        r.Skip(c.extraBytes);
        t->controls.push_back(c);
    }
    return r.ok();
}

const wchar_t kUnregisteredClass[] = L"TovraNoSuchWindowClass";

namespace
{
class Writer
{
public:
    template <typename T> void Write(T value)
    {
        const BYTE* p = reinterpret_cast<const BYTE*>(&value);
        m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
    }
    void WriteString(const wchar_t* text)
    {
        do
            Write<WORD>(static_cast<WORD>(*text));
        while (*text++ != L'\0');
    }
    void AlignTo(size_t n)
    {
        while (m_bytes.size() % n != 0)
            m_bytes.push_back(0);
    }
    std::vector<BYTE>& Bytes() { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

// DLGTEMPLATEEX and one DLGITEMTEMPLATEEX, neither with a font, a menu or
// extra data: the smallest template that names a control's class.
std::vector<BYTE> TemplateWithUnregisteredControl()
{
    Writer w;
    w.Write<WORD>(1);        // dlgVer
    w.Write<WORD>(0xFFFF);   // signature
    w.Write<DWORD>(0);       // helpID
    w.Write<DWORD>(0);       // exStyle
    w.Write<DWORD>(WS_POPUP | WS_VISIBLE | DS_MODALFRAME);
    w.Write<WORD>(1);        // cDlgItems
    for (short value : { 0, 0, 100, 50 })   // x, y, cx, cy
        w.Write<short>(value);
    w.Write<WORD>(0);        // no menu
    w.Write<WORD>(0);        // the predefined dialog class
    w.WriteString(L"");      // no title
    w.AlignTo(sizeof(DWORD));
    w.Write<DWORD>(0);       // helpID
    w.Write<DWORD>(0);       // exStyle
    w.Write<DWORD>(WS_CHILD | WS_VISIBLE);
    for (short value : { 5, 5, 50, 10 })
        w.Write<short>(value);
    w.Write<DWORD>(1000);    // id
    w.WriteString(kUnregisteredClass);
    w.WriteString(L"");      // no text
    w.Write<WORD>(0);        // no extra data
    return w.Bytes();
}
} // namespace

bool MakeDialogUncreatable(const std::string& path, UINT id, LANGID language, std::string* why)
{
    std::vector<BYTE> bytes = TemplateWithUnregisteredControl();
    HANDLE hUpdate = BeginUpdateResourceA(path.c_str(), FALSE);
    if (hUpdate == nullptr)
    {
        *why = path + ": BeginUpdateResource: error " + std::to_string(GetLastError());
        return false;
    }
    if (!UpdateResourceA(hUpdate, RT_DIALOG, MAKEINTRESOURCEA(id), language, bytes.data(),
                         static_cast<DWORD>(bytes.size())))
    {
        *why = path + ": UpdateResource: error " + std::to_string(GetLastError());
        EndUpdateResourceA(hUpdate, TRUE);
        return false;
    }
    if (!EndUpdateResourceA(hUpdate, FALSE))
    {
        *why = path + ": EndUpdateResource: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}
