#include "taviron_testing.h"
#include "ewin.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_testing.h"
#include "ewin_frame.h"
#include "ordinary_user.h"

namespace {

// Each test gets its own runtime directory.
class Ewin : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TAVIRON_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  // Runs body in a child process; its exit code is body's result.
  pid_t Child(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    children_.push_back(pid);
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The window of another process once it exists (up to 5 s).
  static Ewin_Window Await(const char *className, const char *title) {
    for (int i = 0; i < 500; ++i) {
      if (Ewin_Window w = ewin_FindWindow(className, title)) return w;
      usleep(10000);
    }
    return 0;
  }
  // A connection of a foreign writer to the endpoint of window `title` of class "srv"; -1 when
  // none was made.
  int ConnectRaw(const char *title) const {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/srv.%s", dir_.c_str(), title);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }
  const taviron::testing::TempDir folder_{"ewin"};
  const std::string dir_ = folder_.str();
  std::vector<pid_t> children_;
};

std::string ReadMapping(Ewin_Handle mapping) {
  int64_t size = ewin_GetFileMappingSize(mapping);
  auto *view = static_cast<const char *>(ewin_MapViewOfFile(mapping));
  if (!view || size <= 0) return "<unmappable>";
  std::string text(view, strnlen(view, static_cast<size_t>(size)));
  ewin_UnmapViewOfFile(view);
  return text;
}

Ewin_Handle MappingWith(const std::string &text) {
  Ewin_Handle mapping = ewin_CreateFileMapping(static_cast<uint32_t>(text.size() + 1));
  if (!mapping) return 0;
  auto *view = static_cast<char *>(ewin_MapViewOfFile(mapping));
  std::memcpy(view, text.c_str(), text.size() + 1);
  ewin_UnmapViewOfFile(view);
  return mapping;
}

// The mapping duplicated into the process whose id is `sender`, and closed here.
Ewin_Handle HandOver(Ewin_Handle mapping, Ewin_Param sender) {
  Ewin_Handle process = ewin_OpenProcess(static_cast<int32_t>(sender));
  Ewin_Handle dup = 0;
  ewin_DuplicateHandle(mapping, process, &dup);
  ewin_CloseHandle(mapping);
  ewin_CloseHandle(process);
  return dup;
}

TEST_F(Ewin, RegisteredMessagesAreStablePerName) {
  uint32_t a = ewin_RegisterWindowMessage("TEST_A");
  uint32_t b = ewin_RegisterWindowMessage("TEST_B");
  EXPECT_GE(a, EWIN_WM_REGISTERED_FIRST);
  EXPECT_NE(a, b);
  EXPECT_EQ(ewin_RegisterWindowMessage("TEST_A"), a);
  EXPECT_EQ(ewin_RegisterWindowMessage(nullptr), 0u);
  EXPECT_EQ(ewin_RegisterWindowMessage(""), 0u);
  EXPECT_EQ(ewin_RegisterWindowMessage(std::string(256, 'x').c_str()), 0u);
}

TEST_F(Ewin, RuntimeDirectoryFallsBackAndRefusesForeignFolders) {
  std::string nested = dir_ + "/a/b";
  setenv("TAVIRON_RUNTIME_DIR", nested.c_str(), 1);
  ASSERT_NE(ewin_RuntimeDirectory(), nullptr);
  EXPECT_EQ(std::string(ewin_RuntimeDirectory()), nested);

  unsetenv("TAVIRON_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(std::string(ewin_RuntimeDirectory()), dir_ + "/taviron");

  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  std::string own = dir_ + "/taviron-" + std::to_string(getuid());
  ASSERT_NE(ewin_RuntimeDirectory(), nullptr);
  EXPECT_EQ(std::string(ewin_RuntimeDirectory()), own);
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A per-user folder that others can enter is not used.
  chmod(own.c_str(), 0755);
  EXPECT_EQ(ewin_RuntimeDirectory(), nullptr);
  unsetenv("TMPDIR");
}

TEST_F(Ewin, WindowsAreFoundByClassAndTitle) {
  Ewin_Window w = ewin_CreateWindow("cls", "odd title/with.dots", nullptr);
  ASSERT_NE(w, 0);
  EXPECT_EQ(ewin_FindWindow("cls", "odd title/with.dots"), w);
  EXPECT_EQ(ewin_FindWindow("cls", nullptr), w);
  EXPECT_EQ(ewin_FindWindow("cls", "other"), 0);
  EXPECT_EQ(ewin_FindWindow("other", nullptr), 0);
  EXPECT_EQ(ewin_CreateWindow("cls", "odd title/with.dots", nullptr), 0); // live already
  char title[8];
  EXPECT_EQ(ewin_GetWindowText(w, title, sizeof title), 7);
  EXPECT_STREQ(title, "odd tit");
  // Over-long names do not fit an endpoint.
  EXPECT_EQ(ewin_CreateWindow("cls", std::string(200, 't').c_str(), nullptr), 0);

  // Another process finds it by class alone, and sees its title.
  pid_t child = Child([] {
    Ewin_Window found = ewin_FindWindow("cls", nullptr);
    char text[64];
    ewin_GetWindowText(found, text, sizeof text);
    return found != 0 && std::string(text) == "odd title/with.dots" ? 0 : 1;
  });
  EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(ewin_DestroyWindow(w), 1);
  EXPECT_EQ(ewin_FindWindow("cls", nullptr), 0);
  EXPECT_EQ(ewin_IsWindow(w), 0);
}

// Every window whose endpoint name fits a socket address is made, up to the longest such name,
// however short its class and title leave the name beside a long runtime folder path; the next
// longer one is refused.
TEST_F(Ewin, EveryEndpointNameThatFitsIsMade) {
  constexpr std::size_t kAddress = sizeof(sockaddr_un{}.sun_path); // with its terminator
  struct Case {
    std::size_t folder; // the runtime folder's path length
    std::string title;
    bool made;
  };
  const Case cases[] = {{kAddress - 1 - 4, "t", true},  // "<folder>/c.t" takes the whole address
                        {kAddress - 1 - 4, "tt", false}, // one byte too long
                        {kAddress - 1 - 20, "t", true},
                        {kAddress - 1 - 20, std::string(16, 't'), true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " " + c.title);
    const char *title = c.title.c_str();
    ASSERT_LT(dir_.size() + 1, c.folder);
    const std::string runtime = dir_ + "/" + std::string(c.folder - dir_.size() - 1, 'r');
    setenv("TAVIRON_RUNTIME_DIR", runtime.c_str(), 1);
    const Ewin_Window w = ewin_CreateWindow("c", title, nullptr);
    EXPECT_EQ(w != 0, c.made);
    if (!w) continue;
    EXPECT_EQ(ewin_FindWindow("c", title), w);
    // Only the endpoint stands in the folder: no temporary name is left.
    EXPECT_EQ(taviron::testing::FolderEntries(runtime), std::vector<std::string>{"c." + c.title});
    pid_t child = Child([&] { return ewin_FindWindow("c", title) != 0 ? 0 : 1; });
    EXPECT_EQ(Wait(child), 0);
    EXPECT_EQ(ewin_DestroyWindow(w), 1);
  }
}

TEST_F(Ewin, StaleEndpointsAreRemoved) {
  std::string path = dir_ + "/cls.gone";
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(fd); // no listener: what a crashed process leaves
  EXPECT_EQ(ewin_FindWindow("cls", "gone"), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(fd);
  Ewin_Window w = ewin_CreateWindow("cls", "gone", nullptr);
  EXPECT_NE(w, 0);
  ewin_DestroyWindow(w);
}

// A live window whose endpoint takes no connection now (its queue of connections is full while
// its process does not accept) is still a window: a window of the same class and title is not
// made over it, and its endpoint stays.
TEST_F(Ewin, ABusyWindowIsNotMadeAgainOverIt) {
  const std::string path = dir_ + "/cls.busy";
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  const int waiting = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0); // fills the queue
  ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  EXPECT_EQ(ewin_CreateWindow("cls", "busy", nullptr), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  close(waiting);
  close(listener);
}

// A window being made is never taken for a stale one: a peer looking for it while it comes up
// either misses it or finds it, and never removes its endpoint.
TEST_F(Ewin, WindowsComingUpAreNeverRemovedAsStale) {
  constexpr int kWindows = 300;
  pid_t maker = Child([] {
    for (int i = 0; i < kWindows; ++i)
      if (!ewin_CreateWindow("up", std::to_string(i).c_str(), nullptr)) return 1;
    pause();
    return 0;
  });
  std::vector<Ewin_Window> windows;
  for (int i = 0; i < kWindows; ++i) {
    const std::string title = std::to_string(i);
    Ewin_Window found = 0;
    for (int tries = 0; !found && tries < 2000; ++tries) {
      found = ewin_FindWindow("up", title.c_str());
      if (!found) usleep(100);
    }
    ASSERT_NE(found, 0) << "window " << i << " was never found";
    windows.push_back(found);
  }
  for (int i = 0; i < kWindows; ++i)
    EXPECT_EQ(access((dir_ + "/up." + std::to_string(i)).c_str(), F_OK), 0) << i;
  kill(maker, SIGKILL);
  Wait(maker);
  // A child of a later test would inherit the connections, lost by now.
  for (Ewin_Window found : windows) ewin_DestroyWindow(found);
}

TEST_F(Ewin, LocalQueueFiltersPeeksAndDispatches) {
  static int calls = 0;
  Ewin_Window w = ewin_CreateWindow("cls", "local", [](Ewin_Window, uint32_t m, Ewin_Param wp,
                                                       Ewin_Param) -> Ewin_Param {
    ++calls;
    return m == EWIN_WM_USER ? wp * 2 : 0;
  });
  ASSERT_NE(w, 0);
  EXPECT_EQ(ewin_SendMessage(w, EWIN_WM_USER, 21, 0), 42);
  EXPECT_EQ(ewin_PostMessage(w, EWIN_WM_USER + 1, 1, 0), 1);
  EXPECT_EQ(ewin_PostMessage(0, EWIN_WM_USER + 2, 2, 0), 1);
  EXPECT_EQ(ewin_PostMessage(w, EWIN_WM_USER, 3, 0), 1);

  Ewin_Msg msg{};
  EXPECT_EQ(ewin_PeekMessage(&msg, 0, EWIN_WM_USER + 5, EWIN_WM_USER + 9, EWIN_PM_REMOVE), 0);
  EXPECT_EQ(ewin_PeekMessage(&msg, 0, EWIN_WM_USER + 2, EWIN_WM_USER + 2, EWIN_PM_NOREMOVE), 1);
  EXPECT_EQ(msg.wParam, 2);
  // A window filter skips thread messages; the range picks the third message before the first.
  ASSERT_EQ(ewin_GetMessage(&msg, w, EWIN_WM_USER, EWIN_WM_USER), 1);
  EXPECT_EQ(msg.wParam, 3);
  EXPECT_EQ(msg.window, w);
  calls = 0;
  EXPECT_EQ(ewin_DispatchMessage(&msg), 6);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(ewin_GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, EWIN_WM_USER + 1);
  ASSERT_EQ(ewin_GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, EWIN_WM_USER + 2);
  // WM_QUIT passes every filter and ends the loop with 0.
  ewin_PostQuitMessage(7);
  EXPECT_EQ(ewin_GetMessage(&msg, 0, EWIN_WM_USER, EWIN_WM_USER), 0);
  EXPECT_EQ(msg.wParam, 7);
  ewin_DestroyWindow(w);
}

// A thread waiting in ewin_GetMessage for its window gets each message posted to it while another
// thread also waits in the poller: for a window of its own, or peeking again and again. The wake
// of the post reaches the one that waits for it, whichever thread the system woke.
TEST_F(Ewin, AThreadWaitingForItsWindowIsWokenWhileOthersWaitToo) {
  enum class Other { WaitsForItsWindow, Peeks };
  for (Other other : {Other::WaitsForItsWindow, Other::Peeks}) {
    SCOPED_TRACE(static_cast<int>(other));
    const pid_t child = Child([other] {
      const Ewin_Window mine = ewin_CreateWindow("cls", "mine", nullptr);
      const Ewin_Window theirs = ewin_CreateWindow("cls", "theirs", nullptr);
      if (!mine || !theirs) return 2;
      std::atomic<int> got{0};
      std::atomic<bool> done{false};
      std::thread waiter([&] {
        Ewin_Msg msg;
        while (ewin_GetMessage(&msg, mine, 0, 0) == 1 && msg.wParam >= 0) ++got;
      });
      std::thread others([&] {
        Ewin_Msg msg;
        if (other == Other::WaitsForItsWindow)
          ewin_GetMessage(&msg, theirs, 0, 0);
        else
          while (!done) ewin_PeekMessage(&msg, theirs, 0, 0, EWIN_PM_REMOVE);
      });
      for (int i = 0; i < 1000; ++i) {
        ewin_PostMessage(mine, EWIN_WM_USER, i, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got <= i && std::chrono::steady_clock::now() < until) usleep(100);
        if (got <= i) _exit(1); // the message waits, and so does the thread for it
      }
      done = true;
      ewin_PostMessage(mine, EWIN_WM_USER, -1, 0);
      ewin_PostMessage(theirs, EWIN_WM_USER, -1, 0);
      waiter.join();
      others.join();
      return 0;
    });
    EXPECT_EQ(Wait(child), 0);
  }
}

// A loop that takes its messages without a record to copy them into still ends on WM_QUIT.
TEST_F(Ewin, WithoutARecordQuitStillEndsTheLoop) {
  struct Case {
    uint32_t message;
    int32_t result;
  };
  const Case cases[] = {{EWIN_WM_USER, 1}, {EWIN_WM_QUIT, 0}};
  for (const Case &c : cases) {
    ASSERT_EQ(ewin_PostMessage(0, c.message, 0, 0), 1);
    EXPECT_EQ(ewin_GetMessage(nullptr, 0, 0, 0), c.result) << c.message;
  }
  EXPECT_EQ(ewin_PeekMessage(nullptr, 0, 0, 0, EWIN_PM_REMOVE), 0); // both were taken
}

TEST_F(Ewin, NothingToWaitForFails) {
  Ewin_Msg msg{};
  EXPECT_EQ(ewin_GetMessage(&msg, 0, 0, 0), -1);
  // A window filter that names no window of this process (a destroyed one, a number never
  // given) fails at once, also while a window of the process is there to wait on: no message
  // but WM_QUIT could ever pass it.
  Ewin_Window w = ewin_CreateWindow("Filter", "f", nullptr), gone = ewin_CreateWindow("Filter", "gone", nullptr);
  ASSERT_NE(w, 0);
  ASSERT_NE(gone, 0);
  ASSERT_NE(ewin_DestroyWindow(gone), 0);
  for (Ewin_Window filter : {gone, w + gone + 1000})
    EXPECT_EQ(ewin_GetMessage(&msg, filter, 0, 0), -1) << filter;
  // The window's own filter still takes its message.
  EXPECT_EQ(ewin_PostMessage(w, EWIN_WM_USER, 5, 0), 1);
  ASSERT_EQ(ewin_GetMessage(&msg, w, 0, 0), 1);
  EXPECT_EQ(msg.wParam, 5);
  ewin_DestroyWindow(w);
}

// A child's message loop: dispatches to its window until the queue ends, then gives `status`.
int ServeUntilTheQueueEnds(int status) {
  Ewin_Msg msg;
  while (ewin_GetMessage(&msg, 0, 0, 0) > 0) {
  }
  return status;
}

// The other process: a window answering sends and echoing posts back to their source with a
// mapping duplicated into the sender.
int EchoServer() {
  static uint32_t echo = ewin_RegisterWindowMessage("ECHO");
  static uint32_t read = ewin_RegisterWindowMessage("READ_AND_ANSWER");
  static uint32_t quit = ewin_RegisterWindowMessage("QUIT_NOW");
  Ewin_Window w = ewin_CreateWindow("srv", "echo", [](Ewin_Window, uint32_t m, Ewin_Param wp,
                                                      Ewin_Param lp) -> Ewin_Param {
    if (m == read) {
      // lParam: a mapping valid here; answer with a mapping duplicated into the sender (wParam).
      std::string text = ReadMapping(lp);
      ewin_CloseHandle(lp);
      return HandOver(MappingWith("got " + text), wp);
    }
    return wp + 1;
  });
  if (!w) return 2;
  Ewin_Msg msg;
  while (ewin_GetMessage(&msg, 0, 0, 0) > 0) {
    if (msg.message == quit) return 0;
    if (msg.message == echo) {
      std::string text = ReadMapping(msg.lParam);
      ewin_CloseHandle(msg.lParam);
      ewin_PostMessage(msg.source, echo, 0, HandOver(MappingWith("echo " + text), msg.wParam));
    }
  }
  return 3;
}

TEST_F(Ewin, MessagesAndMappingsCrossProcesses) {
  pid_t server = Child(EchoServer);
  Ewin_Window w = Await("srv", "echo");
  ASSERT_NE(w, 0);
  EXPECT_EQ(ewin_SendMessage(w, EWIN_WM_USER, 41, 0), 42);

  // Registered ids differ between the processes: the name is what travels.
  ewin_RegisterWindowMessage("SOMETHING_ELSE_FIRST");
  uint32_t read = ewin_RegisterWindowMessage("READ_AND_ANSWER");
  uint32_t echo = ewin_RegisterWindowMessage("ECHO");
  Ewin_Handle serverProcess = ewin_OpenProcess(server);
  ASSERT_NE(serverProcess, 0);

  Ewin_Handle mapping = MappingWith("hello");
  Ewin_Handle dup = 0;
  ASSERT_NE(ewin_DuplicateHandle(mapping, serverProcess, &dup), 0);
  ewin_CloseHandle(mapping);
  Ewin_Param answer = 0;
  ASSERT_NE(ewin_SendMessageTimeout(w, read, ewin_GetCurrentProcessId(), dup, EWIN_SMTO_BLOCK,
                                    5000, &answer),
            0);
  EXPECT_EQ(ReadMapping(answer), "got hello");
  ewin_CloseHandle(answer);

  mapping = MappingWith("posted");
  ASSERT_NE(ewin_DuplicateHandle(mapping, serverProcess, &dup), 0);
  ewin_CloseHandle(mapping);
  ASSERT_EQ(ewin_PostMessage(w, echo, ewin_GetCurrentProcessId(), dup), 1);
  Ewin_Msg msg{};
  ASSERT_EQ(ewin_GetMessage(&msg, 0, echo, echo), 1);
  EXPECT_EQ(msg.source, w);
  EXPECT_EQ(ReadMapping(msg.lParam), "echo posted");
  ewin_CloseHandle(msg.lParam);

  ASSERT_EQ(ewin_PostMessage(w, ewin_RegisterWindowMessage("QUIT_NOW"), 0, 0), 1);
  EXPECT_EQ(Wait(server), 0);
  // The server is gone: the connection is lost, sends and waits fail at once, and a handle
  // cannot be duplicated into the ended process.
  EXPECT_EQ(ewin_GetMessage(&msg, 0, 0, 0), -1);
  EXPECT_EQ(ewin_SendMessage(w, EWIN_WM_USER, 1, 0), 0);
  // A process found running counts as running for a millisecond after (the header says so):
  // the late duplicate is asked once that has passed, however fast the exchange above ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  mapping = MappingWith("late");
  EXPECT_EQ(ewin_DuplicateHandle(mapping, serverProcess, &dup), 0);
  ewin_CloseHandle(mapping);
  ewin_CloseHandle(serverProcess);
  EXPECT_EQ(ewin_FindWindow("srv", "echo"), 0);
}

// A send that runs out of memory on its way (taking the mapping its reply carries, say) leaves
// the connection as it was: what the other process posts through it afterwards still arrives,
// and the next send is answered.
TEST_F(Ewin, SendsThatRunOutOfMemoryLeaveTheConnectionWorking) {
  pid_t server = Child(EchoServer);
  Ewin_Window w = Await("srv", "echo");
  ASSERT_NE(w, 0);
  const uint32_t read = ewin_RegisterWindowMessage("READ_AND_ANSWER");
  const Ewin_Handle process = ewin_OpenProcess(server);
  ASSERT_NE(process, 0);
  const auto readAndAnswer = [&]() -> std::string {
    Ewin_Handle mapping = MappingWith("x"), dup = 0;
    const bool duplicated = mapping && ewin_DuplicateHandle(mapping, process, &dup);
    ewin_CloseHandle(mapping);
    Ewin_Param answer = 0;
    if (!duplicated || !ewin_SendMessageTimeout(w, read, ewin_GetCurrentProcessId(), dup,
                                                EWIN_SMTO_BLOCK, 5000, &answer)) {
      ewin_CloseHandle(dup); // when the send did not take it
      return "";
    }
    const std::string text = ReadMapping(answer);
    ewin_CloseHandle(answer);
    return text;
  };
  ASSERT_EQ(readAndAnswer(), "got x"); // the bookkeeping of a send is made first
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        const std::string text = readAndAnswer();
        if (text.empty()) return false;
        EXPECT_EQ(text, "got x");
        return true;
      },
      options);
  const uint32_t echo = ewin_RegisterWindowMessage("ECHO");
  ASSERT_EQ(ewin_PostMessage(w, echo, ewin_GetCurrentProcessId(), 0), 1);
  Ewin_Msg msg{};
  bool echoed = false;
  for (int i = 0; i < 500 && !echoed; ++i) {
    echoed = ewin_PeekMessage(&msg, 0, echo, echo, EWIN_PM_REMOVE) == 1;
    if (!echoed) usleep(10000);
  }
  EXPECT_TRUE(echoed);
  if (echoed) ewin_CloseHandle(msg.lParam);
  EXPECT_EQ(ewin_SendMessage(w, EWIN_WM_USER, 7, 0), 8);
  ewin_CloseHandle(process);
  ASSERT_EQ(ewin_PostMessage(w, ewin_RegisterWindowMessage("QUIT_NOW"), 0, 0), 1);
  EXPECT_EQ(Wait(server), 0);
  ewin_DestroyWindow(w);
}

TEST_F(Ewin, PeerThatDiesEndsWaitsWithoutHanging) {
  // The server takes the send and ends without answering.
  pid_t server = Child([] {
    if (!ewin_CreateWindow("srv", "dies", [](Ewin_Window, uint32_t, Ewin_Param,
                                             Ewin_Param) -> Ewin_Param { _exit(0); }))
      return 2;
    return ServeUntilTheQueueEnds(3);
  });
  Ewin_Window w = Await("srv", "dies");
  ASSERT_NE(w, 0);
  auto start = std::chrono::steady_clock::now();
  Ewin_Param result = -5;
  EXPECT_EQ(ewin_SendMessageTimeout(w, EWIN_WM_USER, 0, 0, EWIN_SMTO_BLOCK, 20000, &result), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ewin_PostMessage(w, EWIN_WM_USER, 0, 0), 0);
  Wait(server);
  Ewin_Msg msg{};
  EXPECT_EQ(ewin_GetMessage(&msg, 0, 0, 0), -1);
}

// A thread waiting in ewin_GetMessage ends its wait (-1) when another thread closes what it waits
// on: the one connection of the process, or the window its filter names.
TEST_F(Ewin, AWaitEndsWhenAnotherThreadClosesWhatItWaitsOn) {
  const pid_t server = Child([] {
    if (!ewin_CreateWindow("srv", "stays", nullptr)) return 2;
    return ServeUntilTheQueueEnds(3);
  });
  const Ewin_Window stays = Await("srv", "stays");
  ASSERT_NE(stays, 0);
  ewin_DestroyWindow(stays); // the children make their own connection
  enum class Closed { TheOnlyConnection, TheWindowOfTheFilter };
  for (Closed closed : {Closed::TheOnlyConnection, Closed::TheWindowOfTheFilter}) {
    SCOPED_TRACE(static_cast<int>(closed));
    const pid_t child = Child([closed] {
      const Ewin_Window w = closed == Closed::TheOnlyConnection ? Await("srv", "stays")
                                                                : ewin_CreateWindow("cls", "mine", nullptr);
      if (!w) return 2;
      const Ewin_Window filter = closed == Closed::TheOnlyConnection ? 0 : w;
      std::atomic<int> result{2};
      std::thread waiter([&] {
        Ewin_Msg msg;
        result = ewin_GetMessage(&msg, filter, 0, 0);
      });
      usleep(100000); // the thread waits in the system
      ewin_DestroyWindow(w);
      for (int i = 0; i < 500 && result == 2; ++i) usleep(10000);
      if (result == 2) _exit(1); // still waiting
      waiter.join();
      return result == -1 ? 0 : 3;
    });
    EXPECT_EQ(Wait(child), 0);
  }
  kill(server, SIGKILL);
  Wait(server);
}

// Two threads wait in ewin_GetMessage (for any message, and for a window of their own) when the
// process at the other end of the connection ends: whichever thread reads the end, both end
// their wait (-1).
TEST_F(Ewin, EveryWaitingThreadEndsWhenAConnectionIsLost) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const pid_t server = Child([] {
      if (!ewin_CreateWindow("srv", "ends", nullptr)) return 2;
      return ServeUntilTheQueueEnds(3);
    });
    const pid_t child = Child([server] {
      const Ewin_Window connection = Await("srv", "ends");
      const Ewin_Window mine = ewin_CreateWindow("cls", "mine", nullptr);
      if (!connection || !mine) return 2;
      std::atomic<int> results[2] = {2, 2};
      std::thread waiters[2];
      for (int t = 0; t < 2; ++t)
        waiters[t] = std::thread([&, t] {
          Ewin_Msg msg;
          results[t] = ewin_GetMessage(&msg, t == 0 ? 0 : mine, 0, 0);
        });
      usleep(100000); // both wait in the system
      kill(server, SIGKILL);
      for (int i = 0; i < 500 && (results[0] == 2 || results[1] == 2); ++i) usleep(10000);
      if (results[0] == 2 || results[1] == 2) _exit(1); // a thread still waits
      for (std::thread &waiter : waiters) waiter.join();
      return results[0] == -1 && results[1] == -1 ? 0 : 3;
    });
    EXPECT_EQ(Wait(child), 0);
    Wait(server);
  }
}

// A window of another process stops counting as soon as that process ends or closes it, before
// this process reads anything from the connection; what it posted before is still read, and a
// window of the same name made later is found anew.
TEST_F(Ewin, WindowOfAnEndedPeerIsGoneWithoutReadingFirst) {
  enum class End { Exit, Kill, Destroy };
  for (End end : {End::Exit, End::Kill, End::Destroy}) {
    SCOPED_TRACE(static_cast<int>(end));
    int go[2], said[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(said), 0);
    pid_t peer = Child([&] {
      close(go[1]);
      close(said[0]);
      Ewin_Window own = ewin_CreateWindow("peer", "ends", nullptr);
      Ewin_Window back = own ? Await("cli", "here") : 0;
      if (!back || !ewin_PostMessage(back, EWIN_WM_USER + 7, 7, 0)) return 2;
      char c = 'r';
      if (write(said[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) return 3;
      if (end == End::Exit) return 0;
      c = 'd';
      if (!ewin_DestroyWindow(own) || write(said[1], &c, 1) != 1) return 4;
      return read(go[0], &c, 1) == 0 ? 0 : 5; // alive until the test lets go
    });
    // Made after the fork: the peer finds it as another process's window.
    Ewin_Window mine = ewin_CreateWindow("cli", "here", nullptr);
    ASSERT_NE(mine, 0);
    close(go[0]);
    close(said[1]);
    char c = 0;
    ASSERT_EQ(read(said[0], &c, 1), 1);
    Ewin_Window w = ewin_FindWindow("peer", "ends");
    ASSERT_NE(w, 0);
    EXPECT_EQ(ewin_IsWindow(w), 1);
    int32_t process = -1;
    EXPECT_EQ(ewin_GetWindowThreadProcessId(w, &process), peer);
    EXPECT_EQ(process, peer);
    char title[16] = "";
    EXPECT_EQ(ewin_GetWindowText(w, title, sizeof title), 4);
    EXPECT_STREQ(title, "ends");
    if (end == End::Kill) {
      kill(peer, SIGKILL);
      Wait(peer);
    } else {
      ASSERT_EQ(write(go[1], "x", 1), 1);
      if (end == End::Exit) {
        EXPECT_EQ(Wait(peer), 0);
      } else {
        EXPECT_EQ(read(said[0], &c, 1), 1); // destroyed, still running
      }
    }
    EXPECT_EQ(ewin_IsWindow(w), 0);
    // Gone, it answers for no process (its number may be another's by now) and has no title.
    EXPECT_EQ(ewin_GetWindowThreadProcessId(w, &process), 0);
    EXPECT_EQ(process, 0);
    EXPECT_EQ(ewin_GetWindowText(w, title, sizeof title), 0);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(ewin_FindWindow("peer", "ends"), 0);
    EXPECT_EQ(ewin_FindWindow("peer", nullptr), 0);
    close(go[1]);
    close(said[0]);
    if (end == End::Destroy) {
      EXPECT_EQ(Wait(peer), 0);
    }

    // Closed here before the wait, which a lost connection of this process's making would end.
    ewin_DestroyWindow(w);
    Ewin_Msg msg{};
    ASSERT_EQ(ewin_GetMessage(&msg, mine, 0, 0), 1);
    EXPECT_EQ(msg.message, EWIN_WM_USER + 7u);
    EXPECT_EQ(msg.wParam, 7);
    EXPECT_EQ(ewin_IsWindow(msg.source), 0);
    EXPECT_EQ(ewin_GetWindowThreadProcessId(msg.source, nullptr), 0);

    // The same name made again by another process is found, not taken for the ended one.
    pid_t again = Child([] {
      if (!ewin_CreateWindow("peer", "ends", nullptr)) return 2;
      Ewin_Msg m;
      return ewin_GetMessage(&m, 0, 0, 0) == 0 ? 0 : 3;
    });
    Ewin_Window found = Await("peer", "ends");
    ASSERT_NE(found, 0);
    EXPECT_NE(found, w);
    EXPECT_EQ(ewin_IsWindow(found), 1);
    EXPECT_EQ(ewin_PostMessage(found, EWIN_WM_QUIT, 0, 0), 1);
    EXPECT_EQ(Wait(again), 0);
    ewin_DestroyWindow(found);
    ewin_DestroyWindow(mine);
  }
}

TEST_F(Ewin, SendTimesOutAndDropsTheLateReply) {
  uint32_t answerLater = ewin_RegisterWindowMessage("ANSWER_LATER");
  pid_t server = Child([] {
    if (!ewin_CreateWindow("srv", "slow", [](Ewin_Window, uint32_t, Ewin_Param wp,
                                             Ewin_Param) -> Ewin_Param {
          usleep(2000000);
          return HandOver(MappingWith("late"), wp);
        }))
      return 2;
    return ServeUntilTheQueueEnds(0);
  });
  Ewin_Window w = Await("srv", "slow");
  ASSERT_NE(w, 0);
  auto start = std::chrono::steady_clock::now();
  Ewin_Param result = 0;
  EXPECT_EQ(ewin_SendMessageTimeout(w, answerLater, ewin_GetCurrentProcessId(), 0,
                                    EWIN_SMTO_BLOCK, 150, &result),
            0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(140));
  EXPECT_LT(took, std::chrono::milliseconds(1500)); // the answer comes after 2 s
  // The next send gets its own answer, not the late one.
  EXPECT_NE(ewin_SendMessageTimeout(w, answerLater, ewin_GetCurrentProcessId(), 0, 0, 20000,
                                    &result),
            0);
  EXPECT_EQ(ReadMapping(result), "late");
  ewin_CloseHandle(result);
  ewin_DestroyWindow(w);
  (void)server;
}

// A send whose message finds no id in the other process (its ids are used up) is handled by
// nobody there, but the sender waiting for its reply gets one (0) instead of waiting for ever.
TEST_F(Ewin, ASendWithoutAnIdOnTheOtherSideIsAnswered) {
  pid_t server = Child([] {
    if (!ewin_CreateWindow("srv", "full", [](Ewin_Window, uint32_t, Ewin_Param, Ewin_Param) -> Ewin_Param {
          return 7;
        }))
      return 2;
    for (uint32_t i = 0; ewin_RegisterWindowMessage(("FILL_" + std::to_string(i)).c_str()) != 0; ++i) {
    }
    return ServeUntilTheQueueEnds(0);
  });
  Ewin_Window w = Await("srv", "full");
  ASSERT_NE(w, 0);
  Ewin_Param result = -5;
  const uint32_t unknownThere = ewin_RegisterWindowMessage("NO_ID_THERE");
  EXPECT_NE(ewin_SendMessageTimeout(w, unknownThere, 0, 0, 0, 10000, &result), 0);
  EXPECT_EQ(result, 0);
  // A message with an id there is still handled.
  EXPECT_NE(ewin_SendMessageTimeout(w, EWIN_WM_USER, 0, 0, 0, 20000, &result), 0);
  EXPECT_EQ(result, 7);
  ewin_DestroyWindow(w);
  (void)server;
}

// A window destroyed with messages from another process still queued for it takes the mappings
// they carried with them: nobody could take those messages, nor close their mappings, any more.
TEST_F(Ewin, MessagesOfADestroyedWindowTakeTheirMappingsWithThem) {
  const uint32_t carry = ewin_RegisterWindowMessage("CARRY");
  const pid_t parent = getpid();
  pid_t peer = Child([parent, carry] { // forked before the window, so that it is not its own
    const Ewin_Window to = Await("srv", "gone");
    if (!to) return 1;
    const Ewin_Handle dup = HandOver(MappingWith("carried"), parent);
    if (!dup || !ewin_PostMessage(to, carry, 7, dup)) return 2;
    return ewin_DestroyWindow(to) ? 0 : 3; // after the post has gone
  });
  const Ewin_Window w = ewin_CreateWindow("srv", "gone", nullptr);
  ASSERT_NE(w, 0);
  Ewin_Msg msg{};
  for (int i = 0; i < 500 && !ewin_PeekMessage(&msg, w, 0, 0, EWIN_PM_NOREMOVE); ++i) usleep(10000);
  ASSERT_EQ(msg.message, carry);
  EXPECT_EQ(ReadMapping(msg.lParam), "carried");
  EXPECT_EQ(Wait(peer), 0);
  EXPECT_NE(ewin_DestroyWindow(w), 0);
  EXPECT_EQ(ewin_GetFileMappingSize(msg.lParam), -1);
  // A message posted in this process keeps its lParam: the handle is the poster's.
  const Ewin_Window own = ewin_CreateWindow("srv", "own", nullptr);
  const Ewin_Handle mine = MappingWith("mine");
  ASSERT_NE(ewin_PostMessage(own, carry, 0, mine), 0);
  EXPECT_NE(ewin_DestroyWindow(own), 0);
  EXPECT_EQ(ReadMapping(mine), "mine");
  ewin_CloseHandle(mine);
}

TEST_F(Ewin, MappingsAndHandles) {
  EXPECT_EQ(ewin_CreateFileMapping(0), 0);
  Ewin_Handle mapping = ewin_CreateFileMapping(17);
  ASSERT_GE(mapping, 3);
  EXPECT_EQ(ewin_GetFileMappingSize(mapping), 17);
  EXPECT_EQ(ewin_GetFileMappingSize(0), -1);
  EXPECT_EQ(ewin_MapViewOfFile(0), nullptr);
  int dummy = 0;
  EXPECT_EQ(ewin_UnmapViewOfFile(&dummy), 0);

  // Into this process itself: a second, usable handle.
  Ewin_Handle self = ewin_OpenProcess(ewin_GetCurrentProcessId());
  ASSERT_NE(self, 0);
  Ewin_Handle dup = 0;
  ASSERT_NE(ewin_DuplicateHandle(mapping, self, &dup), 0);
  auto *view = static_cast<char *>(ewin_MapViewOfFile(mapping));
  std::strcpy(view, "shared");
  EXPECT_EQ(ReadMapping(dup), "shared");
  EXPECT_EQ(ewin_UnmapViewOfFile(view), 1);
  EXPECT_EQ(ewin_CloseHandle(dup), 1);

  // Into a process that has ended: refused. Not a process handle: refused.
  pid_t child = Child([] { return 0; });
  Ewin_Handle ended = ewin_OpenProcess(child);
  Wait(child);
  EXPECT_EQ(ewin_DuplicateHandle(mapping, ended, &dup), 0);
  EXPECT_EQ(ewin_DuplicateHandle(mapping, mapping, &dup), 0);
  EXPECT_EQ(ewin_OpenProcess(child), 0);
  EXPECT_EQ(ewin_OpenProcess(0), 0);
  EXPECT_EQ(ewin_CloseHandle(ended), 1);
  // Ended as well while its parent has not collected it yet: no message can reach it any more.
  child = Child([] { return 0; });
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0); // not reaped
  Ewin_Handle zombie = ewin_OpenProcess(child);
  EXPECT_EQ(ewin_DuplicateHandle(mapping, zombie, &dup), 0);
  EXPECT_EQ(dup, 0);
  ewin_CloseHandle(zombie);
  Wait(child);
  EXPECT_EQ(ewin_CloseHandle(self), 1);
  EXPECT_EQ(ewin_CloseHandle(mapping), 1);
  EXPECT_EQ(ewin_CloseHandle(0), 0);
  EXPECT_EQ(ewin_CloseHandle(mapping), 0);
}

// Named mappings: what is published can be opened by name (names stay inside the mappings
// folder), and a publication that no opening could take is refused, keeping the one before.
TEST_F(Ewin, NamedMappingsOpenWhatWasPublished) {
  for (const char *name : {"settings", "../settings", "a/b", "/abs"}) {
    SCOPED_TRACE(name);
    Ewin_Handle mapping = MappingWith(std::string("bytes of ") + name);
    ASSERT_NE(ewin_PublishFileMapping(mapping, name), 0);
    ewin_CloseHandle(mapping);
    Ewin_Handle opened = ewin_OpenFileMapping(name);
    EXPECT_EQ(ReadMapping(opened), std::string("bytes of ") + name);
    ewin_CloseHandle(opened);
  }
  std::vector<std::string> outside;
  for (const auto &entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().filename() != "mappings") outside.push_back(entry.path().filename());
  EXPECT_TRUE(outside.empty()) << outside.front();

  constexpr uint32_t kLargest = 64u << 20;
  Ewin_Handle large = ewin_CreateFileMapping(kLargest + 1);
  ASSERT_NE(large, 0);
  EXPECT_EQ(ewin_PublishFileMapping(large, "settings"), 0);
  Ewin_Handle opened = ewin_OpenFileMapping("settings");
  EXPECT_EQ(ReadMapping(opened), "bytes of settings");
  ewin_CloseHandle(opened);
  ewin_CloseHandle(large);

  for (const char *name : {"settings", "../settings", "a/b", "/abs"})
    EXPECT_NE(ewin_WithdrawFileMapping(name), 0);
  EXPECT_EQ(ewin_OpenFileMapping("settings"), 0);
  EXPECT_EQ(ewin_WithdrawFileMapping("settings"), 0);
}

// A name is published whenever its file name fits the folder, up to the longest file name (a
// name's characters other than letters, digits, "_" and "-" take three bytes each); a longer one
// is refused and leaves nothing in the folder.
TEST_F(Ewin, NamesUpToTheLongestFileNamePublish) {
  const struct {
    std::string name;
    bool published;
  } cases[] = {{std::string(255, 'n'), true},
               {std::string(85, '.'), true},
               {std::string(253, 'n') + ".", false},
               {std::string(256, 'n'), false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.substr(0, 1) + std::to_string(c.name.size()));
    Ewin_Handle mapping = MappingWith("bytes");
    EXPECT_EQ(ewin_PublishFileMapping(mapping, c.name.c_str()) != 0, c.published);
    ewin_CloseHandle(mapping);
    Ewin_Handle opened = ewin_OpenFileMapping(c.name.c_str());
    EXPECT_EQ(ReadMapping(opened), c.published ? "bytes" : "<unmappable>");
    ewin_CloseHandle(opened);
    EXPECT_EQ(ewin_WithdrawFileMapping(c.name.c_str()) != 0, c.published);
    EXPECT_TRUE(taviron::testing::FolderEntries(dir_ + "/mappings").empty());
  }
}

// Runs make() with each operator new failing in turn until it makes something (non-zero): a run
// that made nothing leaves the process's descriptors as they were; undo takes back what the
// successful run made.
template <class Made>
void SweepLeavesNoDescriptor(const std::function<Made()> &make, const std::function<void(Made)> &undo) {
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  Made made = 0;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        const int before = taviron::testing::OpenDescriptors();
        made = make();
        if (!made) {
          EXPECT_EQ(taviron::testing::OpenDescriptors(), before);
        }
        return made != 0;
      },
      [&] { undo(made); }, options);
}

// A call that runs out of memory after it opened a descriptor (an endpoint, a connection) closes
// it again: nothing is left open, and a window whose making failed does not stand in the way of
// the next window of its name.
TEST_F(Ewin, CallsThatRunOutOfMemoryLeaveNoDescriptor) {
  pid_t peer = Child([] {
    if (!ewin_CreateWindow("oom", "peer", nullptr)) return 1;
    pause();
    return 0;
  });
  ASSERT_NE(Await("oom", "peer"), 0);
  const struct {
    const char *name;
    std::function<Ewin_Window()> make;
  } cases[] = {
      {"window", [] { return ewin_CreateWindow("oom", "own", nullptr); }},
      {"found window", [] { return ewin_FindWindow("oom", "peer"); }},
      {"window of any title", [] { return ewin_FindWindow("oom", nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ewin_DestroyWindow(c.make()); // the bookkeeping the calls keep for the process is made first
    SweepLeavesNoDescriptor<Ewin_Window>(c.make, [](Ewin_Window made) { ewin_DestroyWindow(made); });
  }
  kill(peer, SIGKILL);
  Wait(peer);
}

// A process handle that cannot be recorded (no memory) closes the descriptor it opened for the
// process, whether the handle is opened or duplicated.
TEST_F(Ewin, ProcessHandlesThatRunOutOfMemoryLeaveNoDescriptor) {
  // Handles held open, so that the table has no spare entry left and each new handle asks for
  // memory.
  std::vector<Ewin_Handle> held;
  for (int i = 0; i < 100; ++i) held.push_back(ewin_CreateFileMapping(1));
  const Ewin_Handle self = ewin_OpenProcess(getpid());
  ASSERT_NE(self, 0);
  const struct {
    const char *name;
    std::function<Ewin_Handle()> make;
  } cases[] = {
      {"opened", [] { return ewin_OpenProcess(getpid()); }},
      {"duplicated", [&] {
         Ewin_Handle copy = 0;
         return ewin_DuplicateHandle(self, self, &copy) ? copy : 0;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SweepLeavesNoDescriptor<Ewin_Handle>(c.make, [&](Ewin_Handle made) {
      ewin_CloseHandle(made);
      held.push_back(ewin_CreateFileMapping(1)); // takes the entry the handle left spare
    });
  }
  ewin_CloseHandle(self);
  for (Ewin_Handle handle : held) ewin_CloseHandle(handle);
}

// A publication that runs out of memory is no publication: nothing stands under the name for
// another process to open, no descriptor is left, and what was published before stays.
TEST_F(Ewin, PublishingThatRunsOutOfMemoryLeavesNothing) {
  const Ewin_Handle before = MappingWith("before"), after = MappingWith("after");
  const struct {
    const char *name;
    const char *published; // under the name before the call
  } cases[] = {{"fresh", nullptr}, {"again", "before"}};
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.published) {
      ASSERT_NE(ewin_PublishFileMapping(before, c.name), 0);
    }
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **) {
          const int descriptors = taviron::testing::OpenDescriptors();
          if (ewin_PublishFileMapping(after, c.name)) return true;
          EXPECT_EQ(taviron::testing::OpenDescriptors(), descriptors);
          const pid_t reader = Child([&] {
            const Ewin_Handle opened = ewin_OpenFileMapping(c.name);
            return ReadMapping(opened) == (c.published ? c.published : "<unmappable>") ? 0 : 1;
          });
          EXPECT_EQ(Wait(reader), 0);
          return false;
        },
        options);
    EXPECT_NE(ewin_WithdrawFileMapping(c.name), 0);
  }
  ewin_CloseHandle(before);
  ewin_CloseHandle(after);
}

// A window that cannot be destroyed for want of memory stays whole: it still exists, its endpoint
// still takes connections, and destroying it again succeeds.
TEST_F(Ewin, AWindowNotDestroyedForWantOfMemoryStaysWhole) {
  const Ewin_Window w = ewin_CreateWindow("srv", "whole", nullptr);
  ASSERT_NE(w, 0);
  // A peer connected to it: the connection is taken once the message it posts arrives.
  const int peer = ConnectRaw("whole");
  ASSERT_GE(peer, 0);
  const std::string hello = taviron::ewin::FrameBytes({taviron::ewin::kPost, 0, 0, 0, 0, 0, 0}, "HELLO");
  ASSERT_EQ(send(peer, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
  const uint32_t helloId = ewin_RegisterWindowMessage("HELLO");
  Ewin_Msg msg{};
  bool connected = false;
  for (int i = 0; i < 500 && !connected; ++i) {
    connected = ewin_PeekMessage(&msg, 0, helloId, helloId, EWIN_PM_REMOVE) == 1;
    if (!connected) usleep(10000);
  }
  ASSERT_TRUE(connected);
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        if (ewin_DestroyWindow(w)) return true;
        EXPECT_NE(ewin_IsWindow(w), 0);
        EXPECT_EQ(ewin_FindWindow("srv", "whole"), w);
        return false;
      },
      options);
  EXPECT_EQ(ewin_IsWindow(w), 0);
  close(peer);
}

// What stands under a name in the mappings folder without being a published file is nothing
// published: a pipe nobody writes is never waited on, a folder never read (each opening runs in a
// child that an alarm ends should it wait).
TEST_F(Ewin, NamesThatHoldNoFileOpenNoMapping) {
  const std::string folder = dir_ + "/mappings";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder + "/folder").c_str(), 0700), 0);
  for (const char *name : {"pipe", "folder"}) {
    SCOPED_TRACE(name);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      return ewin_OpenFileMapping(name) == 0 ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

// Raw frames from a foreign writer: malformed ones are dropped, the window keeps working.
TEST_F(Ewin, MalformedFramesAreDropped) {
  Ewin_Window w = ewin_CreateWindow("srv", "raw", nullptr);
  ASSERT_NE(w, 0);
  const int fd = ConnectRaw("raw");
  ASSERT_GE(fd, 0);

  auto frame = [](uint8_t kind, uint8_t flags, uint32_t message, const std::string &name) {
    return taviron::ewin::FrameBytes({kind, flags, 0, 0, message, 5, 0}, name);
  };
  std::string good = frame(1, 0, 0, "RAW_MSG");
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string longName = frame(1, 0, 0, "RAW_MSG");
  longName[6] = 20; // claims more name than there is
  std::string nulName = frame(1, 0, 0, std::string("RA\0W", 4));
  const std::vector<std::string> bad = {
      "short", badMagic, longName, nulName,
      frame(9, 0, EWIN_WM_USER, ""),          // unknown kind
      frame(1, 1, EWIN_WM_USER, ""),          // claims a handle, carries none
      frame(1, 0, 0xC123, ""),                // registered id without its name
      frame(1, 0, EWIN_WM_USER, "RAW_MSG"),   // both an id and a name
      frame(3, 0, 0, "RAW_MSG"),              // reply with a name
      std::string(400, 'z'),                  // longer than any frame
  };
  for (const std::string &bytes : bad) send(fd, bytes.data(), bytes.size(), 0);
  send(fd, good.data(), good.size(), 0);
  Ewin_Msg msg{};
  for (int i = 0; i < 100 && !ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE); ++i) usleep(2000);
  EXPECT_EQ(msg.message, ewin_RegisterWindowMessage("RAW_MSG"));
  EXPECT_EQ(msg.wParam, 5);
  EXPECT_EQ(msg.window, w);
  EXPECT_EQ(ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE), 0);

  // A zero-length frame ends the connection; a descriptor passed with it is closed too.
  auto passed = [] { // descriptors of the memory file "passed" in this process
    std::size_t count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
      while (dirent *e = readdir(d)) {
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/memfd:passed", 13) == 0)
          ++count;
      }
      closedir(d);
    }
    return count;
  };
  int file = memfd_create("passed", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(taviron::ewin::SendFrame(fd, nullptr, 0, file, 0), 0);
  for (int i = 0; i < 100 && recv(fd, &msg, 1, MSG_DONTWAIT) != 0; ++i) {
    ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE);
    usleep(2000);
  }
  EXPECT_EQ(passed(), 1u);
  close(file);
  close(fd);
  ewin_DestroyWindow(w);
}

// A frame whose descriptor arrives while memory runs out is lost, but the descriptor that came
// with it is closed, not left open in the process.
TEST_F(Ewin, ADescriptorReceivedWithoutMemoryIsClosed) {
  Ewin_Window w = ewin_CreateWindow("srv", "raw", nullptr);
  ASSERT_NE(w, 0);
  const int fd = ConnectRaw("raw");
  ASSERT_GE(fd, 0);
  ewin_PeekMessage(nullptr, 0, 0, 0, EWIN_PM_NOREMOVE); // the connection is taken
  const auto passed = [] { // descriptors of the memory file "carried" in this process
    std::size_t count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
      while (dirent *e = readdir(d)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/memfd:carried", 14) == 0)
          ++count;
      }
      closedir(d);
    }
    return count;
  };
  // A post with a sealed memory file beside it, as another process sends a large mapping.
  const std::string bytes =
      taviron::ewin::FrameBytes({taviron::ewin::kPost, taviron::ewin::kFlagHandle, 0, 0, 0, 5, 0}, "CARRIED");
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        const int file = memfd_create("carried", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(write(file, "x", 1), 1);
        fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        EXPECT_EQ(taviron::ewin::SendFrame(fd, bytes.data(), bytes.size(), file, 0),
                  static_cast<ssize_t>(bytes.size()));
        close(file);
        Ewin_Msg msg{};
        const bool taken = ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE) != 0;
        if (taken) {
          EXPECT_EQ(ReadMapping(msg.lParam), "x");
          ewin_CloseHandle(msg.lParam);
          return true;
        }
        EXPECT_EQ(passed(), 0u);
        return false;
      },
      options);
  close(fd);
  ewin_DestroyWindow(w);
}

// Posts that travel together in one frame: each is taken as a frame of its own would be, in
// order, and one that is not a well-formed post is dropped alone; a batch whose header says more,
// or that comes with a descriptor, is dropped whole, and one cut off ends where it is cut.
TEST_F(Ewin, BatchesArePostsTakenOneByOne) {
  namespace frames = taviron::ewin;
  Ewin_Window w = ewin_CreateWindow("srv", "batches", nullptr);
  ASSERT_NE(w, 0);
  const int fd = ConnectRaw("batches");
  ASSERT_GE(fd, 0);

  auto post = [](int64_t wParam, uint8_t kind = frames::kPost, uint8_t flags = 0,
                 const std::string &bytes = "") {
    return frames::FrameBytes({kind, flags, 0, 0, 0, wParam, 0}, "BATCHED") + bytes;
  };
  auto batch = [](const std::vector<std::string> &posts, frames::FrameHeader header = {frames::kBatch}) {
    std::string bytes = frames::FrameBytes(header, "");
    for (const std::string &one : posts) frames::AppendToBatch(bytes, one.data(), one.size());
    return bytes;
  };
  std::string badMagic = post(90);
  badMagic[0] = 'X';
  const std::string cutOff = batch({post(4)}) + std::string("\xE8\x03\0\0", 4) + post(91);
  struct Sent {
    std::string bytes;
    bool withFile;
  };
  const std::vector<Sent> sent = {
      {batch({post(1), badMagic, post(92, frames::kSend), post(93, frames::kReply),
              post(94, frames::kPost, frames::kFlagHandle), post(2, frames::kPost, frames::kFlagBytes, "xyz"),
              post(95, frames::kPost, frames::kFlagBytes), post(3)}),
       false},
      {batch({post(96)}, {frames::kBatch, 0, 0, 0, 0, 7, 0}), false}, // a header that says more
      {batch({post(97)}, {frames::kBatch, frames::kFlagBytes}), false},
      {batch({post(98)}), true}, // a descriptor beside it
      {cutOff, false},
      {post(5), false},
  };
  int file = memfd_create("beside", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  for (const Sent &one : sent)
    ASSERT_EQ(frames::SendFrame(fd, one.bytes.data(), one.bytes.size(), one.withFile ? file : -1, 0),
              static_cast<ssize_t>(one.bytes.size()));
  close(file);

  alarm(60); // a post that never comes ends the test here
  const uint32_t batched = ewin_RegisterWindowMessage("BATCHED");
  std::vector<int64_t> taken;
  Ewin_Msg msg{};
  while (taken.empty() || taken.back() != 5) {
    ASSERT_EQ(ewin_GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, batched);
    EXPECT_EQ(msg.window, w);
    if (msg.wParam == 2) {
      EXPECT_EQ(ReadMapping(msg.lParam), "xyz");
    }
    ewin_CloseHandle(msg.lParam);
    taken.push_back(msg.wParam);
  }
  alarm(0);
  EXPECT_EQ(taken, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE), 0);
  close(fd);
  ewin_DestroyWindow(w);
}

TEST_F(Ewin, TickCountAdvances) {
  uint32_t before = ewin_GetTickCount();
  usleep(20000);
  uint32_t after = ewin_GetTickCount();
  EXPECT_GE(after - before, 19u);
  EXPECT_LT(after - before, 10000u);
}

// The runtime folder is used only when it is this user's alone, wherever it was named.
TEST_F(Ewin, RuntimeFolderMustBeThisUsersAlone) {
  std::string good = dir_ + "/good", open = dir_ + "/open", link = dir_ + "/link",
              foreign = dir_ + "/foreign", file = dir_ + "/file";
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  bool canGiveAway = chown(foreign.c_str(), getuid() + 1, getgid()) == 0;
  std::fclose(std::fopen(file.c_str(), "w"));
  struct Case {
    std::string path;
    bool used;
  };
  std::vector<Case> cases = {{good, true}, {open, false}, {link, false}, {file, false}};
  if (canGiveAway) cases.push_back({foreign, false});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    for (const char *variable : {"TAVIRON_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
      unsetenv("TAVIRON_RUNTIME_DIR");
      setenv(variable, variable[0] == 'X' ? dir_.c_str() : c.path.c_str(), 1);
      if (variable[0] == 'X') {
        // $XDG_RUNTIME_DIR/taviron standing where the case is.
        std::string place = dir_ + "/taviron";
        rename(c.path.c_str(), place.c_str());
        EXPECT_EQ(ewin_RuntimeDirectory() != nullptr, c.used) << variable;
        rename(place.c_str(), c.path.c_str());
      } else {
        EXPECT_EQ(ewin_RuntimeDirectory() != nullptr, c.used) << variable;
        EXPECT_EQ(ewin_CreateWindow("cls", "w", nullptr) != 0, c.used) << variable;
      }
      unsetenv(variable);
    }
  }
  setenv("TAVIRON_RUNTIME_DIR", dir_.c_str(), 1);
}

// Endpoints are this user's whatever the umask, and a connection from another user is closed
// unread even when the folder and endpoint have been opened to others.
TEST_F(Ewin, OnlyTheSameUserMayConnect) {
  mode_t saved = umask(0);
  Ewin_Window w = ewin_CreateWindow("srv", "mine", nullptr);
  umask(saved);
  ASSERT_NE(w, 0);
  std::string path = dir_ + "/srv.mine";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (getuid() != 0) GTEST_SKIP() << "another user is needed for the rest";

  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // This process serves its window while the other user tries.
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::thread serve([&] {
    Ewin_Msg msg{};
    while (!stop)
      if (ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE))
        ++received;
      else
        usleep(1000);
  });
  int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return 1;
        std::string frame = taviron::ewin::FrameBytes({1, 0, 0, 0, EWIN_WM_USER, 0, 0}, "");
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        // The window's process closes the connection (unread: the frame is thrown away).
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 5000) != 1) return 2;
        ssize_t got = recv(fd, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 3;
      },
      std::chrono::seconds(20));
  usleep(50000);
  stop = true;
  serve.join();
  if (result == taviron::testing::kCannotDrop) GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, 0);
  ewin_DestroyWindow(w);
}

// When the other process stops reading, posts are held for it up to a bound; the next post waits
// for room and is refused once nothing was taken for 20 s. Everything accepted arrives, in
// order, once it reads again.
TEST_F(Ewin, PostsToAProcessThatDoesNotReadAreHeldThenRefused) {
  static int go[2], count[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(count), 0);
  pid_t server = Child([] {
    uint32_t numbered = ewin_RegisterWindowMessage("NUMBERED");
    uint32_t quit = ewin_RegisterWindowMessage("QUIT_NOW");
    close(go[1]);
    if (!ewin_CreateWindow("srv", "stalled", nullptr)) return 2;
    char c;
    if (read(go[0], &c, 1) != 1) return 3; // not reading meanwhile
    int32_t received = 0;
    Ewin_Msg msg;
    while (ewin_GetMessage(&msg, 0, 0, 0) > 0 && msg.message != quit)
      if (msg.message == numbered && msg.wParam == received) ++received;
    return write(count[1], &received, sizeof received) == sizeof received ? 0 : 4;
  });
  Ewin_Window w = Await("srv", "stalled");
  ASSERT_NE(w, 0);
  alarm(90); // a post that waits for ever ends the test here
  uint32_t numbered = ewin_RegisterWindowMessage("NUMBERED");
  auto start = std::chrono::steady_clock::now();
  int32_t posted = 0;
  while (posted < 10000000 && ewin_PostMessage(w, numbered, posted, 0)) ++posted;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19900));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_GT(posted, 1000) << posted;
  EXPECT_LT(posted, 10000000) << posted;
  EXPECT_EQ(ewin_IsWindow(w), 1); // the connection stays

  char c = 1;
  ASSERT_EQ(write(go[1], &c, 1), 1);
  // What is held goes out while this process is in the interface.
  uint32_t quit = ewin_RegisterWindowMessage("QUIT_NOW");
  Ewin_Msg msg;
  while (!ewin_PostMessage(w, quit, 0, 0)) ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE);
  pollfd counted{count[0], POLLIN, 0};
  while (poll(&counted, 1, 1) == 0) ewin_PeekMessage(&msg, 0, 0, 0, EWIN_PM_REMOVE);
  int32_t received = -1;
  ASSERT_EQ(read(count[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, posted);
  EXPECT_EQ(Wait(server), 0);
  alarm(0);
  ewin_DestroyWindow(w); // a child of a later test would inherit the connection, lost by now
}

// Posts that wait behind a connection the other end does not read yet go on as batches when it
// reads: every one arrives, in order, with its mapping, whether it went in a batch or alone (a
// mapping too large to travel inside a frame goes alone, and so does a send among the posts).
TEST_F(Ewin, PostsHeldBehindAFullConnectionArriveInOrderWithTheirMappings) {
  static int go[2], count[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(count), 0);
  constexpr int32_t kPosts = 6000;
  static const auto text = [](int32_t i) {
    return "post " + std::to_string(i) + std::string(i % 1000 == 999 ? 70000 : i % 7, '.');
  };
  pid_t server = Child([] {
    const uint32_t numbered = ewin_RegisterWindowMessage("NUMBERED");
    const uint32_t quit = ewin_RegisterWindowMessage("QUIT_NOW");
    close(go[1]);
    if (!ewin_CreateWindow("srv", "held", [](Ewin_Window, uint32_t, Ewin_Param wp, Ewin_Param) -> Ewin_Param {
          return wp + 1;
        }))
      return 2;
    char c;
    if (read(go[0], &c, 1) != 1) return 3; // not reading meanwhile
    int32_t received = 0;                  // the posts taken in order, each with its mapping
    Ewin_Msg msg;
    while (ewin_GetMessage(&msg, 0, 0, 0) > 0 && msg.message != quit) {
      const bool next =
          msg.message == numbered && msg.wParam == received && ReadMapping(msg.lParam) == text(received);
      ewin_CloseHandle(msg.lParam);
      if (!next) break;
      ++received;
    }
    return write(count[1], &received, sizeof received) == sizeof received ? 0 : 4;
  });
  Ewin_Window w = Await("srv", "held");
  ASSERT_NE(w, 0);
  Ewin_Handle process = ewin_OpenProcess(server);
  ASSERT_NE(process, 0);
  const uint32_t numbered = ewin_RegisterWindowMessage("NUMBERED");
  auto postFrom = [&](int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
      Ewin_Handle mapping = MappingWith(text(i)), dup = 0;
      ASSERT_NE(ewin_DuplicateHandle(mapping, process, &dup), 0);
      ewin_CloseHandle(mapping);
      ASSERT_EQ(ewin_PostMessage(w, numbered, i, dup), 1) << i;
    }
  };
  postFrom(0, kPosts / 2);
  char c = 1;
  ASSERT_EQ(write(go[1], &c, 1), 1);
  Ewin_Param answer = 0;
  ASSERT_EQ(ewin_SendMessageTimeout(w, EWIN_WM_USER, 41, 0, EWIN_SMTO_BLOCK, 60000, &answer), 1);
  EXPECT_EQ(answer, 42);
  postFrom(kPosts / 2, kPosts);
  ewin_CloseHandle(process);
  ASSERT_EQ(ewin_PostMessage(w, ewin_RegisterWindowMessage("QUIT_NOW"), 0, 0), 1);
  EXPECT_EQ(ewin_DestroyWindow(w), 1); // what it holds goes out first
  int32_t received = -1;
  ASSERT_EQ(read(count[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, kPosts);
  EXPECT_EQ(Wait(server), 0);
}

} // namespace
