#pragma once
// Helpers on the program's own (Windows-style) paths: "C:\Data\x.txt".

#include <string>
#include <string_view>

namespace kw {

// What follows the last "\" or ":" ("C:\Data\x.txt" -> "x.txt").
std::string ExtractFileName(std::string_view path);

// Up to and including the last "\" or ":" ("C:\Data\x.txt" -> "C:\Data\").
std::string ExtractFilePath(std::string_view path);

// The directory of a program file with exactly one trailing backslash
// ("C:\bin\app" -> "C:\bin\", "C:\app" -> "C:\").
std::string ExeDirectoryOf(std::string_view programFile);

// True when path starts with a drive letter and ":".
bool HasDriveLetter(std::string_view path);

// 1 to 26 for the letters A to Z in either case; 0 (the current drive) for anything else.
int DriveNumber(char letter);

// ASCII case only: drive letters and the words the program compares are
// ASCII, and no locale may change a byte of a path.
char AsciiUpper(char c);
char AsciiLower(char c);
std::string AsciiLower(std::string text);

}  // namespace kw
