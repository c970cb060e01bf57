#include "esmg.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emsc.h"
#include "epmg.h"
#include "taviron_testing.h"

namespace {

struct Line {
  int32_t level;
  std::string text;
  bool operator==(const Line &other) const {
    return level == other.level && text == other.text;
  }
};
std::vector<Line> lines;
void PrintTo(const Line &line, std::ostream *out) { *out << line.level << " \"" << line.text << "\""; }
bool leaveReport = false;

int32_t Capture(int32_t level, const char *text, Eerr_ErrorReport **err) {
  lines.push_back({level, text});
  if (leaveReport && err) *err = eerr_CreateErrorReport("Capture", 1, 2, nullptr, "left", 0);
  return 1;
}

class EsmgLog : public ::testing::Test {
protected:
  void SetUp() override {
    lines.clear();
    leaveReport = false;
    unsetenv("TAVIRON_BATCH_RUN");
    esmg_SetLogFunction(Capture);
  }
  void TearDown() override { esmg_SetLogFunction(nullptr); }
};

TEST_F(EsmgLog, ChainsBecomeLogLines) {
  // outer (no message) chains inner; a "%" in names and messages is not a directive.
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("in%sner", 7, 2, nullptr, "%s", "100%d broke");
  chain = eerr_CreateErrorReport("outer", 3, 2, chain, nullptr);
  esmg_LogErrorContents(chain, nullptr, nullptr);
  const std::vector<Line> expected = {{1, "ERROR: #3 from outer"},
                                      {1, "ERROR:  in%sner failed"},
                                      {1, "ERROR: #7 from in%sner"},
                                      {1, "ERROR: 100%d broke"}};
  EXPECT_EQ(lines, expected);
  eerr_DeleteErrorReportEx(&chain);

  struct Case {
    int32_t severity;
    const char *message;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {1, "careful", {{1, "WARNING: #5 from f"}, {1, "WARNING: careful"}}},
      {7, "odd", {{1, "UNKNOWN: #5 from f"}, {1, "UNKNOWN: odd"}}},
      {-5, nullptr, {{1, "UNKNOWN: #5 from f"}}}, // no message and nothing beneath
      {0, "plain", {{1, "plain"}}},
      {-1, "chatty", {{0, "chatty"}}},
      {0, nullptr, {}},
  };
  for (const Case &c : cases) {
    lines.clear();
    Eerr_ErrorReport *report = eerr_CreateErrorReport("f", 5, c.severity, nullptr,
                                                      c.message ? "%s" : nullptr, c.message);
    esmg_LogErrorContents(report, nullptr, nullptr);
    EXPECT_EQ(lines, c.lines) << "severity " << c.severity;
    eerr_DeleteErrorReportEx(&report);
  }

  // A very long reporter name is not cut.
  lines.clear();
  std::string longName(600, 'n');
  Eerr_ErrorReport *report = eerr_CreateErrorReport(longName.c_str(), 1, 2, nullptr, "m", 0);
  esmg_LogErrorContents(report, nullptr, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ERROR: #1 from " + longName);
  eerr_DeleteErrorReportEx(&report);
}

TEST_F(EsmgLog, AReportInTheSlotStopsLogging) {
  Eerr_ErrorReport *held = eerr_CreateErrorReport("before", 1, 2, nullptr, "held", 0);
  Eerr_ErrorReport *slot = held;
  EXPECT_EQ(esmg_LogMessage(1, &slot, "x %d", 1), 0);
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("f", 1, 2, nullptr, "m", 0);
  esmg_LogErrorContents(chain, nullptr, &slot);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(slot, held);
  eerr_DeleteErrorReportEx(&slot);
  eerr_DeleteErrorReportEx(&chain);

  EXPECT_EQ(esmg_LogMessage(1, nullptr, nullptr), 0);
  const char *refused = "%n";
  EXPECT_EQ(esmg_LogMessage(1, nullptr, refused, 0), 0); // refused format: nothing logged
  EXPECT_TRUE(lines.empty());
}

TEST_F(EsmgLog, AReportLeftByTheLogFunctionIsDropped) {
  leaveReport = true;
  Eerr_ErrorReport *slot = nullptr;
  EXPECT_NE(esmg_LogMessage(0, &slot, "value %d", 42), 0);
  EXPECT_EQ(slot, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (Line{0, "value 42"}));
  EXPECT_EQ(esmg_GetLogFunction(), Capture);
}

TEST_F(EsmgLog, InterruptedProcessLogsNoErrors) {
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("f", 1, 2, nullptr, "m", 0);
  esmg_InterruptSet();
  esmg_LogError(nullptr, chain, nullptr, nullptr);
  EXPECT_TRUE(lines.empty());
  esmg_InterruptClear();
  esmg_LogError(nullptr, chain, nullptr, nullptr);
  EXPECT_EQ(lines.size(), 2u);
  eerr_DeleteErrorReportEx(&chain);
}

TEST_F(EsmgLog, InterruptLooksForTheCancelMessageAtMostEvery1500ms) {
  uint32_t cancel = ewin_RegisterWindowMessage("NORIX_APP_CANCEL");
  usleep(1600 * 1000); // whatever looked before is long enough ago
  // WM_QUIT passes every filter; it is not taken for a cancel and stays queued.
  ewin_PostQuitMessage(3);
  EXPECT_EQ(esmg_InterruptQuery(), 0);
  Ewin_Msg msg{};
  EXPECT_EQ(ewin_PeekMessage(&msg, 0, EWIN_WM_QUIT, EWIN_WM_QUIT, EWIN_PM_REMOVE), 1);
  // Looked a moment ago: a cancel posted now is not seen yet.
  ewin_PostMessage(0, cancel, 0, 0);
  EXPECT_EQ(esmg_InterruptQuery(), 0);
  usleep(1600 * 1000);
  EXPECT_EQ(esmg_InterruptQuery(), 1);
  EXPECT_EQ(ewin_PeekMessage(&msg, 0, cancel, cancel, EWIN_PM_NOREMOVE), 0); // taken
  EXPECT_EQ(esmg_InterruptQuery(), 1); // sticky
  esmg_InterruptClear();
  EXPECT_EQ(esmg_InterruptQuery(), 0);
  esmg_InterruptSet();
  EXPECT_EQ(esmg_InterruptQuery(), 1);
  esmg_InterruptClear();
}

// The batch log file gathers pieces until a line ends or 1024 characters would be reached.
TEST_F(EsmgLog, BatchLogFileWritesWholeLines) {
  esmg_SetLogFunction(nullptr);
  setenv("TAVIRON_BATCH_RUN", "", 1); // exists, whatever its value
  EXPECT_EQ(esmg_IsBatchRun(), 1);
  const taviron::testing::TempDir scratch("esmg_log");
  std::string file = scratch / "batch.log";
  auto contents = [&] { return taviron::testing::ReadText(file); };
  EXPECT_EQ(esmg_LogFileGet(), nullptr);
  esmg_LogFileWrite("lost\n"); // no file yet
  esmg_LogFileSet(file.c_str());
  esmg_LogFileSet("/elsewhere.log");
  EXPECT_STREQ(esmg_LogFileGet(), file.c_str());

  esmg_LogFileWrite("part one, ");
  esmg_LogFileWrite(nullptr);
  esmg_LogFileWrite("");
  EXPECT_EQ(contents(), "");
  esmg_LogFileWrite("part two\n");
  EXPECT_EQ(contents(), "part one, part two\n");

  esmg_LogMessage(1, nullptr, "first %s", "line");
  EXPECT_EQ(contents(), "part one, part two\nfirst line\r\n");
  esmg_LogMessage(7, nullptr, "second");
  EXPECT_EQ(contents(), "part one, part two\nfirst line\r\nsecond\r\n");

  // 1000 characters wait; 24 more would reach 1024 and go out at once.
  std::string before = contents();
  esmg_LogFileWrite(std::string(1000, 'a').c_str());
  EXPECT_EQ(contents(), before);
  esmg_LogFileWrite(std::string(23, 'b').c_str());
  EXPECT_EQ(contents(), before);
  esmg_LogFileWrite("c");
  EXPECT_EQ(contents(), before + std::string(1000, 'a') + std::string(23, 'b') + "c");

  // An error chain logged in a batch run.
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("inner", 2, 2, nullptr, "bad input", 0);
  chain = eerr_CreateErrorReport("outer", 1, 2, chain, nullptr);
  before = contents();
  esmg_LogErrorContents(chain, nullptr, nullptr);
  EXPECT_EQ(contents(), before +
                            "ERROR: #1 from outer\r\nERROR:  inner failed\r\n"
                            "ERROR: #2 from inner\r\nERROR: bad input\r\n");
  eerr_DeleteErrorReportEx(&chain);
  unsetenv("TAVIRON_BATCH_RUN");
}

// Text that could not reach the batch log file (no folder for it, a full disk) waits for the next
// write, and text still gathered when the process exits is written then: no piece is lost.
TEST_F(EsmgLog, BatchLogLosesNoPiece) {
  if (esmg_LogFileGet()) GTEST_SKIP() << "the batch log file is set once per process: run alone (ctest does)";
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  const taviron::testing::TempDir scratch("esmg_log");
  const std::string file = scratch / "batch.log";
  esmg_LogFileSet(file.c_str());
  const struct {
    const char *target; // where the log file's name leads; null: a plain file
    const char *piece;
  } steps[] = {{"missing/batch.log", "one\n"}, {"/dev/full", "two\n"}, {nullptr, "three\n"}};
  for (const auto &step : steps) {
    unlink(file.c_str());
    if (step.target) {
      ASSERT_EQ(symlink(step.target, file.c_str()), 0);
    }
    esmg_LogFileWrite(step.piece);
  }
  EXPECT_EQ(taviron::testing::ReadText(file), "one\ntwo\nthree\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    esmg_LogFileWrite("last words"); // no line end
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(taviron::testing::ReadText(file), "one\ntwo\nthree\nlast words");
}

// A write the file takes only in part (a full disk; here a file size limit stands for one) leaves
// no torn record: the record waits whole for the next piece, and one too long to wait is reported.
TEST_F(EsmgLog, BatchLogRecordIsWrittenWholeOrNotAtAll) {
  if (esmg_LogFileGet()) GTEST_SKIP() << "the batch log file is set once per process: run alone (ctest does)";
  const taviron::testing::TempDir scratch("esmg_log");
  const std::string file = scratch / "batch.log";
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The size limit is for this process alone; its standard error goes to the pipe.
    signal(SIGXFSZ, SIG_IGN);
    dup2(errPipe[1], 2);
    esmg_LogFileSet(file.c_str());
    esmg_LogFileWrite("head\n");
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t open = limit.rlim_cur;
    limit.rlim_cur = 15; // room for 10 characters after "head\n"
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    esmg_LogFileWrite((std::string(2000, 'x') + "\n").c_str()); // too long to wait
    esmg_LogFileWrite("a line of more than ten\n");                // waits
    limit.rlim_cur = open;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    esmg_LogFileWrite("tail\n");
    _exit(0);
  }
  close(errPipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string err;
  char chunk[512];
  for (ssize_t got; (got = read(errPipe[0], chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<std::size_t>(got));
  close(errPipe[0]);
  EXPECT_EQ(taviron::testing::ReadText(file), "head\na line of more than ten\ntail\n");
  EXPECT_EQ(err, "esmg_LogFileWrite: 2001 of 2001 characters could not be written to " + file + ": " +
                     std::strerror(EFBIG) + "\n");
}

// A batch log file that is a pipe nothing reads is not waited on: the text waits for a reader,
// and once one reads, it gets every piece in order. (The alarm only ends a child that waits.)
TEST_F(EsmgLog, BatchLogPipeWithoutReaderIsNotWaitedOn) {
  if (esmg_LogFileGet()) GTEST_SKIP() << "the batch log file is set once per process: run alone (ctest does)";
  const taviron::testing::TempDir scratch("esmg_log");
  const std::string file = scratch / "batch.log";
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    esmg_LogFileSet(file.c_str());
    esmg_LogFileWrite("one\n");
    const int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader < 0) _exit(2);
    esmg_LogFileWrite("two\n");
    char got[64] = {};
    const ssize_t n = read(reader, got, sizeof got - 1);
    _exit(n == 8 && std::string(got) == "one\ntwo\n" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child waited on the pipe until its alarm";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// Lines logged at once by threads of several processes in a batch run: every line reaches the
// batch log file whole and once, a short one as a long one (more than the C library buffers).
TEST_F(EsmgLog, BatchLogLinesOfConcurrentWritersStayWhole) {
  if (esmg_LogFileGet()) GTEST_SKIP() << "the batch log file is set once per process: run alone (ctest does)";
  esmg_SetLogFunction(nullptr);
  setenv("TAVIRON_BATCH_RUN", "1", 1);
  const taviron::testing::TempDir scratch("esmg_log");
  const std::string file = scratch / "batch.log";
  esmg_LogFileSet(file.c_str());
  constexpr int kProcesses = 3, kThreads = 3, kLines = 60;
  auto line = [](int writer, int i) {
    return "w" + std::to_string(writer) + " " + std::to_string(i) + " " + std::string(i % 2 ? 5000 : 300, 'a' + writer);
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child > 0) {
      children.push_back(child);
      continue;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, writer = p * kThreads + t] {
        for (int i = 0; i < kLines; ++i) esmg_LogMessage(1, nullptr, "%s", line(writer, i).c_str());
      });
    for (std::thread &thread : threads) thread.join();
    _exit(0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  unsetenv("TAVIRON_BATCH_RUN");
  std::multiset<std::string> expected, written;
  for (int writer = 0; writer < kProcesses * kThreads; ++writer)
    for (int i = 0; i < kLines; ++i) expected.insert(line(writer, i) + "\r");
  std::ifstream in(file, std::ios::binary);
  for (std::string text; std::getline(in, text);) written.insert(text);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "lines were lost, cut or mixed";
}

// Without log function, session or batch run, a line ends in a message box captioned with the
// application title; level 0 only when the preference says "verbose" (any case). An unconnected
// process asks no session manager for it; a batch run reads it from the local preferences.
TEST_F(EsmgLog, MessageBoxRouteAndTheTerseFlag) {
  esmg_SetLogFunction(nullptr);
  // The runtime folder outlives the test: the library may make it again when the process ends.
  static const taviron::testing::TempDir scratch("esmg_log");
  const std::string pattern = scratch.str();
  setenv("TAVIRON_RUNTIME_DIR", pattern.c_str(), 1);
  setenv("TAVIRON_SESSION_MANAGER_NAME", "nobody-here", 1);
  setenv("NORIX_PREFERENCES_PATH", pattern.c_str(), 1);
  EXPECT_STREQ(esmg_ApplicationTitleGet(), "NORIX TAVIRON");
  {
    taviron::testing::CapturedOutput output;
    esmg_LogMessage(0, nullptr, "verbose before connect");
    esmg_LogMessage(1, nullptr, "always");
    EXPECT_EQ(output.Err(), "NORIX TAVIRON: verbose before connect\nNORIX TAVIRON: always\n");
  }
  {
    taviron::testing::CapturedOutput output;
    esmg_SessionConnect("app", 1, nullptr); // no session manager: terse
    output.Clear();
    esmg_LogMessage(0, nullptr, "hidden");
    EXPECT_EQ(output.Err(), "");
  }
  std::ofstream(std::string(pattern) + "/preferences.prf") << "zav/log_message_level = VERBOSE\n";
  setenv("TAVIRON_BATCH_RUN", "1", 1);
  const std::string logFile = std::string(pattern) + "/batch.log";
  esmg_LogFileSet(logFile.c_str());
  {
    taviron::testing::CapturedOutput output;
    esmg_SessionConnect("app", 1, nullptr);
    esmg_LogMessage(0, nullptr, "logged %d", 0);
    unsetenv("TAVIRON_BATCH_RUN");
    output.Clear();
    EXPECT_STREQ(esmg_ApplicationTitleSet("My Tool"), "My Tool");
    esmg_LogMessage(0, nullptr, "shown %d", 0);
    EXPECT_EQ(output.Err(), "My Tool: shown 0\n");
  }
  EXPECT_EQ(taviron::testing::ReadText(logFile), "logged 0\r\n");
  // The title set again from the title itself.
  EXPECT_STREQ(esmg_ApplicationTitleSet(esmg_ApplicationTitleGet()), "My Tool");
  EXPECT_STREQ(esmg_ApplicationTitleGet(), "My Tool");
  esmg_ApplicationTitleSet(nullptr);
  EXPECT_STREQ(esmg_ApplicationTitleGet(), "NORIX TAVIRON");
  unsetenv("NORIX_PREFERENCES_PATH");
}

TEST_F(EsmgLog, MessageBoxAnswersWithTheDefaultButton) {
  taviron::testing::CapturedOutput output;
  EXPECT_EQ(esmg_MessageBox("Continue?", "Question", ESMG_MB_YESNO), ESMG_IDYES);
  EXPECT_EQ(esmg_MessageBox("Continue?", "Question", ESMG_MB_YESNO | ESMG_MB_DEFBUTTON2),
            ESMG_IDNO);
  EXPECT_EQ(esmg_MessageBox("x", "y", ESMG_MB_OK | ESMG_MB_ICONERROR), ESMG_IDOK);
  EXPECT_EQ(esmg_MessageBox("x", "y", ESMG_MB_ABORTRETRYIGNORE | ESMG_MB_DEFBUTTON3),
            ESMG_IDIGNORE);
  EXPECT_EQ(output.Err().substr(0, 20), "Question: Continue?\n");
}

int32_t DebugOutput(int32_t level, Eerr_ErrorReport **err, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t result = esmg_DebugOutputLog(level, err, format, ap);
  va_end(ap);
  return result;
}

TEST_F(EsmgLog, DebugOutputSkipsHeldReportsAndFreesItsText) {
  int64_t live = emsc_TestLiveBlocks();
  EXPECT_EQ(DebugOutput(1, nullptr, "job %d", 3), 1);
  EXPECT_EQ(DebugOutput(1, nullptr, nullptr), 0);
  Eerr_ErrorReport *held = eerr_CreateErrorReport("f", 1, 2, nullptr, "m", 0);
  EXPECT_EQ(DebugOutput(1, &held, "job"), 0);
  eerr_DeleteErrorReportEx(&held);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
  // Memory that runs out loses the line and leaks nothing: the text was left on the heap when the
  // wrapped line could not be made.
  taviron::testing::SweepOptions options{.limit = 50, .reports = false};
  taviron::testing::SweepAllocationFailures(
      [](Eerr_ErrorReport **) { return DebugOutput(1, nullptr, "job %d, a line longer than a short text", 4) == 1; }, options);
}

// Running out of memory loses the line, never the process, and leaks nothing.
TEST_F(EsmgLog, AllocationFailuresLoseTheLineOnly) {
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("inner", 2, 2, nullptr, "bad", 0);
  chain = eerr_CreateErrorReport("outer", 1, 2, chain, nullptr);
  taviron::testing::SweepOptions options{.limit = 50, .reports = false};
  options.prepare = [] {
    lines.clear();
    lines.reserve(8);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        esmg_LogErrorContents(chain, nullptr, nullptr);
        esmg_LogMessage(1, nullptr, "tail %d", 1);
        if (lines.size() == 5) return true;
        EXPECT_EQ(lines.size(), 4u); // one line lost
        return false;
      },
      options);
  eerr_DeleteErrorReportEx(&chain);
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(esmg_ApplicationTitleSet("T"), nullptr);
  }
  EXPECT_STREQ(esmg_ApplicationTitleGet(), "NORIX TAVIRON");
  // A title that cannot be copied leaves the one set before.
  EXPECT_STREQ(esmg_ApplicationTitleSet("Kept"), "Kept");
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(esmg_ApplicationTitleSet("New"), nullptr);
  }
  EXPECT_STREQ(esmg_ApplicationTitleGet(), "Kept");
  esmg_ApplicationTitleSet(nullptr);
}

void Called(void *data) { ++*static_cast<int *>(data); }

std::vector<std::pair<int32_t, intptr_t>> broadcasts;
std::vector<Esmg_Protocol *> broadcastRecords;
void Keep(Esmg_Protocol *record, int32_t kind, intptr_t destination) {
  broadcasts.emplace_back(kind, destination);
  broadcastRecords.push_back(esmg_CopyProtocol(record));
}

// In the session manager the session log callback runs here or is handed to the broadcast
// function for its process.
TEST_F(EsmgLog, SessionLogCallbackInTheManager) {
  esmg_SessionCreate();
  esmg_SetBroadcastProtocolFunc(Keep);
  int count = 0;
  esmg_InvokeSessionLogCallback(nullptr); // none stored
  esmg_AddSessionLogCallback(Called, &count, 12345, 1);
  esmg_InvokeSessionLogCallback(nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(broadcasts.empty());

  esmg_AddSessionLogCallback(Called, &count, 4242, 0);
  esmg_InvokeSessionLogCallback(nullptr);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0], (std::pair<int32_t, intptr_t>{ESMG_DEST_PROCESS, 4242}));
  EXPECT_EQ(broadcastRecords[0]->type, 54);
  EXPECT_EQ(broadcastRecords[0]->w[3].p, &count);

  esmg_ClearSessionLogCallback();
  esmg_InvokeSessionLogCallback(nullptr);
  EXPECT_EQ(broadcasts.size(), 1u);
  for (Esmg_Protocol *record : broadcastRecords) esmg_FreeProtocol(record);
  broadcastRecords.clear();
  esmg_SetBroadcastProtocolFunc(nullptr);
}

} // namespace
