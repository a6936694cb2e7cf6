#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "afxhandle.h"

std::wstring Wide(const std::string& utf8)
{
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted and embedded zeros survive. Empty input or a failed conversion gives an empty
    // string.
    int cch = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8.size(), nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 0, L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8.size(), &wide[0], cch);
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    int cb = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide.size(), nullptr, 0, nullptr,
                                 nullptr);
    std::string utf8(cb > 0 ? cb : 0, '\0');
    if (cb > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide.size(), &utf8[0], cb, nullptr, nullptr);
    return utf8;
}

// Bytes that already form valid UTF-8, plain ASCII included, pass through unchanged; anything else
// is read in the system's ANSI code page and re-encoded.
std::string OutputAsUtf8(const std::string& bytes)
{
    // MB_ERR_INVALID_CHARS makes the call return 0 on malformed input instead of substituting
    // characters, so it serves as a validity test. Empty text is caught first because the API also
    // returns 0 for zero length.
    if (bytes.empty() ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), bytes.size(), nullptr, 0) > 0)
        return bytes;
    int cch = MultiByteToWideChar(CP_ACP, 0, bytes.data(), bytes.size(), nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 0, L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), bytes.size(), &wide[0], cch);
    return Utf8(wide);
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int cch = _vscprintf(format, args);
    va_end(args);
    if (cch <= 0)
        return std::string();
    std::string text(cch, '\0');
    // The measuring pass used up the argument list, so it has to be started again. The extra byte
    // in the size lets the terminator land on the string's own, past the counted characters.
    va_start(args, format);
    vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    return text;
}

std::string SystemError(DWORD error)
{
    CLocalMemory<wchar_t> message;
    DWORD cch = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<wchar_t*>(message.Receive()), 0, nullptr);
    std::string text = Format("error %lu", error);
    if (cch > 0 && message)
    {
        std::string said = Trim(Utf8(std::wstring(message.Get(), cch)));
        if (!said.empty())
            text += ": " + said;
    }
    return text;
}

std::string Hex(const void* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        // High nibble first: 0x3F becomes "3f".
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

// Accepts lowercase digits only, matching what Hex writes. An odd length fails before *bytes is
// touched; a bad digit fails with the bytes decoded so far left in it.
bool FromHex(const std::string& hex, std::string* bytes)
{
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(high * 16 + low);
    }
    return true;
}

// Accepts both \n and \r\n endings. Blank lines are kept, but a final line break adds no empty
// line: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size())
    {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

std::string Trim(const std::string& text)
{
    const char* kBlanks = " \t\r\n";
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    // For "  ab " first is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 characters are kept.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    for (;;)
    {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return words;
        size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return words;
        at = end;
    }
}

bool StartsWith(const std::string& text, const std::string& start)
{
    // compare clamps the count to the text's length, so a text shorter than start is simply
    // unequal.
    return text.compare(0, start.size(), start) == 0;
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Uses the same comparison as SameName, so names differing only in case are neither less nor
// greater, and an ordered container treats them as one key.
bool NameLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

namespace
{
bool SameCharacter(wchar_t a, wchar_t b)
{
    return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

bool Matches(const wchar_t* pattern, const wchar_t* name)
{
    for (; *pattern != L'\0'; ++pattern, ++name)
    {
        if (*pattern == L'*')
        {
            // Tries the rest of the pattern against every tail of the name, including the empty
            // one, so a star may stand for nothing. "*.txt" on "a.txt" fails at "a.txt" and
            // succeeds at ".txt".
            for (const wchar_t* rest = name;; ++rest)
            {
                if (Matches(pattern + 1, rest))
                    return true;
                if (*rest == L'\0')
                    return false;
            }
        }
        if (*name == L'\0' || (*pattern != L'?' && !SameCharacter(*pattern, *name)))
            return false;
    }
    return *name == L'\0';
}
} // namespace

bool MatchesPattern(const std::wstring& pattern, const std::wstring& name)
{
    return Matches(pattern.c_str(), name.c_str());
}

std::wstring Readable(const std::wstring& path)
{
    // The longer prefix must be tested first, since the shorter one matches it too.
    // "\\?\UNC\srv\x" becomes "\\srv\x", and "\\?\c:\x" becomes "c:\x".
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && folder.back() == L'\\')
        return folder + name;
    return folder + L"\\" + name;
}

std::wstring FolderOf(const std::wstring& path)
{
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos)
        return std::wstring();
    // The root keeps its backslash: "c:\" is a folder, "c:" a drive's current one.
    if (cut == 2 && path[1] == L':')
        return path.substr(0, 3);
    return path.substr(0, cut);
}

std::wstring NameOf(const std::wstring& path)
{
    size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool ReadAll(HANDLE file, std::string* content, DWORD* error)
{
    content->clear();
    char buffer[16384];
    DWORD read = 0;
    BOOL ok;
    // A successful read of zero bytes marks the end. If a read fails, what arrived earlier stays
    // in *content.
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) && read > 0)
        content->append(buffer, read);
    *error = ok ? ERROR_SUCCESS : GetLastError();
    return ok != FALSE;
}

bool WriteAll(HANDLE file, const std::string& content)
{
    size_t done = 0;
    while (done < content.size())
    {
        // WriteFile may take less than it was offered, so progress follows written, not chunk.
        // 150000 bytes, fully accepted each time, go out as 65536, 65536 and 18928.
        DWORD chunk = content.size() - done > 65536 ? 65536 : content.size() - done;
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

FileRead ReadWholeFile(const std::wstring& path, std::string* content, DWORD* error)
{
    content->clear();
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        *error = GetLastError();
        return *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND ? FileRead::Missing
                                                                                  : FileRead::Failed;
    }
    bool ok = ReadAll(file, content, error);
    return ok ? FileRead::Read : FileRead::Failed;
}

bool WriteWholeFile(const std::wstring& path, const std::string& content, DWORD* error)
{
    CHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        *error = GetLastError();
        return false;
    }
    bool ok = WriteAll(file, content) && SetEndOfFile(file) && FlushFileBuffers(file);
    *error = ok ? ERROR_SUCCESS : GetLastError();
    return ok;
}

bool AppendToFile(const std::wstring& path, const std::string& content, DWORD* error)
{
    CHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        *error = GetLastError();
        return false;
    }
    bool ok = WriteAll(file, content);
    *error = ok ? ERROR_SUCCESS : GetLastError();
    return ok;
}
