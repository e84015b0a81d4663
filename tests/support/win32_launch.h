#pragma once

// Windows' own: what starting a program there takes, for the tests' runs and fixtures.

#include <windows.h>

#include <string>

namespace sorbel::testing::detail {

std::wstring wide(const std::string& text);
// One argument as the C runtime's command-line parser splits it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument);
HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition);
// A start-up record handing the child these three as its standard input, output and error.
STARTUPINFOW startupWith(HANDLE in, HANDLE out, HANDLE err);

}  // namespace sorbel::testing::detail
