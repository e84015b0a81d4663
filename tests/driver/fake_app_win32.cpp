// Stand-in for the desktop program in the Windows launcher tests. Usage:
//   fake_app --report PORT [--window visible|hidden|both|none] [--ignore-close] [--exit-now]
//            [--print TEXT] [--log TEXT] ARGS...
// Writes TEXT as a line to standard output (--print) and as a log line of the program's logger
// (--log, standard error), creates its windows, then sends {"pid","cwd","args","stdin","stdout",
// "stderr"} (args: everything after PORT, as the run-time splits the command line; the last three
// whether it was given that standard handle) as JSON over a connection to 127.0.0.1:PORT. A close request
// to one of its windows is reported as {"closed":"visible"|"hidden"}; the program then ends with
// exit code 7 (visible) or 9 (hidden), or, with --ignore-close, hides the window and runs on, as
// the desktop program does.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <ws2tcpip.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/logger.h"

namespace {

int reportPort = 0;
bool ignoreClose = false;

std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

bool report(const nlohmann::json& message) {
    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(reportPort));
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(sock);
        return false;
    }
    const std::string text = message.dump();
    const bool sent = send(sock, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
    shutdown(sock, SD_SEND);
    closesocket(sock);
    return sent;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        const bool visible = GetWindowLongPtrW(window, GWLP_USERDATA) != 0;
        report({{"closed", visible ? "visible" : "hidden"}});
        if (ignoreClose) {
            ShowWindow(window, SW_HIDE);
        } else {
            PostQuitMessage(visible ? 7 : 9);
        }
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

bool given(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

HWND makeWindow(bool visible) {
    HWND window = CreateWindowExW(0, L"SorbelFakeApp", visible ? L"visible" : L"hidden", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, visible ? 1 : 0);
    if (visible) ShowWindow(window, SW_SHOW);
    return window;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3 || std::wcscmp(argv[1], L"--report") != 0) return 2;
    reportPort = _wtoi(argv[2]);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;

    nlohmann::json info;
    info["pid"] = GetCurrentProcessId();
    wchar_t cwd[MAX_PATH * 4];
    info["cwd"] = GetCurrentDirectoryW(MAX_PATH * 4, cwd) ? utf8(cwd) : "";
    info["args"] = nlohmann::json::array();
    std::wstring windows = L"none";
    bool exitNow = false;
    for (int i = 3; i < argc; ++i) {
        info["args"].push_back(utf8(argv[i]));
        if (std::wcscmp(argv[i], L"--window") == 0 && i + 1 < argc) windows = argv[i + 1];
        ignoreClose = ignoreClose || std::wcscmp(argv[i], L"--ignore-close") == 0;
        exitNow = exitNow || std::wcscmp(argv[i], L"--exit-now") == 0;
        if (std::wcscmp(argv[i], L"--print") == 0 && i + 1 < argc) {
            std::printf("%s\n", utf8(argv[i + 1]).c_str());
            std::fflush(stdout);
        }
        if (std::wcscmp(argv[i], L"--log") == 0 && i + 1 < argc) sorbel::common::logInfo("{}", utf8(argv[i + 1]));
    }
    LocalFree(argv);
    info["stdin"] = given(STD_INPUT_HANDLE);
    info["stdout"] = given(STD_OUTPUT_HANDLE);
    info["stderr"] = given(STD_ERROR_HANDLE);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SorbelFakeApp";
    RegisterClassW(&windowClass);
    if (windows == L"visible" || windows == L"both") makeWindow(true);
    if (windows == L"hidden" || windows == L"both") makeWindow(false);

    if (!report(info)) return 4;
    if (exitNow) return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
