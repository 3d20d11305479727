// A message-only window (HWND_MESSAGE) and the thread's plain message loop:
// the worker's sends, posted messages and WM_TIMER arrive as they would at
// a dialog, and nothing is ever shown.
#include "platform/headless_window.h"

#include <windows.h>

namespace platform {

// Holds the message map, which sees every message; hwnd is cleared when the window is destroyed,
// and quit lets the quit message be posted once.
struct HeadlessWindow::Impl {
  MessageMap map;
  HWND hwnd = nullptr;
  bool quit = false;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is stored only after CreateWindowExW returns, so messages sent during creation
    // go straight to DefWindowProcW.
    auto* impl = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (impl == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    std::intptr_t result = 0;
    if (message == WM_DESTROY) {
      impl->map(kWmDestroy, 0, 0, result);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      impl->hwnd = nullptr;
      return 0;
    }
    // A true return from the map means the message was handled, and its result becomes the window
    // procedure's return value.
    if (impl->map(message, static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam), result))
      return static_cast<LRESULT>(result);
    if (message == WM_CLOSE) {
      // Not DefWindowProc's destruction: the map decides, as a dialog's does.
      impl->map(kWmCommand, static_cast<std::uintptr_t>(kIdCancel), 0, result);
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
};

namespace {

const wchar_t kClassName[] = L"UpdaterHeadlessWindow";

bool RegisterClassOnce() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HeadlessWindow::Impl::WindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  // A class registered by an earlier window counts as success.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HeadlessWindow::HeadlessWindow() : m_impl(std::make_unique<Impl>()) {}

HeadlessWindow::~HeadlessWindow() {
  if (m_impl->hwnd != nullptr) ::DestroyWindow(m_impl->hwnd);
}

bool HeadlessWindow::Create(MessageMap map) {
  m_impl->map = std::move(map);
  if (!RegisterClassOnce()) return false;
  const HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) return false;
  m_impl->hwnd = hwnd;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_impl.get()));
  std::intptr_t result = 0;
  m_impl->map(kWmInitDialog, 0, 0, result);
  // False when the map destroyed the window while handling kWmInitDialog.
  return m_impl->hwnd != nullptr;
}

int HeadlessWindow::Run() {
  MSG msg{};
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // Zero means WM_QUIT, whose wParam carries the code given to Quit; an error result of -1 is
    // skipped.
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) continue;
    ::DispatchMessageW(&msg);
  }
}

WindowHandle HeadlessWindow::Window() const {
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(m_impl->hwnd));
}

void HeadlessWindow::StartTimer(std::uintptr_t id, unsigned milliseconds) {
  if (m_impl->hwnd != nullptr) ::SetTimer(m_impl->hwnd, id, milliseconds, nullptr);
}

void HeadlessWindow::StopTimer(std::uintptr_t id) {
  if (m_impl->hwnd == nullptr) return;
  ::KillTimer(m_impl->hwnd, id);
  // An event already queued goes with its timer.
  MSG msg{};
  while (::PeekMessageW(&msg, m_impl->hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
  }
}

void HeadlessWindow::Post(unsigned message) {
  if (m_impl->hwnd != nullptr) ::PostMessageW(m_impl->hwnd, message, 0, 0);
}

void HeadlessWindow::Destroy() {
  if (m_impl->hwnd != nullptr) ::DestroyWindow(m_impl->hwnd);
}

void HeadlessWindow::Quit(int code) {
  // Later calls post nothing, so the first code is the one Run returns.
  if (m_impl->quit) return;
  m_impl->quit = true;
  ::PostQuitMessage(code);
}

}  // namespace platform
