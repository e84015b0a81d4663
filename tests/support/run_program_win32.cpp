/*
 * Runs a program with CreateProcessW and waits for it to end. Each argument is converted from
 * UTF-8 to UTF-16 and quoted, and the results are joined into one command line. NUL and the two
 * output files are opened as inheritable handles and passed as the child's standard handles, with
 * inheritance turned on. After the wait, the exit code is read and both files are read back.
 */
#include "support/run_program.h"

#include <stdexcept>

#include "support/read_file.h"
#include "support/win32_launch.h"

namespace sorbel::testing {

namespace detail {

// The first call only measures the size needed. The empty case returns early because a zero-length
// input makes the call fail.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Backslashes count only when they precede a quote or the closing quote, so only those runs are
// doubled. For example, `a\"b` becomes `"a\\\"b"`, and `C:\dir\` becomes `"C:\dir\\"`.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    // The handle must be inheritable for the child to receive it when CreateProcessW is given
    // TRUE.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

STARTUPINFOW startupWith(HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag, the child ignores the three handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    return startup;
}

}  // namespace detail

ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
    ProgramRun run;
    std::wstring command = detail::quoted(program.wstring());
    for (const auto& arg : args) command += L" " + detail::quoted(detail::wide(arg));
    HANDLE in = detail::inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = detail::inheritableFile(outFile.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = detail::inheritableFile(errFile.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup = detail::startupWith(in, out, err);
    PROCESS_INFORMATION process{};
    // Because of short-circuiting, CreateProcessW is never called when a file failed to open, so
    // `error` is then the CreateFileW failure.
    const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                          nullptr, &startup, &process);
    // The error is read before CloseHandle, which could otherwise overwrite it.
    const DWORD error = ::GetLastError();
    // The parent closes its own copies of the handles, while the child keeps the ones it
    // inherited.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!started) throw std::runtime_error("cannot start " + program.string() + ": error " + std::to_string(error));
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    // The status stays at -1 only when the exit code cannot be read.
    if (::GetExitCodeProcess(process.hProcess, &code)) run.status = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

}  // namespace sorbel::testing
