#pragma once

// The main window's class and the messages and commands its window procedure understands. A
// second start and the tests reach a running program through these.
namespace sorbel::app::shell::win32 {

inline constexpr const wchar_t* kWindowClass = L"SorbelMain";
inline constexpr const wchar_t* kWindowTitle = L"Sorbel";
inline constexpr const wchar_t* kMutexName = L"SorbelSingleInstance";

// WM_USER + 1: mouse activity on the tray icon; the second parameter is the mouse message.
inline constexpr unsigned kTrayCallbackMessage = 0x0400 + 1;
// WM_USER + 2: ends the program as "Exit" does.
inline constexpr unsigned kQuitRequestMessage = 0x0400 + 2;
// WM_USER + 3: only wakes the loop (another thread left word for it).
inline constexpr unsigned kWakeMessage = 0x0400 + 3;

// WM_COMMAND identifiers of the tray menu's entries; a second start sends "Show" too.
inline constexpr unsigned kShowCommand = 201;
inline constexpr unsigned kExitCommand = 203;

inline constexpr unsigned kTrayIconId = 1;

}  // namespace sorbel::app::shell::win32
