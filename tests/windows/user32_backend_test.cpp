// The user32 input backend on a real Windows desktop (or wine's): a focused window of this
// program receives what input::keyEvent and input::pointerEvent send, and input::numLockOn
// follows the NumLock state the system keeps.
//
// Only <windows.h> and the backend's header are included here, never the program's own
// virtual-key constants, which <windows.h> defines as macros.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/input.h"

namespace {

// What the window received, in order.
struct Received {
    std::string text;                // WM_CHAR characters
    std::vector<UINT> buttons;       // WM_LBUTTONDOWN / WM_LBUTTONUP
    int markers = 0;                 // releases of the marker key
};
Received received;

// A key that types nothing, sent after the input under test: once its release has arrived,
// everything sent before it has arrived too, because the system delivers input in order.
constexpr std::uint8_t kMarkerKey = VK_F24;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CHAR:
        received.text += static_cast<char>(wParam);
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
// done() holds. Generous: the machine may be busy.
template <typename Done>
bool pumpUntil(Done done, DWORD timeoutMs = 20000) {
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
        MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 50 ? static_cast<DWORD>(left) : 50, QS_ALLINPUT);
    }
}

void tap(std::uint8_t vk) {
    input::keyEvent(vk, 0);
    input::keyEvent(vk, KEYEVENTF_KEYUP);
}

bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
bool numLockToggled() { return (GetKeyState(VK_NUMLOCK) & 1) != 0; }

POINT cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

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
        tap(kMarkerKey);
        ASSERT_TRUE(pumpUntil([&] { return received.markers > before; }))
            << "the input did not reach the focused window";
    }

    // Puts the cursor at p and waits until the system reports it there.
    void placeCursor(POINT p) {
        SetCursorPos(p.x, p.y);
        ASSERT_TRUE(pumpUntil([&] {
            const POINT now = cursor();
            return now.x == p.x && now.y == p.y;
        })) << "SetCursorPos(" << p.x << ", " << p.y << ") did not take effect";
    }

    HWND window = nullptr;
};

TEST_F(FocusedWindow, ThreeTapsTypeSin) {
    tap('S');
    tap('I');
    tap('N');
    waitForEverythingSent();

    EXPECT_EQ(received.text, "sin");
    for (int vk : {'S', 'I', 'N'}) EXPECT_FALSE(keyDown(vk)) << "key " << static_cast<char>(vk) << " left down";
}

TEST_F(FocusedWindow, ShiftChordReleasingShiftFirstTypesParenthesis) {
    input::keyEvent(VK_SHIFT, 0);
    input::keyEvent('9', 0);
    input::keyEvent(VK_SHIFT, KEYEVENTF_KEYUP);
    input::keyEvent('9', KEYEVENTF_KEYUP);
    waitForEverythingSent();

    EXPECT_EQ(received.text, "(");
    EXPECT_FALSE(keyDown(VK_SHIFT)) << "Shift left down";
    EXPECT_FALSE(keyDown('9')) << "9 left down";
}

TEST_F(FocusedWindow, NumLockTapTogglesTheStateNumLockOnReads) {
    // A thread's key state is the system's once the thread has seen a NumLock event; wine's is
    // "off" in a fresh process until then, whatever the desktop's state is. So one tap first.
    tap(VK_NUMLOCK);
    waitForEverythingSent();
    const bool before = numLockToggled();
    EXPECT_EQ(input::numLockOn(), before);

    for (bool expected : {!before, before}) {
        tap(VK_NUMLOCK);
        waitForEverythingSent();
        EXPECT_EQ(numLockToggled(), expected) << "GetKeyState(VK_NUMLOCK) did not follow the tap";
        EXPECT_EQ(input::numLockOn(), expected);
    }
    EXPECT_FALSE(keyDown(VK_NUMLOCK)) << "NumLock left down";
}

TEST_F(FocusedWindow, RelativeMovesOfFiveMoveTheCursorByExactlyFive) {
    const POINT start{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
    const struct {
        std::int32_t dx, dy;
    } moves[] = {{5, 0}, {-5, 0}, {0, 5}, {0, -5}};
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << "move " << move.dx << ", " << move.dy);
        placeCursor(start);
        input::pointerEvent(MOUSEEVENTF_MOVE, move.dx, move.dy);
        waitForEverythingSent();

        const POINT end = cursor();
        EXPECT_EQ(end.x - start.x, move.dx);
        EXPECT_EQ(end.y - start.y, move.dy);
    }
}

TEST_F(FocusedWindow, ClickArrivesAsOneLeftButtonDownThenOneUp) {
    RECT client{};
    GetClientRect(window, &client);
    POINT middle{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
    ClientToScreen(window, &middle);
    placeCursor(middle);

    input::pointerEvent(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP, 0, 0);
    waitForEverythingSent();

    EXPECT_EQ(received.buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_FALSE(keyDown(VK_LBUTTON)) << "left button left down";
    const POINT after = cursor();
    EXPECT_EQ(after.x, middle.x) << "a click must not move the cursor";
    EXPECT_EQ(after.y, middle.y) << "a click must not move the cursor";
}

} // namespace
