// The tablet tests' device: a pseudo-terminal whose master side a test thread works as the
// tablet, and the capability file they open it from.
#ifndef TAVIRON_TESTS_LEGACY_ETAB_TESTING_H
#define TAVIRON_TESTS_LEGACY_ETAB_TESTING_H

#include "etab.h"
#include "etab_internal.h"
#include "esmg.h"
#include "ewin.h"

#include "taviron_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace taviron::testing {

using Clock = std::chrono::steady_clock;

// The master side of a pseudo-terminal; the library opens SlaveName() as the tablet's port.
class TabletPeer {
public:
  TabletPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128];
      if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
  }
  ~TabletPeer() {
    Join();
    if (master_ >= 0) close(master_);
  }
  TabletPeer(const TabletPeer &) = delete;
  TabletPeer &operator=(const TabletPeer &) = delete;

  bool Ready() const { return master_ >= 0 && !slave_.empty(); }
  const std::string &SlaveName() const { return slave_; }
  int Master() const { return master_; }

  // Up to n bytes the library wrote, waiting at most timeoutMs for them all.
  std::string Take(size_t n, int timeoutMs = 5000) const {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd entry{master_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      char bytes[256];
      const ssize_t r = read(master_, bytes, std::min(sizeof bytes, n - got.size()));
      if (r <= 0) break;
      got.append(bytes, static_cast<size_t>(r));
    }
    return got;
  }
  // Whatever arrives within timeoutMs.
  std::string TakeAll(int timeoutMs) const { return Take(1 << 16, timeoutMs); }
  bool Send(const std::string &bytes) const {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Plays a script on a thread of its own; Join waits for it.
  void Play(std::function<void(TabletPeer &)> script) {
    Join();
    thread_ = std::thread([this, script = std::move(script)] { script(*this); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

private:
  int master_ = -1;
  std::string slave_;
  std::thread thread_;
};

// Point records: a sign, five x digits, a space, five y digits, a button code, a carriage return.
inline const char *kPadEntry =
    "pad|test pad:is=I%i\"A\"J:sh=R:pr=P:sm=S:pm=M:st:br=#9600 7E:dr#1:r1=sxxxxx yyyyyb%e\\r:"
    "ky=-12:kc=-ab:bi=-01 02:\n";
inline const char *kMenuEntry =
    "menu|template pad:is=I:sh=R:pr=P:pm=M:br=#19200 8N:r1=sxxxxx yyyyyb%e\\r:ky=-1:kc=-a:bi=-01:"
    "mk:tk=-ABCD:tn=-11 12 13 14:nx#2:ny#2\n";

// The main window of the process, whose procedure answers the tablet's message as an application
// does, and the runtime folder it needs.
class TabletTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Ready());
    WriteText(dir_ / "digcap.wk", Digcap());
    run_ = dir_ / "run";
    setenv("TAVIRON_RUNTIME_DIR", run_.c_str(), 1);
    window_ = ewin_CreateWindow("eemlMainWindowClass", "tablet test", &Procedure);
    ASSERT_NE(window_, 0);
    esmg_SetAppMainWindowHandle(window_);
    signal_ = ewin_RegisterWindowMessage(ETAB_COMM_SIGNAL);
  }
  void TearDown() override {
    peer_.Join();
    if (window_) ewin_DestroyWindow(window_);
    unsetenv("TAVIRON_RUNTIME_DIR");
  }
  virtual std::string Digcap() const { return std::string(kPadEntry) + kMenuEntry; }

  Etab_Tablet *Open(const char *name, int32_t format = 0) {
    Etab_Tablet *tablet = etab_OpenTablet(name, peer_.SlaveName().c_str(), format, &err_);
    EXPECT_NE(tablet, nullptr) << Chain(err_);
    return tablet;
  }
  void Close(Etab_Tablet *tablet) {
    peer_.Join();
    ErrorSlot err;
    EXPECT_EQ(etab_CloseTablet(tablet, 0, &err), 0) << Chain(err);
  }

  // Runs the message loop until done() or the deadline; true when done() came.
  bool Pump(const std::function<bool()> &done, int timeoutMs = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (Clock::now() > end) return false;
      Ewin_Msg msg{};
      if (ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE))
        ewin_DispatchMessage(&msg);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Takes the tablet's messages out of the queue without answering them: how many there were.
  int DropSignals() {
    int count = 0;
    Ewin_Msg msg{};
    while (ewin_PeekMessage(&msg, 0, signal_, signal_, EWIN_PM_REMOVE)) ++count;
    return count;
  }

  static Ewin_Param Procedure(Ewin_Window, uint32_t message, Ewin_Param wParam, Ewin_Param lParam) {
    if (message == ewin_RegisterWindowMessage(ETAB_COMM_SIGNAL))
      reinterpret_cast<void (*)(Etab_Tablet *)>(lParam)(reinterpret_cast<Etab_Tablet *>(wParam));
    return 0;
  }

  TempDir dir_{"etab_test"};
  ScopedEnv etc_{"NORIX_ETC_PATH", dir_.str().c_str()};
  std::string run_;
  TabletPeer peer_;
  Ewin_Window window_ = 0;
  uint32_t signal_ = 0;
  ErrorSlot err_;
};

} // namespace taviron::testing

#endif
