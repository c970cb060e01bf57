// Process control, commands, sequences and DLL invocation: through the test session manager in
// another process, through a process control function, in the session manager, and run here.
#include "esmg.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_testing.h"
#include "session_fixture.h"
#include "edll.h"
#include "efio.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

class Processes : public taviron::testing::SessionFixture {
protected:
  void TearDown() override {
    esmg_SetProcessControlFunc(nullptr);
    unsetenv("NORIX_BIN_PATH");
    SessionFixture::TearDown();
  }
  static std::string Slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Whether the report is the reporter's, with the code, severity and message.
void ExpectReport(const Eerr_ErrorReport *report, const char *reporter, int32_t code,
                  int32_t severity, const std::string &message) {
  ASSERT_NE(report, nullptr) << message;
  EXPECT_STREQ(report->reporter, reporter);
  EXPECT_EQ(report->code, code);
  EXPECT_EQ(report->severity, severity);
  EXPECT_EQ(std::string(report->message ? report->message : ""), message);
}

void TermCallback(int32_t, void *) {}

TEST_F(Processes, StartWithABadKindOrNameSendsNothing) {
  StartManager({});
  Connect("starter", ESMG_CONNECT_APPLICATION);
  char *const viewer[] = {const_cast<char *>("viewer"), nullptr};
  char *const nameless[] = {nullptr};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_ProcessStart(3, 1, viewer, &err), 0);
  ExpectReport(err, "esmg_ProcessStart", 1, EERR_FATAL, "Invalid process type or name!");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_ProcessStart(ESMG_PROCESS_APPLICATION, 1, nameless, &err), 0);
  ExpectReport(err, "esmg_ProcessStart", 1, EERR_FATAL, "Invalid process type or name!");
  eerr_DeleteErrorReportEx(&err);
  std::vector<Esmg_Protocol *> waits = Settled("WAIT");
  EXPECT_EQ(Types(waits), std::vector<int32_t>{16}); // the connection's own preference only
  Free(waits);
  std::vector<Esmg_Protocol *> posts = Received("POST", 0);
  EXPECT_TRUE(posts.empty());
  Free(posts);
}

TEST_F(Processes, RequestsGoToTheSessionManager) {
  StartManager({"--pid", "4242", "--handle", "77"});
  Connect("controller", ESMG_CONNECT_APPLICATION);
  char *const viewer[] = {const_cast<char *>("viewer"), const_cast<char *>("-x"), nullptr};
  char *const command[] = {const_cast<char *>("viewer"), const_cast<char *>("zoom"), nullptr};
  int data = 0;
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_ProcessStart(ESMG_PROCESS_APPLICATION, 2, viewer, &err), 4242);
  esmg_ProcessStop(12, &err);
  EXPECT_EQ(esmg_IsProcessRunning(12, &err), 1);
  EXPECT_EQ(esmg_IsProcessReady(12, &err), 1);
  esmg_ProcessAddTermCallback(12, TermCallback, &data, &err);
  esmg_ProcessRemoveTermCallback(12, &err);
  EXPECT_EQ(esmg_IsPreviousProcessReadyBySameName("viewer", &err), 1);
  esmg_ProcessChangeName("renamed", &err);
  EXPECT_EQ(esmg_GetAppHandle("viewer", &err), 77);
  esmg_SendCommand(2, command, &err);
  EXPECT_EQ(err, nullptr);

  std::vector<Esmg_Protocol *> waits = Settled("WAIT");
  ASSERT_EQ(Types(waits), (std::vector<int32_t>{16, 37, 38, 39, 40, 46, 47, 15}));
  EXPECT_EQ(waits[1]->w[4].i, ESMG_PROCESS_APPLICATION);
  ASSERT_EQ(waits[1]->w[2].i, 2);
  EXPECT_STREQ(waits[1]->w[3].sa[1], "-x");
  EXPECT_EQ(waits[2]->w[5].i, 12);
  EXPECT_STREQ(waits[5]->w[2].s, "viewer");
  EXPECT_STREQ(waits[6]->w[2].s, "renamed");
  Free(waits);
  std::vector<Esmg_Protocol *> posts = Received("POST", 3);
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{41, 42, 4}));
  EXPECT_EQ(posts[0]->w[5].i, 12);
  EXPECT_EQ(posts[0]->w[7].p, reinterpret_cast<void *>(TermCallback)); // the token came back
  EXPECT_EQ(posts[0]->w[8].p, &data);
  ASSERT_EQ(posts[2]->w[2].i, 2);
  EXPECT_STREQ(posts[2]->w[3].sa[0], "viewer");
  Free(posts);
}

TEST_F(Processes, RefusalsOfTheSessionManager) {
  StartManager({"--error", "37", "--error", "38", "--error", "39", "--error", "40", "--pid",
                std::to_string(getpid())});
  Connect("refused", ESMG_CONNECT_APPLICATION);
  char *const viewer[] = {const_cast<char *>("viewer"), nullptr};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_ProcessStart(ESMG_PROCESS_NAMED, 1, viewer, &err), 0);
  ExpectReport(err, "esmg_ProcessStart", 1, EERR_FATAL, "Error starting process (viewer)!");
  eerr_DeleteErrorReportEx(&err);
  esmg_ProcessStop(12, &err);
  ExpectReport(err, "esmg_ProcessStop", 2, EERR_FATAL, "Unable to stop process (12)!");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_IsProcessRunning(12, &err), 0);
  EXPECT_EQ(esmg_IsProcessReady(12, &err), 0);
  EXPECT_EQ(esmg_IsPreviousProcessReadyBySameName("refused", &err), 0); // that is this process
  EXPECT_EQ(err, nullptr);
}

TEST_F(Processes, UnansweredRequests) {
  StartManager({"--no-reply-to", "37", "--no-reply-to", "39", "--no-reply-to", "40",
                "--no-reply-to", "15", "--no-reply-to", "46", "--no-reply-to", "44"});
  Connect("ignored", ESMG_CONNECT_APPLICATION);
  char *const viewer[] = {const_cast<char *>("viewer"), nullptr};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_ProcessStart(ESMG_PROCESS_APPLICATION, 1, viewer, &err), 0);
  ExpectReport(err, "esmg_ProcessStart", 1, EERR_FATAL,
               "Improper response from session manager, Error starting process (viewer)!");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_IsProcessRunning(12, &err), 0);
  ExpectReport(err, "esmg_IsProcessRunning", 1, EERR_FATAL,
               "Failed when waiting for response from process query");
  eerr_DeleteErrorReportEx(&err);
  // No answer is no "not ready", no "none by that name": each says so.
  EXPECT_EQ(esmg_IsProcessReady(12, &err), 0);
  ExpectReport(err, "esmg_IsProcessReady", 1, EERR_FATAL,
               "Failed when waiting for response from process query");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_GetAppHandle("viewer", &err), 0);
  ExpectReport(err, "esmg_GetAppHandle", 1, EERR_FATAL,
               "No response from session manager, unable to find the application viewer");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_IsPreviousProcessReadyBySameName("viewer", &err), 0);
  ExpectReport(err, "esmg_IsPreviousProcessReadyBySameName", 1, EERR_FATAL,
               "No response from session manager, unable to look for a process named viewer");
  eerr_DeleteErrorReportEx(&err);
  esmg_DLLFunctionInvoke("C", "D", "I", "F", 0, &err);
  ExpectReport(err, "esmg_DLLFunctionInvoke", 513, EERR_WARNING, "Error invoking C:I->F with D");
  eerr_DeleteErrorReportEx(&err);
}

// A reply of another type than the request answers nothing: each waiting request takes it for no
// answer, as it takes none.
TEST_F(Processes, RepliesOfAnotherTypeAreNoAnswers) {
  StartManager({"--reply-as", "37=4", "--reply-as", "38=4", "--reply-as", "39=4", "--reply-as", "40=4",
                "--reply-as", "15=4", "--reply-as", "46=4", "--reply-as", "47=4", "--reply-as", "44=4"});
  Connect("answered", ESMG_CONNECT_APPLICATION);
  static char *const viewer[] = {const_cast<char *>("viewer"), nullptr};
  struct Case {
    const char *reporter;
    int32_t code;
    int32_t severity;
    const char *message;
    void (*call)(Eerr_ErrorReport **);
  };
  const Case cases[] = {
      {"esmg_ProcessStart", 1, EERR_FATAL, "Improper response from session manager, Error starting process (viewer)!",
       [](Eerr_ErrorReport **err) { EXPECT_EQ(esmg_ProcessStart(ESMG_PROCESS_APPLICATION, 1, viewer, err), 0); }},
      {"esmg_ProcessStop", 1, EERR_FATAL, "No response from session manager, unable to stop process (12)!",
       [](Eerr_ErrorReport **err) { esmg_ProcessStop(12, err); }},
      {"esmg_IsProcessRunning", 1, EERR_FATAL, "Failed when waiting for response from process query",
       [](Eerr_ErrorReport **err) { EXPECT_EQ(esmg_IsProcessRunning(12, err), 0); }},
      {"esmg_IsProcessReady", 1, EERR_FATAL, "Failed when waiting for response from process query",
       [](Eerr_ErrorReport **err) { EXPECT_EQ(esmg_IsProcessReady(12, err), 0); }},
      {"esmg_GetAppHandle", 1, EERR_FATAL, "No response from session manager, unable to find the application viewer",
       [](Eerr_ErrorReport **err) { EXPECT_EQ(esmg_GetAppHandle("viewer", err), 0); }},
      {"esmg_IsPreviousProcessReadyBySameName", 1, EERR_FATAL,
       "No response from session manager, unable to look for a process named viewer",
       [](Eerr_ErrorReport **err) { EXPECT_EQ(esmg_IsPreviousProcessReadyBySameName("viewer", err), 0); }},
      {"esmg_ProcessChangeName", 1, EERR_FATAL, "No response from session manager, the process name was not changed",
       [](Eerr_ErrorReport **err) { esmg_ProcessChangeName("renamed", err); }},
      {"esmg_DLLFunctionInvoke", 513, EERR_WARNING, "Error invoking C:I->F with D",
       [](Eerr_ErrorReport **err) { esmg_DLLFunctionInvoke("C", "D", "I", "F", 0, err); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reporter);
    Eerr_ErrorReport *err = nullptr;
    c.call(&err);
    ExpectReport(err, c.reporter, c.code, c.severity, c.message);
    eerr_DeleteErrorReportEx(&err);
  }
}

// Requests that change something and get no answer say so; without a session the change cannot
// have happened either.
TEST_F(Processes, UnansweredChangesAreReported) {
  struct Case {
    const char *reporter;
    const char *message;
    void (*call)(Eerr_ErrorReport **);
  };
  const Case cases[] = {
      {"esmg_ProcessStop", "No response from session manager, unable to stop process (12)!",
       [](Eerr_ErrorReport **err) { esmg_ProcessStop(12, err); }},
      {"esmg_ProcessChangeName", "No response from session manager, the process name was not changed",
       [](Eerr_ErrorReport **err) { esmg_ProcessChangeName("renamed", err); }},
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    c.call(&err);
    ExpectReport(err, c.reporter, 1, EERR_FATAL, c.message);
    eerr_DeleteErrorReportEx(&err);
  }
  StartManager({"--no-reply-to", "38", "--no-reply-to", "47"});
  Connect("ignored", ESMG_CONNECT_APPLICATION);
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    c.call(&err);
    ExpectReport(err, c.reporter, 1, EERR_FATAL, c.message);
    eerr_DeleteErrorReportEx(&err);
  }
  std::vector<Esmg_Protocol *> waits = Settled("WAIT");
  EXPECT_EQ(Types(waits), (std::vector<int32_t>{16, 38, 47}));
  Free(waits);
}

// Without a session nobody answers the questions about processes: 0 comes with a report, never
// as an answer.
TEST_F(Processes, QuestionsWithoutASessionAreReported) {
  struct Case {
    const char *reporter;
    const char *message;
    int32_t (*call)(Eerr_ErrorReport **);
  };
  const Case cases[] = {
      {"esmg_IsProcessRunning", "Failed when waiting for response from process query",
       [](Eerr_ErrorReport **err) { return esmg_IsProcessRunning(12, err); }},
      {"esmg_IsProcessReady", "Failed when waiting for response from process query",
       [](Eerr_ErrorReport **err) { return esmg_IsProcessReady(12, err); }},
      {"esmg_GetAppHandle", "No response from session manager, unable to find the application NULL",
       [](Eerr_ErrorReport **err) { return esmg_GetAppHandle(nullptr, err); }},
      {"esmg_IsPreviousProcessReadyBySameName",
       "No response from session manager, unable to look for a process named viewer",
       [](Eerr_ErrorReport **err) { return esmg_IsPreviousProcessReadyBySameName("viewer", err); }},
  };
  ASSERT_EQ(esmg_SessionIsStarted(), 0);
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(c.call(&err), 0) << c.reporter;
    ExpectReport(err, c.reporter, 1, EERR_FATAL, c.message);
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(c.call(nullptr), 0) << c.reporter; // a null slot drops the report
  }
}

std::vector<std::string> requests;
int32_t Control(Esmg_Protocol *request, Eerr_ErrorReport **) {
  std::string line = std::to_string(request->type) + " " + std::to_string(request->w[5].i);
  for (int32_t i = 0; i < request->w[2].i; ++i) line += std::string(" ") + request->w[3].sa[i];
  if (request->type == 37) line += " kind " + std::to_string(request->w[4].i);
  if (request->w[7].p) line += " callback";
  requests.push_back(line);
  return request->type == 37 ? 99 : 1;
}

// The session manager's own process control function takes the requests; nothing is sent.
TEST_F(Processes, ProcessControlFunctionTakesTheRequests) {
  EXPECT_EQ(esmg_SetProcessControlFunc(Control), Control);
  char *const app[] = {const_cast<char *>("app"), const_cast<char *>("-v"), nullptr};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(esmg_ProcessStart(ESMG_PROCESS_NAMED, 2, app, &err), 99);
  esmg_ProcessStop(5, &err);
  EXPECT_EQ(esmg_IsProcessRunning(5, &err), 1);
  EXPECT_EQ(esmg_IsProcessReady(5, &err), 1);
  esmg_ProcessAddTermCallback(5, TermCallback, nullptr, &err);
  esmg_ProcessRemoveTermCallback(5, &err);
  EXPECT_EQ(esmg_GetAppHandle("viewer", &err), 99);
  EXPECT_EQ(esmg_IsPreviousProcessReadyBySameName("viewer", &err), 0);
  esmg_ProcessChangeName("other", &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(requests, (std::vector<std::string>{"37 0 app -v kind 2", "38 5", "39 5", "40 5",
                                                "41 5 callback", "42 5", "37 0 viewer kind 2"}));
}

std::vector<std::string> commands;
void CommandBroadcast(Esmg_Protocol *record, int32_t kind, intptr_t destination) {
  commands.push_back(std::to_string(record->type) + " " + std::to_string(kind) + " " +
                     reinterpret_cast<const char *>(destination) + " " +
                     std::to_string(record->w[2].i));
}

TEST_F(Processes, CommandsNeedATargetAndGoToItFromTheSessionManager) {
  Eerr_ErrorReport *err = nullptr;
  char *const none[] = {nullptr};
  esmg_SendCommand(0, none, &err);
  ExpectReport(err, "esmg_SendCommand", 1, EERR_FATAL, "Invalid arguments!");
  eerr_DeleteErrorReportEx(&err);
  esmg_SendCommand(1, none, &err);
  ExpectReport(err, "esmg_SendCommand", 1, EERR_FATAL, "Invalid arguments!");
  eerr_DeleteErrorReportEx(&err);
  esmg_SessionCreate();
  esmg_SetSessionIsStarted(1);
  char *const words[] = {const_cast<char *>("viewer"), const_cast<char *>("pan"), nullptr};
  // Without a broadcast function the command goes nowhere: that is told.
  esmg_SendCommand(2, words, &err);
  ExpectReport(err, "esmg_SendCommand", 2, EERR_FATAL, "The command was not sent to viewer");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_TRUE(commands.empty());
  esmg_SetBroadcastProtocolFunc(CommandBroadcast);
  esmg_SendCommand(2, words, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(commands, std::vector<std::string>{"4 3 viewer 2"});
  esmg_SequenceRun(nullptr, &err);
  ExpectReport(err, "esmg_SequenceRun", 1, EERR_FATAL,
               "NORIX Session Manager can not call this function!.");
  eerr_DeleteErrorReportEx(&err);
  esmg_SetSessionIsStarted(0);
}

Esmg_Sequence *TwoSteps() {
  char *const first[] = {const_cast<char *>("import"), const_cast<char *>("a.img"), nullptr};
  char *const second[] = {const_cast<char *>("classify"), nullptr};
  Esmg_Sequence *chain = esmg_SequenceCreate(nullptr, "import", 2, first, nullptr);
  return esmg_SequenceCreate(chain, "classify", 1, second, nullptr);
}

TEST_F(Processes, SequenceRunsThroughTheSessionManager) {
  StartManager({"--on", "8=43"});
  Connect("sequencer", ESMG_CONNECT_APPLICATION);
  Esmg_Sequence *chain = TwoSteps();
  Eerr_ErrorReport *err = nullptr;
  esmg_SequenceRun(chain, &err);
  EXPECT_EQ(err, nullptr);
  esmg_SequenceStart(chain, &err);
  EXPECT_EQ(err, nullptr);
  esmg_SequenceFree(chain);
  std::vector<Esmg_Protocol *> posts = Received("POST", 2);
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{8, 8}));
  ASSERT_NE(posts[0]->w[2].sequence, nullptr);
  EXPECT_STREQ(posts[0]->w[2].sequence->label, "import");
  ASSERT_NE(posts[0]->w[2].sequence->next, nullptr);
  EXPECT_STREQ(posts[0]->w[2].sequence->next->argv[0], "classify");
  Free(posts);
}

TEST_F(Processes, SequenceFailuresOfTheSessionManager) {
  StartManager({"--on", "8=43", "--sequence-result", "1"});
  Connect("sequencer", ESMG_CONNECT_APPLICATION);
  Esmg_Sequence *chain = TwoSteps();
  Eerr_ErrorReport *err = nullptr;
  esmg_SequenceRun(chain, &err);
  ExpectReport(err, "esmg_SequenceRun", 4, EERR_FATAL, "ERROR while running the sequence chain!");
  eerr_DeleteErrorReportEx(&err);
  // The session manager went (another one stands in its place, which this connection does not
  // reach): the sequence is not sent, and the run says so at once.
  StopManager();
  StartManager({});
  esmg_SequenceRun(chain, &err);
  ExpectReport(err, "esmg_SequenceRun", 5, EERR_FATAL, "The sequence was not sent to the session manager");
  eerr_DeleteErrorReportEx(&err);
  esmg_SequenceFree(chain);
}

// A session manager that takes the sequence and never answers goes away while the run waits:
// the wait ends with a report.
TEST_F(Processes, ASequenceRunEndsWhenTheSessionManagerGoesWhileItWaits) {
  StartManager({});
  Connect("sequencer", ESMG_CONNECT_APPLICATION);
  Esmg_Sequence *chain = TwoSteps();
  std::thread stop([this] {
    usleep(300 * 1000);
    StopManager();
  });
  Eerr_ErrorReport *err = nullptr;
  esmg_SequenceRun(chain, &err);
  stop.join();
  ExpectReport(err, "esmg_SequenceRun", 3, EERR_FATAL, "ERROR waiting for reply from Session Manager!");
  eerr_DeleteErrorReportEx(&err);
  esmg_SequenceFree(chain);
}

// A sequence that could not be sent is reported at once: the run does not wait for a result
// that cannot come (the session manager here answers every sequence it gets). The run goes in a
// child, which an alarm ends should it wait.
TEST_F(Processes, ASequenceThatWasNotSentIsReportedWithoutWaiting) {
  StartManager({"--on", "8=43"});
  Connect("sequencer", ESMG_CONNECT_APPLICATION);
  Esmg_Sequence *chain = TwoSteps();
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    alarm(30);
    Eerr_ErrorReport *err = nullptr;
    {
      const taviron::testing::FailAllocation fail(1); // the record of the sequence
      esmg_SequenceRun(chain, &err);
    }
    const bool reported = taviron::testing::Reported(err, "esmg_SequenceRun", 5,
                                                     "The sequence was not sent to the session manager");
    eerr_DeleteErrorReportEx(&err);
    return reported ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  // Sent, the same chain runs to its result.
  Eerr_ErrorReport *err = nullptr;
  esmg_SequenceRun(chain, &err);
  EXPECT_EQ(err, nullptr) << taviron::testing::Chain(err);
  eerr_DeleteErrorReportEx(&err);
  esmg_SequenceFree(chain);
}

std::vector<std::pair<std::string, int32_t>> completed;
void Completed(int32_t exitCode, void *userData) {
  completed.emplace_back(static_cast<const char *>(userData), exitCode);
}

// Without a session the steps run here, one after the other: a program on NORIX_BIN_PATH gets
// its arguments in a file, another program its arguments on the command line; with a batch log
// file both get "-logfile" and its name last. A step that cannot start completes with -1.
TEST_F(Processes, LocalSequenceRunsEachStepToItsEnd) {
  const std::string bin = dir_ + "/bin", log = dir_ + "/batch.log", out = dir_ + "/out";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  {
    std::ofstream tool(bin + "/tool");
    tool << "#!/bin/sh\ncat \"${1#@}\" > '" << out << ".tool'\nexit 3\n";
  }
  ASSERT_EQ(chmod((bin + "/tool").c_str(), 0700), 0);
  // A program whose name is as long as a folder takes.
  const std::string longName(240, 'p');
  std::ofstream(bin + "/" + longName) << "#!/bin/sh\nexit 4\n";
  ASSERT_EQ(chmod((bin + "/" + longName).c_str(), 0700), 0);
  setenv("NORIX_BIN_PATH", bin.c_str(), 1);
  efio_DirectorySetTemporary(dir_.c_str());
  esmg_LogFileSet(log.c_str());
  const std::string script = "printf '%s\\n' \"$0\" \"$@\" > '" + out + ".sh'";
  char *const tool[] = {const_cast<char *>("tool"), const_cast<char *>("a b"),
                        const_cast<char *>("c"), nullptr};
  char *const shell[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                         const_cast<char *>(script.c_str()), const_cast<char *>("x"), nullptr};
  char *const missing[] = {const_cast<char *>("no-such-program-here"), nullptr};
  char *const fails[] = {const_cast<char *>("false"), nullptr};
  // Arguments an argument file cannot carry whole: the step does not start with others.
  char *const split[] = {const_cast<char *>("tool"), const_cast<char *>("one\n-two"), nullptr};
  char *const ended[] = {const_cast<char *>("tool"), const_cast<char *>("cr\r"), nullptr};
  Esmg_Sequence *chain = esmg_SequenceCreate(nullptr, "tool", 3, tool, nullptr);
  chain = esmg_SequenceCreate(chain, "shell", 4, shell, nullptr);
  chain = esmg_SequenceCreate(chain, "missing", 1, missing, nullptr);
  chain = esmg_SequenceCreate(chain, "fails", 1, fails, nullptr);
  chain = esmg_SequenceCreate(chain, "split", 2, split, nullptr);
  chain = esmg_SequenceCreate(chain, "ended", 2, ended, nullptr);
  char *const named[] = {const_cast<char *>(longName.c_str()), nullptr};
  chain = esmg_SequenceCreate(chain, "long", 1, named, nullptr);
  for (Esmg_Sequence *step = chain; step; step = step->next) {
    step->callback = Completed;
    step->userData = step->label;
  }
  Eerr_ErrorReport *err = nullptr;
  esmg_SequenceStart(chain, &err);
  ExpectReport(err, "esmg_SequenceStart", 1, EERR_FATAL,
               "NOIRX Session Manager is not running!. This function requires NORIX Session "
               "services.");
  eerr_DeleteErrorReportEx(&err);
  esmg_SequenceRun(chain, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(completed, (std::vector<std::pair<std::string, int32_t>>{
                           {"tool", 3}, {"shell", 0}, {"missing", -1}, {"fails", 1},
                           {"split", -1}, {"ended", -1}, {"long", 4}}));
  EXPECT_EQ(Slurp(out + ".tool"), "5\r\ntool\na b\nc\n-logfile\n" + log + "\n");
  EXPECT_EQ(Slurp(out + ".sh"), "x\n-logfile\n" + log + "\n");
  esmg_SequenceFree(chain);
  efio_DirectorySetTemporary(nullptr);
}

// A program on NORIX_BIN_PATH that cannot be started takes no argument file with it: the file
// written for it is removed (it stayed in the temporary folder, one more for every run).
TEST_F(Processes, AStepThatCannotStartLeavesNoArgumentFile) {
  const std::string bin = dir_ + "/bin", temporary = dir_ + "/tmp";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  struct Program {
    const char *name;
    const char *text;
    mode_t mode;
  };
  const Program programs[] = {
      {"unexecutable", "#!/bin/sh\nexit 0\n", 0600},
      {"badinterpreter", "#!/no/such/interpreter\n", 0700},
  };
  setenv("NORIX_BIN_PATH", bin.c_str(), 1);
  efio_DirectorySetTemporary(temporary.c_str());
  for (const Program &program : programs) {
    SCOPED_TRACE(program.name);
    const std::string path = bin + "/" + program.name;
    std::ofstream(path) << program.text;
    ASSERT_EQ(chmod(path.c_str(), program.mode), 0);
    char *const argv[] = {const_cast<char *>(program.name), const_cast<char *>("argument"), nullptr};
    Esmg_Sequence *chain = esmg_SequenceCreate(nullptr, program.name, 2, argv, nullptr);
    chain->callback = Completed;
    chain->userData = chain->label;
    completed.clear();
    Eerr_ErrorReport *err = nullptr;
    esmg_SequenceRun(chain, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(completed, (std::vector<std::pair<std::string, int32_t>>{{program.name, -1}}));
    esmg_SequenceFree(chain);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(temporary))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
  efio_DirectorySetTemporary(nullptr);
}

// A local run that runs out of memory leaks nothing: the search list of the program search, the
// path found and the argument file's name were left on the heap when a text could not be made.
// A step that did not start leaves no argument file (one stayed when its command line could not
// be made).
TEST_F(Processes, ALocalRunOutOfMemoryLeaksNothing) {
  const std::string bin = dir_ + "/bin with a name longer than a short text", temporary = dir_ + "/tmp";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  std::ofstream(bin + "/tool") << "#!/bin/sh\nexit 3\n";
  ASSERT_EQ(chmod((bin + "/tool").c_str(), 0700), 0);
  setenv("NORIX_BIN_PATH", bin.c_str(), 1);
  efio_DirectorySetTemporary(temporary.c_str());
  char *const argv[] = {const_cast<char *>("tool"), nullptr};
  Esmg_Sequence *chain = esmg_SequenceCreate(nullptr, "tool", 1, argv, nullptr);
  chain->callback = Completed;
  chain->userData = chain->label;
  completed.clear();
  esmg_SequenceRun(chain, nullptr);
  ASSERT_EQ(completed, (std::vector<std::pair<std::string, int32_t>>{{"tool", 3}}));
  std::filesystem::remove_all(temporary);
  ASSERT_TRUE(std::filesystem::create_directory(temporary));
  for (const auto kind : {taviron::testing::Failing::Heap, taviron::testing::Failing::New}) {
    for (int64_t n = 1; n < 80; ++n) {
      SCOPED_TRACE(std::string(taviron::testing::NameOf(kind)) + " " + std::to_string(n) + " failing");
      const int64_t live = emsc_TestLiveBlocks();
      Eerr_ErrorReport *err = nullptr;
      completed.clear();
      if (kind == taviron::testing::Failing::Heap) {
        taviron::testing::FailAllocation fail(n);
        esmg_SequenceRun(chain, &err);
      } else {
        taviron::testing::FailNew fail(n);
        esmg_SequenceRun(chain, &err);
      }
      eerr_DeleteErrorReportEx(&err);
      EXPECT_EQ(emsc_TestLiveBlocks(), live) << "blocks left on the heap";
      // The file of a step that ran is the program's.
      const bool ran = completed == std::vector<std::pair<std::string, int32_t>>{{"tool", 3}};
      std::vector<std::string> left;
      for (const auto &entry : std::filesystem::directory_iterator(temporary)) {
        left.push_back(entry.path().filename().string());
        std::filesystem::remove(entry.path());
      }
      if (!ran) {
        EXPECT_EQ(left, std::vector<std::string>{});
      }
    }
  }
  esmg_SequenceFree(chain);
  efio_DirectorySetTemporary(nullptr);
}

void *NoObject(const char *, Edll_Handle, const char *, int32_t, Eerr_ErrorReport **) {
  return nullptr;
}

// In the session manager: a function of an open DLL instance runs once unless repeated; a
// failure reaches the caller as a warning with its cause beneath.
TEST_F(Processes, SessionManagerInvokesDllFunctions) {
  const std::string record = dir_ + "/invocations";
  setenv("TAVIRON_TEST_INVOCATION_RECORD", record.c_str(), 1);
  Eerr_ErrorReport *err = nullptr;
  esmg_DLLFunctionInvoke("Tests", "x", "recorder", "RecordInvocation", 0, &err);
  ExpectReport(err, "esmg_DLLFunctionInvoke", 474, EERR_WARNING,
               "The Session Manager is not running!  Can not invoke Tests:recorder->RecordInvocation");
  eerr_DeleteErrorReportEx(&err);

  esmg_SessionCreate();
  const std::string path = std::string(TAVIRON_TEST_LISTENERS_DIR) + "/test_listeners.so";
  edll_InstanceOpenByClassName("Tests", path.c_str(), "recorder", 0, NoObject, nullptr, &err);
  ASSERT_EQ(err, nullptr);
  // Memory running out on the way fails the call only where the function did not run: a call
  // that failed ran nothing, and the one that succeeds ran it once. (The heap alone: the
  // recording function itself needs operator new. The list of invocations, made by the first
  // call, stays for the process.)
  edll_InstanceOpenByClassName("Tests", path.c_str(), "second", 0, NoObject, nullptr, &err);
  ASSERT_EQ(err, nullptr);
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **slot) {
        const int32_t result = esmg_DoDLLFunctionInvoke("Tests", "swept", "second", "RecordInvocation", 0, slot);
        EXPECT_EQ(Slurp(record), result == 0 ? "swept 0\n" : "");
        return result == 0;
      },
      {.operatorNew = false, .steadyHeap = false});
  EXPECT_EQ(esmg_DoDLLFunctionInvoke("Tests", "swept", "second", "RecordInvocation", 0, &err), 0);
  EXPECT_EQ(Slurp(record), "swept 0\n");
  std::remove(record.c_str());
  esmg_DLLFunctionInvoke("Tests", "first", "recorder", "RecordInvocation", 0, &err);
  esmg_DLLFunctionInvoke("Tests", "again", "recorder", "RecordInvocation", 0, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(Slurp(record), "first 0\n");
  esmg_DLLFunctionInvoke("Tests", "more", "recorder", "RecordInvocation", 1, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(Slurp(record), "first 0\nfirst 1\n");

  esmg_DLLFunctionInvoke("Tests", "x", "nobody", "RecordInvocation", 1, &err);
  ExpectReport(err, "esmg_DLLFunctionInvoke", 450, EERR_WARNING,
               "Could not invoke Tests:nobody->RecordInvocation");
  ExpectReport(err ? err->next : nullptr, "esmg_DoDLLFunctionInvoke", 311, EERR_WARNING,
               "Could not locate instance nobody of class Tests");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_DoDLLFunctionInvoke("Tests", "x", "recorder", "Missing", 1, &err), -1);
  ExpectReport(err, "esmg_DoDLLFunctionInvoke", 350, EERR_WARNING,
               "Could not find Missing in " + path);
  eerr_DeleteErrorReportEx(&err);
  // The name comes from another process: an entry point of a library the instance loads (the C
  // library's, here) is not one of the instance's.
  for (const char *name : {"getpid", "system"}) {
    EXPECT_EQ(esmg_DoDLLFunctionInvoke("Tests", "x", "recorder", name, 1, &err), -1) << name;
    ExpectReport(err, "esmg_DoDLLFunctionInvoke", 350, EERR_WARNING,
                 std::string("Could not find ") + name + " in " + path);
    eerr_DeleteErrorReportEx(&err);
  }
  EXPECT_EQ(Slurp(record), "first 0\nfirst 1\n");
  // The invocations keep no use of the shared object: the instance's last close unloads it.
  edll_InstanceCloseAll();
  void *still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still) dlclose(still);
}

} // namespace
