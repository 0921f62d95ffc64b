// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// A window of the test program's own that has the keyboard focus on the desktop (a real Windows
// desktop, or wine's), and writes down what it receives: the tests of the user32 input backend
// and of the whole Windows program send their input to it.
//
// Only <windows.h> is included here, never the program's own virtual-key constants, which
// <windows.h> defines as macros.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace focused_window {

// What the window received, in order.
struct Received {
    std::string text;                  // WM_CHAR characters
    std::vector<DWORD> textTimes;      // when the input of each was sent (GetMessageTime, ms)
    std::vector<UINT> buttons;         // WM_LBUTTONDOWN / WM_LBUTTONUP
    int markers = 0;                   // releases of the marker key
};
inline Received received;

// A key that types nothing, sent after the input under test: once its release has arrived,
// everything sent before it has arrived too, because the system delivers input in order.
constexpr BYTE kMarkerKey = VK_F24;

inline LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CHAR:
        received.text += static_cast<char>(wParam);
        received.textTimes.push_back(static_cast<DWORD>(GetMessageTime()));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        received.buttons.push_back(message);
        return 0;
    case WM_KEYUP:
        if (wParam == kMarkerKey) ++received.markers;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Handles the messages of this thread until done() holds or timeoutMs have passed; says whether
// done() holds. Waits also on `handle`, when given, so that its signal is seen at once.
// Generous timeouts: the machine may be busy.
template <typename Done>
bool pumpUntil(Done done, DWORD timeoutMs = 20000, HANDLE handle = nullptr) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg); // makes WM_CHAR of WM_KEYDOWN, as a real message loop does
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const ULONGLONG left = deadline - now;
        MsgWaitForMultipleObjects(handle ? 1 : 0, handle ? &handle : nullptr, FALSE,
                                  left < 50 ? static_cast<DWORD>(left) : 50, QS_ALLINPUT);
    }
}

inline void tapKey(BYTE vk) {
    keybd_event(vk, 0, 0, 0);
    keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
}

inline bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
inline bool numLockToggled() { return (GetKeyState(VK_NUMLOCK) & 1) != 0; }

class FocusedWindow : public testing::Test {
protected:
    void SetUp() override {
        received = Received{};
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = L"QuorvikInputTarget";
        RegisterClassW(&windowClass); // fails harmlessly when it is registered already

        window = CreateWindowExW(0, L"QuorvikInputTarget", L"Quorvik input target", WS_OVERLAPPEDWINDOW,
                                 100, 100, 400, 300, nullptr, nullptr, instance, nullptr);
        ASSERT_NE(window, nullptr) << "CreateWindowExW failed, error " << GetLastError();
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
        SetFocus(window);
        ASSERT_TRUE(pumpUntil([&] { return GetForegroundWindow() == window && GetFocus() == window; }))
            << "the test window did not get the keyboard focus";
    }

    void TearDown() override {
        if (window) DestroyWindow(window);
        pumpUntil([] { return true; }, 0);
    }

    // Sends the marker key and waits until it has arrived.
    void waitForEverythingSent() {
        const int before = received.markers;
        tapKey(kMarkerKey);
        ASSERT_TRUE(pumpUntil([&] { return received.markers > before; }))
            << "the input did not reach the focused window";
    }

    HWND window = nullptr;
};

} // namespace focused_window
