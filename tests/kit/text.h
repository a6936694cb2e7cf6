// Text and files as the runner handles them: paths and names in UTF-16 for
// the system's wide calls, everything it writes in UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// A program's output as UTF-8: kept if it is UTF-8 already, else read in
// the ANSI code page, which a program's printf writes in.
std::string OutputAsUtf8(const std::string& bytes);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "error 5: Access is denied."
std::string SystemError(DWORD error);

std::string Hex(const void* data, size_t size);
bool FromHex(const std::string& hex, std::string* bytes);

std::vector<std::string> Lines(const std::string& text);   // without their line ends
std::string Trim(const std::string& text);
std::vector<std::string> Words(const std::string& text);   // split at blanks
bool StartsWith(const std::string& text, const std::string& start);

// Ordinal comparisons that ignore case, as the file system and the
// registry compare names.
bool SameName(const std::wstring& a, const std::wstring& b);
struct NameLess
{
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};
// Whether name matches pattern, where '*' stands for any run of
// characters and '?' for one, ignoring case.
bool MatchesPattern(const std::wstring& pattern, const std::wstring& name);

// A path for people to read: without the "\\?\" that the system's final
// paths begin with.
std::wstring Readable(const std::wstring& path);
std::wstring Join(const std::wstring& folder, const std::wstring& name);
std::wstring FolderOf(const std::wstring& path);
std::wstring NameOf(const std::wstring& path);

// Whole files. Reading says whether the file is there at all; *error
// holds the system's error when reading failed otherwise.
enum class FileRead
{
    Read,
    Missing,
    Failed,
};
FileRead ReadWholeFile(const std::wstring& path, std::string* content, DWORD* error);
// The same through a file's handle, from where it stands to its end.
bool ReadAll(HANDLE file, std::string* content, DWORD* error);
bool WriteAll(HANDLE file, const std::string& content);
// Writes content over the file in place, so that it keeps its attributes,
// owner and rights; makes it if it is missing.
bool WriteWholeFile(const std::wstring& path, const std::string& content, DWORD* error);
bool AppendToFile(const std::wstring& path, const std::string& content, DWORD* error);
