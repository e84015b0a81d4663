#pragma once

// The windows' classes and the messages their window procedures understand. The driver and the
// tests reach a running program through these.
namespace sorbel::app::shell::win32 {

inline constexpr const wchar_t* kWindowClass = L"SorbelMain";
inline constexpr const wchar_t* kWindowTitle = L"Sorbel";
// The tray icon's own hidden window.
inline constexpr const wchar_t* kTrayWindowClass = L"SorbelTray";

// WM_USER + 1, to the tray's window: mouse activity on the icon; the second parameter is the
// mouse message.
inline constexpr unsigned kTrayCallbackMessage = 0x0400 + 1;
// WM_USER + 2: ends the program as "Exit" does.
inline constexpr unsigned kQuitRequestMessage = 0x0400 + 2;
// WM_USER + 3: only wakes the loop (another thread left word for it).
inline constexpr unsigned kWakeMessage = 0x0400 + 3;

inline constexpr unsigned kTrayIconId = 1;

}  // namespace sorbel::app::shell::win32
