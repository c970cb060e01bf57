// Jobs, progress meters, the interrupt, the session listener and the listener plug-ins, against
// the test session manager in another process.
#include "esmg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_testing.h"
#include "esmg_metering_internal.h"
#include "ordinary_user.h"
#include "session_fixture.h"
#include "EthrMutex.h"
#include "Job.h"
#include "SessionListener.h"
#include "emet.h"
#include "ewin.h"
#include "taviron_testing.h"

namespace {

class Jobs : public taviron::testing::SessionFixture {
protected:
  void TearDown() override {
    unsetenv("NORIX_PROGRESS_CONFIG");
    unsetenv("TAVIRON_BATCH_RUN");
    SessionFixture::TearDown();
  }
  void Init(const char *name) {
    Eerr_ErrorReport *err = nullptr;
    esmg_JobInit(name, &err);
    EXPECT_EQ(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
  }
  std::string Write(const std::string &name, const std::string &text) const {
    const std::string file = dir_ + "/" + name;
    taviron::testing::WriteText(file, text);
    return file;
  }
  static std::vector<std::string> FileLines(const std::string &file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// A listener of this process that notes what it follows.
class Recorder : public ProgressReporting::Listener {
public:
  explicit Recorder(std::shared_ptr<std::vector<std::string>> calls) : calls_(std::move(calls)) {}
  void Begin(int32_t) override { calls_->push_back("Begin"); }
  void CancelQuery(bool &, int32_t) override {}
  void ReportProgress(double progress, int32_t) override {
    calls_->push_back("Progress " + std::to_string(static_cast<int>(progress)));
  }
  void ReportHeartbeat(int32_t) override { calls_->push_back("Heartbeat"); }
  void TaskName(const std::u16string &name, int32_t) override {
    calls_->push_back("Task " + std::string(name.begin(), name.end()));
  }
  void ProgressInterval(double, double, int32_t) override {}
  void End(int32_t) override { calls_->push_back("End"); }

private:
  std::shared_ptr<std::vector<std::string>> calls_;
};

TEST_F(Jobs, JobWithoutSessionManagerBecomesABatchRun) {
  taviron::testing::CapturedOutput output;
  Init("alone");
  EXPECT_STREQ(getenv("TAVIRON_BATCH_RUN"), "1");
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  EXPECT_EQ(output.Err(), ""); // no session manager is looked for with a message box
  Eerr_ErrorReport *err = nullptr;
  esmg_JobProgress(5, &err);
  esmg_JobEnd(&err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(esmg_IsJob(), 0);
}

TEST_F(Jobs, JobAnnouncesItselfReportsAndSaysFarewell) {
  StartManager({});
  Init("the job");
  ASSERT_EQ(esmg_SessionIsStarted(), 1);
  EXPECT_EQ(getenv("TAVIRON_BATCH_RUN"), nullptr);
  Eerr_ErrorReport *err = nullptr;
  esmg_JobState("working", &err);
  esmg_JobProgress(42, &err);
  esmg_JobEnd(&err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  esmg_JobProgress(43, &err); // the session has ended: nothing
  EXPECT_EQ(Await([](const std::string &l) { return l.rfind("CONNECT", 0) == 0; }),
            "CONNECT " + std::to_string(getpid()) + " 2 0 the job");
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{10, 11, 12, 13}));
  EXPECT_STREQ(posts[0]->w[2].s, "the job");
  EXPECT_STREQ(posts[1]->w[2].s, "working");
  EXPECT_EQ(posts[2]->w[2].i, 42);
  Free(posts);
}

// The default meter rounds the meter's value to a whole number and sends it when it changes.
TEST_F(Jobs, DefaultMeterSendsEachWholeValueOnce) {
  StartManager({});
  Init("metered");
  Eerr_ErrorReport *err = nullptr;
  Emet_MeterInfo meter{};
  emet_MeterInfoSet(&meter, 0, 100, &err);
  for (double percent : {10.2, 10.4, 55.5}) emet_MeterInfoPrint(&meter, percent, &err);
  emet_MeterInfoChangeTaskName(&meter, "copying", &err);
  EXPECT_EQ(emet_MeterCancelQuery(&meter, &err), 0);
  Emet_MeterInfo scaled{};
  emet_MeterInfoSet(&scaled, 200, 300, &err);
  emet_MeterInfoPrint(&scaled, 12.5, &err); // 212.5, half away from zero
  EXPECT_EQ(err, nullptr);
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{10, 12, 12, 11, 12}));
  EXPECT_EQ(posts[1]->w[2].i, 10);
  EXPECT_EQ(posts[2]->w[2].i, 56);
  EXPECT_STREQ(posts[3]->w[2].s, "copying");
  EXPECT_EQ(posts[4]->w[2].i, 213);
  Free(posts);
}

// What the default meter sends that a session manager which has gone cannot take is reported: the
// progress (tried again by the next print, not taken for sent) and the task name.
TEST_F(Jobs, DefaultMeterReportsWhatTheSessionManagerDidNotTake) {
  StartManager({});
  Init("metered");
  Emet_MeterInfo meter{};
  Eerr_ErrorReport *err = nullptr;
  emet_MeterInfoSet(&meter, 0, 100, &err);
  emet_MeterInfoPrint(&meter, 10, &err);
  EXPECT_EQ(err, nullptr);
  std::vector<Esmg_Protocol *> posts = Received("POST", 2);
  EXPECT_EQ(Types(posts), (std::vector<int32_t>{10, 12}));
  Free(posts);
  StopManager();
  taviron::testing::CapturedOutput output; // the lookup's message box
  struct Case {
    const char *reporter, *message;
    void (*call)(Emet_MeterInfo *, Eerr_ErrorReport **);
  } cases[] = {
      {"esmg_defaultmeterinfofunc", "The job progress was not sent to the session manager",
       [](Emet_MeterInfo *m, Eerr_ErrorReport **e) { emet_MeterInfoPrint(m, 20, e); }},
      {"esmg_defaultmeterinfofunc", "The job progress was not sent to the session manager",
       [](Emet_MeterInfo *m, Eerr_ErrorReport **e) { emet_MeterInfoPrint(m, 20, e); }},
      {"DefaultTaskName", "The job state was not sent to the session manager",
       [](Emet_MeterInfo *m, Eerr_ErrorReport **e) { emet_MeterInfoChangeTaskName(m, "copying", e); }},
  };
  for (const Case &c : cases) {
    c.call(&meter, &err);
    bool found = false;
    for (const Eerr_ErrorReport *r = err; r; r = r->next)
      found = found || (r->reporter && std::string(r->reporter) == c.reporter && r->code == 1 &&
                        r->message && std::string(r->message) == c.message);
    EXPECT_TRUE(found) << c.reporter << ": " << taviron::testing::Chain(err);
    eerr_DeleteErrorReportEx(&err);
  }
}

// A user interrupt seen by the default meter ends the job with exit code 1, through the exit
// handlers (the farewell of the connection).
TEST_F(Jobs, InterruptSeenByTheMeterEndsTheJobWithCode1) {
  StartManager({});
  pid_t child = ClientProcess([] {
    esmg_JobInit("doomed", nullptr);
    esmg_InterruptSet();
    Emet_MeterInfo meter{};
    emet_MeterInfoSet(&meter, 0, 100, nullptr);
    emet_MeterInfoPrint(&meter, 50, nullptr);
    return 0;
  });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::vector<Esmg_Protocol *> posts = Received("POST", 2);
  EXPECT_EQ(Types(posts), (std::vector<int32_t>{10, 35}));
  Free(posts);
}

// The cancel message is looked for at most every 1500 ms; the flag it sets stays until cleared.
TEST_F(Jobs, CancelMessageIsLookedForAtMostEveryPollAndSticks) {
  const uint32_t cancel = ewin_RegisterWindowMessage("NORIX_APP_CANCEL");
  ASSERT_NE(ewin_PostMessage(0, cancel, 0, 0), 0);
  EXPECT_EQ(esmg_InterruptQuery(), 1);
  ASSERT_NE(ewin_PostMessage(0, cancel, 0, 0), 0);
  EXPECT_EQ(esmg_InterruptQuery(), 1); // set: a second message does not clear it
  esmg_InterruptClear();
  EXPECT_EQ(esmg_InterruptQuery(), 0); // the message waits for the next poll
  usleep(1000 * 1000);
  EXPECT_EQ(esmg_InterruptQuery(), 0);
  usleep(700 * 1000);
  EXPECT_EQ(esmg_InterruptQuery(), 1);
  taviron::testing::CapturedOutput output;
  esmg_SessionConnect("after", ESMG_CONNECT_APPLICATION, nullptr); // connecting clears it
  EXPECT_EQ(esmg_InterruptQuery(), 0);
}

TEST_F(Jobs, ProgressReportingTableDrivesTheLibrarysMeter) {
  auto calls = std::make_shared<std::vector<std::string>>();
  ProgressReporting::ProgressMeterFactory::Listen(std::make_shared<Recorder>(calls), 0);
  Eerr_ErrorReport *err = nullptr;
  emet_SetAltMeterFuncs(ProgressReportingMeterFuncs(), ProgressReportingMeterData(), &err);
  Emet_MeterInfo meter{};
  emet_MeterInfoSet(&meter, 0, 0, &err);
  emet_MeterInfoPrint(&meter, 30, &err); // a range of 0 to 0: a heartbeat
  emet_MeterInfoSet(&meter, 10, 50, &err);
  emet_MeterInfoPrint(&meter, 25, &err);
  emet_MeterInfoChangeTaskName(&meter, "sorting", &err);
  EXPECT_EQ(emet_MeterCancelQuery(&meter, &err), 0);
  Esmg_ProgressMeterData *data = ProgressReportingMeterData();
  {
    EthrMutex guard(data->mutex);
    data->cancel = true; // as the library would set it
  }
  EXPECT_EQ(emet_MeterCancelQuery(&meter, &err), 1);
  ProgressReportingMeterFuncs()->clearCancel(&meter, data, &err);
  EXPECT_EQ(emet_MeterCancelQuery(&meter, &err), 0);
  Emet_MeterInfo second{};
  emet_MeterInfoSet(&second, 0, 100, &err);
  emet_MeterInfoPrint(&second, 5, &err); // a new meter: the old one ends
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(*calls, (std::vector<std::string>{"Begin", "Heartbeat", "Progress 20", "Task sorting",
                                              "End", "Begin", "Progress 5"}));
  emet_SetAltMeterFuncs(nullptr, nullptr, &err);
}

TEST_F(Jobs, SessionListenerReportsWholeStepsOfItsInterval) {
  StartManager({});
  Init("listened");
  std::unique_ptr<qorv::plugin::IPlugin> plugin(SessionListenerPluginGet());
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->Name(), u"SessionListener");
  EXPECT_EQ(plugin->Description(), u"Provides Metering with the TAVIRON Session Manager");
  EXPECT_EQ(plugin->Vendor(), u"NORIX");
  EXPECT_EQ(plugin->Version(), u"9.4.0");
  std::unique_ptr<ProgressReporting::Listener> listener(
      static_cast<ProgressReporting::IListener *>(plugin.get())->CreateListener());
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(static_cast<Esmg::SessionListener *>(listener.get())->Name(), u"SessionMeter");
  listener->Begin(0);
  listener->ProgressInterval(20, 40, 0);
  listener->ReportProgress(50, 0);   // 30 in the interval: reported as 50
  listener->ReportProgress(50.4, 0); // still 30: nothing
  listener->TaskName(u"phase two", 0);
  listener->ReportHeartbeat(0);
  listener->End(0);
  bool cancel = false;
  listener->CancelQuery(cancel, 0);
  EXPECT_FALSE(cancel);
  esmg_InterruptSet();
  listener->CancelQuery(cancel, 0);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(esmg_InterruptQuery(), 0); // cleared by the query
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{10, 12, 11, 12, 12}));
  EXPECT_EQ(posts[1]->w[2].i, 50);
  EXPECT_STREQ(posts[2]->w[2].s, "phase two");
  EXPECT_EQ(posts[3]->w[2].i, 0);
  EXPECT_EQ(posts[4]->w[2].i, 40);
  Free(posts);
}

// Progress that is not a number reports nothing; progress and ends beyond the range of a job
// report are held at its ends.
TEST_F(Jobs, SessionListenerHoldsProgressBeyondRangeAndSkipsNaN) {
  StartManager({});
  Init("odd progress");
  Esmg::ISessionListener plugin;
  std::unique_ptr<ProgressReporting::Listener> listener(plugin.CreateListener());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  listener->Begin(0);
  listener->ReportProgress(nan, 0);
  listener->ReportProgress(1e300, 0);
  listener->ReportProgress(-inf, 0);
  listener->ProgressInterval(0, 1e12, 0);
  listener->End(0);
  listener->ProgressInterval(0, -5e9, 0);
  listener->End(0);
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{10, 12, 12, 12, 12}));
  EXPECT_EQ(posts[1]->w[2].i, INT32_MAX);
  EXPECT_EQ(posts[2]->w[2].i, INT32_MIN);
  EXPECT_EQ(posts[3]->w[2].i, INT32_MAX);
  EXPECT_EQ(posts[4]->w[2].i, INT32_MIN);
  Free(posts);
}

TEST_F(Jobs, InABatchRunTheListenerIgnoresProgressAndInterrupts) {
  setenv("TAVIRON_BATCH_RUN", "1", 1);
  Esmg::ISessionListener plugin;
  std::unique_ptr<ProgressReporting::Listener> listener(plugin.CreateListener());
  listener->Begin(0);
  esmg_InterruptSet();
  listener->ReportProgress(70, 0); // the process goes on
  EXPECT_EQ(esmg_InterruptQuery(), 1);
  esmg_InterruptClear();
}

TEST_F(Jobs, TheLibraryOffersOneListenerPlugin) {
  std::vector<std::u16string> names;
  GetAvailablePluginsOfType(u"ProgressReportingListener", names);
  EXPECT_EQ(names, std::vector<std::u16string>{u"SessionListenerPlugin"});
  GetAvailablePluginsOfType(u"FontServers", names);
  EXPECT_EQ(names.size(), 1u);
}

// Names and states that cannot be made 8-bit text (out of memory) leak nothing: the converted
// text was left on the heap when its copy could not be made.
TEST_F(Jobs, TextsThatCannotBeCopiedLeakNothing) {
  Esmg::ISessionListener plugin;
  std::unique_ptr<ProgressReporting::Listener> listener(plugin.CreateListener());
  NorixSession::Job job(u"a job of its own");
  const std::u16string text = u"a task name longer than a short text";
  const std::function<void()> calls[] = {[&] { listener->TaskName(text, 0); }, [&] { job.State(text); }};
  for (const auto &call : calls)
    for (int64_t n = 1; n < 10; ++n) {
      SCOPED_TRACE("operator new " + std::to_string(n) + " failing");
      const int64_t live = emsc_TestLiveBlocks();
      try {
        taviron::testing::FailNew fail(n);
        call();
      } catch (const std::bad_alloc &) {
      }
      EXPECT_EQ(emsc_TestLiveBlocks(), live) << "blocks left on the heap";
    }
}

// A job object and a copy of it: the job starts once and ends once.
TEST_F(Jobs, JobObjectStartsAndEndsTheJob) {
  StartManager({});
  {
    NorixSession::Job job(u"object job");
    job.State(u"half way");
    job.Progress(50);
    NorixSession::Job copy(job);
    copy = job;
  }
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  ASSERT_EQ(Types(posts), (std::vector<int32_t>{10, 11, 12, 13}));
  EXPECT_STREQ(posts[0]->w[2].s, "object job");
  EXPECT_STREQ(posts[1]->w[2].s, "half way");
  Free(posts);
}

// The configuration file names the second of two listener plug-ins of a shared object built by
// the tests, on a search path given through a variable; the job's meters reach its listener.
TEST_F(Jobs, ListenerPluginOfTheConfigurationFollowsTheJob) {
  setenv("TEST_LISTENERS", TAVIRON_TEST_LISTENERS_DIR, 1);
  setenv("NORIX_PROGRESS_CONFIG",
         Write("ProgressReportingConfig.xml",
               "<?xml version=\"1.0\"?>\n"
               "<ProgressReporting name=\"SecondListener\" path=\"$TEST_LISTENERS\"/>\n")
             .c_str(),
         1);
  const std::string record = dir_ + "/listener";
  setenv("TAVIRON_TEST_LISTENER_RECORD", record.c_str(), 1);
  StartManager({});
  Init("with listener");
  Eerr_ErrorReport *err = nullptr;
  Emet_MeterInfo meter{};
  emet_MeterInfoSet(&meter, 0, 100, &err);
  emet_MeterInfoPrint(&meter, 40, &err);
  emet_MeterInfoChangeTaskName(&meter, "step", &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(FileLines(record),
            (std::vector<std::string>{"SecondListener Begin", "SecondListener Progress 40",
                                      "SecondListener Task step"}));
  std::vector<Esmg_Protocol *> posts = Settled("POST");
  EXPECT_EQ(Types(posts), std::vector<int32_t>{10}); // the default meter is not installed
  Free(posts);
}

// Metering set up again from a configuration naming a plug-in whose listener follows the meters
// already (a job that ends and starts again, a second connect, two names of one file) keeps that
// one listener: each meter reaches it once. Another plug-in's listener joins it.
TEST_F(Jobs, MeteringSetUpAgainKeepsOneListenerOfThePlugin) {
  setenv("TEST_LISTENERS", TAVIRON_TEST_LISTENERS_DIR, 1);
  const std::string record = dir_ + "/listener";
  setenv("TAVIRON_TEST_LISTENER_RECORD", record.c_str(), 1);
  const std::string second =
      Write("second.xml", "<p name=\"SecondListener\" path=\"$TEST_LISTENERS\"/>");
  const std::string again =
      Write("again.xml", "<p name=\"SecondListener\" path=\"" + std::string(TAVIRON_TEST_LISTENERS_DIR) + "/.\"/>");
  const std::string first =
      Write("first.xml", "<p name=\"FirstListener\" path=\"$TEST_LISTENERS\"/>");
  auto meterOnce = [&] {
    std::remove(record.c_str());
    Eerr_ErrorReport *err = nullptr;
    Emet_MeterInfo meter{};
    emet_MeterInfoSet(&meter, 0, 100, &err);
    emet_MeterInfoPrint(&meter, 40, &err);
    EXPECT_EQ(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
    return FileLines(record);
  };
  // A new meter ends the one before it.
  std::vector<std::string> ends;
  for (const std::string &file : {second, second, again}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(SetMeteringFromConfigFile(std::u16string(file.begin(), file.end())));
    std::vector<std::string> expected = ends;
    expected.insert(expected.end(), {"SecondListener Begin", "SecondListener Progress 40"});
    EXPECT_EQ(meterOnce(), expected);
    ends = {"SecondListener End"};
  }
  EXPECT_TRUE(SetMeteringFromConfigFile(std::u16string(first.begin(), first.end())));
  EXPECT_EQ(meterOnce(), (std::vector<std::string>{"SecondListener End", "SecondListener Begin",
                                                    "FirstListener Begin", "SecondListener Progress 40",
                                                    "FirstListener Progress 40"}));
}

// Files that install no listener: missing, not XML, a root without "path", a plug-in that the
// path does not offer, entities that would expand without end, a directory. None of them crashes
// or changes the meters; those that cannot be read are told as a warning.
// A configuration read that runs out of memory at any step leaves the next read a configuration or
// a report: a start of the XML library that failed was counted as a start, and the next read used
// the library half started (a crash). Nothing is left on the heap (the expanded name was, when its
// copy could not be made).
TEST_F(Jobs, AReadAfterOneOutOfMemoryReadsOrReports) {
  const std::string file = Write("config with a long name.xml",
                                 "<ProgressReporting name=\"ThirdListener\" path=\"/nonexistent\"/>");
  const std::u16string path(file.begin(), file.end());
  for (int64_t n = 1; n < 60; ++n) {
    SCOPED_TRACE("operator new " + std::to_string(n) + " failing");
    Eerr_ErrorReport *err = nullptr;
    const int64_t live = emsc_TestLiveBlocks();
    {
      taviron::testing::FailNew fail(n);
      taviron::session::ReadMeteringConfig(path, &err);
    }
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(emsc_TestLiveBlocks(), live) << "blocks left on the heap";
    const auto config = taviron::session::ReadMeteringConfig(path, &err);
    if (config) {
      EXPECT_EQ(config->name, u"ThirdListener");
      EXPECT_EQ(err, nullptr);
    } else {
      EXPECT_NE(err, nullptr);
    }
    eerr_DeleteErrorReportEx(&err);
  }
}

TEST_F(Jobs, ConfigurationsThatInstallNoListener) {
  setenv("TEST_LISTENERS", TAVIRON_TEST_LISTENERS_DIR, 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.xml", ""},
      {"broken.xml", "<ProgressReporting name=\"SecondListener\" path=\"$TEST_LISTENERS\""},
      {"nopath.xml", "<ProgressReporting name=\"SecondListener\"/>"},
      {"unknown.xml", "<ProgressReporting name=\"ThirdListener\" path=\"$TEST_LISTENERS\"/>"},
      {"nowhere.xml", "<ProgressReporting name=\"SecondListener\" path=\"/nonexistent\"/>"},
      {"entities.xml",
       "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
       "<a name=\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\" path=\"x\"/>"},
      // The parser throws rather than report: its exception is dealt with while it lives.
      {"thrown.xml", "<?xml version=\"1.-\"?>\n<ProgressRe<!ENTIporting name=\"x\" path=\"y\"/>\n"},
  };
  for (const auto &[name, text] : cases) {
    const std::string file = text.empty() ? dir_ + "/" + name : Write(name, text);
    const std::u16string path(file.begin(), file.end());
    taviron::testing::CapturedOutput output;
    EXPECT_FALSE(SetMeteringFromConfigFile(path)) << name;
    Eerr_ErrorReport *err = nullptr;
    const bool read = taviron::session::ReadMeteringConfig(path, &err) != nullptr;
    const bool unreadable = name == "broken.xml" || name == "nopath.xml" ||
                            name == "entities.xml" || name == "thrown.xml";
    EXPECT_EQ(read, !unreadable && name != "missing.xml") << name;
    EXPECT_EQ(err != nullptr, unreadable) << name;
    EXPECT_EQ(output.Err().rfind("WARNING: #", 0) == 0, unreadable) << name << output.Err();
    eerr_DeleteErrorReportEx(&err);
  }
  {
    taviron::testing::CapturedOutput output;
    EXPECT_FALSE(SetMeteringFromConfigFile(std::u16string(dir_.begin(), dir_.end())));
    EXPECT_NE(output.Err().find("is not a file"), std::string::npos);
  }
  const std::string good = Write("good.xml", "<p name=\"n\" path=\"$TEST_LISTENERS/x\"/>");
  auto config =
      taviron::session::ReadMeteringConfig(std::u16string(good.begin(), good.end()), nullptr);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->name, u"n");
  const std::string expected = std::string(TAVIRON_TEST_LISTENERS_DIR) + "/x";
  EXPECT_EQ(config->path, std::u16string(expected.begin(), expected.end()));
  Emet_MeterInfo meter{};
  EXPECT_EQ(emet_MeterCancelQuery(&meter, nullptr), 0); // no table was installed
}

// A configuration name that another thread turns from a file into a pipe nobody writes and back
// while the configuration is read: the file read is the one that was found to be a file, so no
// read waits on the pipe, and each gives the configuration or "is not a file" (the reading runs
// in a child that an alarm ends should it wait).
TEST_F(Jobs, AConfigurationNameThatTurnsIntoAPipeIsNeverWaitedOn) {
  const std::string file = Write("file.xml", "<p name=\"n\" path=\"/nowhere\"/>");
  const std::string pipe = dir_ + "/pipe", name = dir_ + "/config.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), name.c_str()), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    alarm(30);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      // Each turn puts a copy of one of the two links in place under the name.
      for (int32_t turn = 0; !done.load(); ++turn) {
        const std::string copy = dir_ + "/turn" + std::to_string(turn & 1);
        unlink(copy.c_str());
        if (symlink((turn & 1) ? pipe.c_str() : file.c_str(), copy.c_str()) == 0)
          std::rename(copy.c_str(), name.c_str());
      }
    });
    int32_t wrong = 0;
    for (int32_t i = 0; i < 300; ++i) {
      Eerr_ErrorReport *err = nullptr;
      const auto config = taviron::session::ReadMeteringConfig(std::u16string(name.begin(), name.end()), &err);
      const bool refused = err && err->message && std::string(err->message).find("is not a file") != std::string::npos;
      if (config ? config->name != u"n" || err : !refused) ++wrong;
      eerr_DeleteErrorReportEx(&err);
    }
    done = true;
    swapper.join();
    return wrong == 0 ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

// A configuration file, or a plug-in path, whose name holds a character that 8-bit text cannot
// hold selects no other file: not the configuration, nor the folder of plug-ins, that a stand-in
// "?" would name. Each is refused with a report, and no listener follows the meters.
TEST_F(Jobs, NamesThatLatin1CannotHoldInstallNoListener) {
  const std::string record = dir_ + "/listener";
  setenv("TAVIRON_TEST_LISTENER_RECORD", record.c_str(), 1);
  std::filesystem::create_directories(dir_ + "/plug?");
  std::filesystem::copy_file(std::string(TAVIRON_TEST_LISTENERS_DIR) + "/test_listeners.so",
                             dir_ + "/plug?/listeners.so");
  Write("config?.xml", "<ProgressReporting name=\"SecondListener\" path=\"" + dir_ + "/plug?\"/>");
  const std::string wide =
      Write("wide.xml", "<ProgressReporting name=\"SecondListener\" path=\"" + dir_ + "/plug&#x4E00;\"/>");
  const std::u16string folder(dir_.begin(), dir_.end());
  struct Case {
    std::u16string file;
    int32_t code;
    const char *message;
  } cases[] = {
      {folder + u"/config\u4E00.xml", 5, "/config?.xml is no name of a file in 8-bit text"},
      {folder + u"/config\u0141.xml", 5, "/config?.xml is no name of a file in 8-bit text"},
      {std::u16string(wide.begin(), wide.end()), 6, "/wide.xml names a plug-in path that 8-bit text cannot hold"},
  };
  for (const Case &c : cases) {
    taviron::testing::CapturedOutput output;
    EXPECT_FALSE(SetMeteringFromConfigFile(c.file)) << c.message;
    EXPECT_NE(output.Err().find("WARNING: #"), std::string::npos) << output.Err();
    taviron::testing::ErrorSlot err;
    EXPECT_EQ(taviron::session::ReadMeteringConfig(c.file, &err), nullptr) << c.message;
    EXPECT_TRUE(taviron::testing::Reported(err, "SetMeteringFromConfigFile", c.code, (dir_ + c.message).c_str()))
        << taviron::testing::Chain(err);
  }
  Emet_MeterInfo meter{};
  Eerr_ErrorReport *err = nullptr;
  emet_MeterInfoSet(&meter, 0, 100, &err);
  emet_MeterInfoPrint(&meter, 40, &err);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_TRUE(FileLines(record).empty());
}

// Sixteen jobs report their progress to one session manager at once: every record arrives, in
// each job's order.
TEST_F(Jobs, SixteenJobsReportingAtOnceLoseNoRecord) {
  constexpr int kJobs = 16, kSteps = 200;
  int result = RunAsOrdinaryUser(
      [&] {
        if (SpawnManager({}) <= 0) return 10;
        std::vector<pid_t> jobs;
        for (int j = 0; j < kJobs; ++j)
          jobs.push_back(ClientProcess([j] {
            esmg_JobInit(("job " + std::to_string(j)).c_str(), nullptr);
            if (!esmg_SessionIsStarted()) return 1;
            for (int i = 0; i < kSteps; ++i) esmg_JobProgress(j * 10000 + i, nullptr);
            esmg_JobState("done", nullptr);
            esmg_JobEnd(nullptr);
            return 0;
          }));
        for (pid_t job : jobs)
          if (!Ended(job)) return 11;
        std::vector<Esmg_Protocol *> posts = Received("POST", kJobs * (kSteps + 3), 60);
        const std::size_t count = posts.size();
        Free(posts);
        return count == kJobs * (kSteps + 3) ? 0 : 12;
      },
      std::chrono::seconds(120));
  if (const std::string why = NotRun(result); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(result, 0);
  std::vector<Esmg_Protocol *> posts = Received("POST", kJobs * (kSteps + 3));
  std::vector<std::vector<int>> steps(kJobs);
  int names = 0, states = 0, ends = 0;
  for (const Esmg_Protocol *record : posts) {
    if (record->type == 12) steps[record->w[2].i / 10000].push_back(record->w[2].i % 10000);
    names += record->type == 10;
    states += record->type == 11;
    ends += record->type == 13;
  }
  Free(posts);
  EXPECT_EQ(names, kJobs);
  EXPECT_EQ(states, kJobs);
  EXPECT_EQ(ends, kJobs);
  for (int j = 0; j < kJobs; ++j) EXPECT_EQ(steps[j], Sequence(kSteps)) << j;
}

} // namespace
