// The message target of the unattended runs, against the real loop of each
// platform: what a dialog gets, in a dialog's order, without a display.
#include "platform/headless_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kPing = kWmUser + 1;
constexpr unsigned kAfter = kWmUser + 2;

struct Recorder {
  std::vector<std::string> seen;
  std::function<void(unsigned, std::uintptr_t)> onMessage;

  platform::MessageMap Map() {
    // The map records each message it claims as "message:wparam" in arrival order and sets its
    // result to 7, which a cross-thread send then receives. It calls onMessage afterwards.
    // Returning false for the close leaves that message unhandled, and the first test expects it
    // to come back as a cancel command. The lambda captures this, so the Recorder must outlive the
    // window that holds the map.
    return [this](unsigned m, std::uintptr_t w, std::intptr_t, std::intptr_t& r) {
      if (m == kWmInitDialog || m == kWmDestroy || m == kWmClose || m == kWmCommand || m == kWmTimer ||
          m >= kWmUser) {
        seen.push_back(std::to_string(m) + ":" + std::to_string(w));
        r = 7;
        if (onMessage) onMessage(m, w);
        return m != kWmClose;  // a close left to the window system
      }
      // Every other message is left unhandled by the map and goes unrecorded.
      return false;
    };
  }
};

// The events form a chain. The init dialog starts timer 5 and a sender thread, and the ping posts
// kAfter. The timer stops itself and posts a close, which returns as a cancel command. The cancel
// destroys the window and quits with 3, and Run returns that 3.
TEST(HeadlessWindow, DeliversSendsPostsTimersAndTheCloseAsADialogGetsThem) {
  platform::HeadlessWindow window;
  Recorder r;
  std::thread sender;
  std::intptr_t sendResult = 0;
  r.onMessage = [&](unsigned m, std::uintptr_t w) {
    if (m == kWmInitDialog) {
      window.StartTimer(5, 10);
      // Another thread's send is handled inside the loop, on this thread.
      sender = std::thread([&window, &sendResult] {
        sendResult = platform::SendWindowMessage(window.Window(), kPing, 1, 0);
      });
    } else if (m == kPing) {
      // Posted now, handled after this handler has returned.
      window.Post(kAfter);
      r.seen.push_back("ping handled");
    } else if (m == kWmTimer && w == 5) {
      window.StopTimer(5);
      window.Post(kWmClose);
    } else if (m == kWmCommand) {
      window.Destroy();
      window.Quit(3);
    }
  };
  ASSERT_TRUE(window.Create(r.Map()));
  EXPECT_EQ(window.Run(), 3);
  // The sender's send finished inside Run, so this join only collects the thread; sendResult then
  // holds the map's 7.
  sender.join();
  EXPECT_EQ(sendResult, 7);

  // at gives the index of the first equal entry, or seen.size() when none exists, so the order
  // checks below also fail when an entry is absent.
  const auto at = [&](const std::string& what) {
    return std::find(r.seen.begin(), r.seen.end(), what) - r.seen.begin();
  };
  const std::string ping = std::to_string(kPing) + ":1";
  const std::string after = std::to_string(kAfter) + ":0";
  const std::string timer = std::to_string(kWmTimer) + ":5";
  const std::string cancel = std::to_string(kWmCommand) + ":" + std::to_string(kIdCancel);
  ASSERT_LT(at(cancel), static_cast<long>(r.seen.size())) << "the unhandled close became the cancel command";
  EXPECT_EQ(r.seen.front(), std::to_string(kWmInitDialog) + ":0");
  EXPECT_LT(at(ping), at(after));
  // "ping handled" is pushed after the map recorded the ping, and the posted kAfter comes right
  // after it, so a post is handled only once the current handler returns.
  EXPECT_EQ(at("ping handled") + 1, at(after));
  EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), timer), 1) << "a stopped timer fires no more";
  // Destroy inside the cancel handler delivers the destroy message before the handler returns, so
  // it is the very next recorded entry.
  EXPECT_EQ(r.seen[at(cancel) + 1], std::to_string(kWmDestroy) + ":0");
}

// The ping's handler posts kAfter and then destroys the target. The queued kAfter must never reach
// the map, and a later send must get 0 rather than the map's 7.
TEST(HeadlessWindow, ADestroyedTargetDropsWhatWasPostedAndAnswersSendsWithZero) {
  platform::HeadlessWindow window;
  Recorder r;
  r.onMessage = [&](unsigned m, std::uintptr_t) {
    if (m != kPing) return;
    window.Post(kAfter);
    window.Destroy();
    window.Quit(1);
  };
  ASSERT_TRUE(window.Create(r.Map()));
  // The handle is kept while the window still exists, so a send can be aimed at it after Destroy.
  const WindowHandle handle = window.Window();
  window.Post(kPing);
  EXPECT_EQ(window.Run(), 1);
  EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), std::to_string(kAfter) + ":0"), 0);
  std::intptr_t late = -1;
  std::thread([&] { late = platform::SendWindowMessage(handle, kPing, 0, 0); }).join();
  EXPECT_EQ(late, 0);
}

// A Destroy during the init dialog makes Create report failure.
TEST(HeadlessWindow, AnInitialisationThatDestroysTheTargetFailsCreate) {
  platform::HeadlessWindow window;
  Recorder r;
  r.onMessage = [&](unsigned m, std::uintptr_t) {
    if (m == kWmInitDialog) window.Destroy();
  };
  EXPECT_FALSE(window.Create(r.Map()));
}

}  // namespace
