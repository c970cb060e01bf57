#include "ProgressReporting.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ProgressReporting::ProgressMeter;
using ProgressReporting::ProgressMeterFactory;

// Writes down what it is told, with the identifier.
class Recorder : public ProgressReporting::Listener {
public:
  void Begin(int32_t id) override { Add("begin", id); }
  void CancelQuery(bool &, int32_t id) override { Add("cancel?", id); }
  void ReportProgress(double progress, int32_t id) override {
    Add("progress " + std::to_string(static_cast<int>(progress)), id);
  }
  void ReportHeartbeat(int32_t id) override { Add("heartbeat", id); }
  void TaskName(const std::u16string &name, int32_t id) override {
    Add("task " + std::string(name.begin(), name.end()), id);
  }
  void ProgressInterval(double, double, int32_t id) override { Add("interval", id); }
  void End(int32_t id) override { Add("end", id); }
  std::vector<std::string> calls;

private:
  void Add(const std::string &what, int32_t id) { calls.push_back(what + " #" + std::to_string(id)); }
};

// A listener follows the meters created after it registered, each from its Begin to its End; a
// meter that was already running when it registered is none of its business.
TEST(ProgressMeters, ListenersFollowOnlyMetersCreatedAfterThem) {
  constexpr int32_t kId = 7101;
  auto early = std::make_shared<Recorder>();
  auto late = std::make_shared<Recorder>();
  ProgressMeterFactory::Listen(early, kId);
  ProgressMeterFactory::Listen(nullptr, kId);
  {
    std::shared_ptr<ProgressMeter> running = ProgressMeterFactory::Create(kId);
    ProgressMeterFactory::Listen(late, kId);
    running->SetTaskName(u"copy");
    running->ReportProgress(40);
    {
      std::shared_ptr<ProgressMeter> next = ProgressMeterFactory::Create(kId);
      next->ReportHeartbeat();
    }
    running->ReportProgress(90);
  }
  {
    ProgressMeter made(kId); // made without the factory: followed the same way
    made.ReportProgress(5);
  }
  EXPECT_EQ(early->calls,
            (std::vector<std::string>{"begin #7101", "task copy #7101", "progress 40 #7101", "begin #7101",
                                      "heartbeat #7101", "end #7101", "progress 90 #7101", "end #7101",
                                      "begin #7101", "progress 5 #7101", "end #7101"}));
  EXPECT_EQ(late->calls, (std::vector<std::string>{"begin #7101", "heartbeat #7101", "end #7101",
                                                   "begin #7101", "progress 5 #7101", "end #7101"}));

  // Meters of another identifier reach neither.
  ProgressMeterFactory::Create(kId + 1)->ReportProgress(1);
  EXPECT_EQ(late->calls.size(), 6u);
}

// A listener whose Begin fails (throws) stops the meter being made: the listeners that saw Begin
// are told End, those that never saw it are told nothing, and the meter reaches none of them after.
TEST(ProgressMeters, ABeginThatFailsEndsOnlyTheListenersThatBegan) {
  constexpr int32_t kId = 7201;
  class Refusing : public Recorder {
  public:
    void Begin(int32_t) override { throw std::runtime_error("no room for a meter"); }
  };
  auto first = std::make_shared<Recorder>();
  auto refusing = std::make_shared<Refusing>();
  auto last = std::make_shared<Recorder>();
  for (const std::shared_ptr<ProgressReporting::Listener> &listener :
       std::vector<std::shared_ptr<ProgressReporting::Listener>>{first, refusing, last})
    ProgressMeterFactory::Listen(listener, kId);
  EXPECT_THROW(ProgressMeterFactory::Create(kId), std::runtime_error);
  EXPECT_EQ(first->calls, (std::vector<std::string>{"begin #7201", "end #7201"}));
  EXPECT_TRUE(refusing->calls.empty());
  EXPECT_TRUE(last->calls.empty());
}

// When a meter is not made because a Begin failed, an End that fails (throws) among the
// listeners that began is passed over as when a meter goes: the others that began are still told
// End, and the creator sees the failure of the Begin, not that of the End.
TEST(ProgressMeters, AnEndThatFailsAfterAFailedBeginKeepsEndFromNoOtherListener) {
  constexpr int32_t kId = 7251;
  class FailingEnd : public Recorder {
  public:
    void End(int32_t id) override {
      Recorder::End(id);
      throw std::logic_error("listener gone");
    }
  };
  class Refusing : public Recorder {
  public:
    void Begin(int32_t) override { throw std::runtime_error("no room for a meter"); }
  };
  auto failing = std::make_shared<FailingEnd>();
  auto second = std::make_shared<Recorder>();
  auto refusing = std::make_shared<Refusing>();
  for (const std::shared_ptr<ProgressReporting::Listener> &listener :
       std::vector<std::shared_ptr<ProgressReporting::Listener>>{failing, second, refusing})
    ProgressMeterFactory::Listen(listener, kId);
  EXPECT_THROW(ProgressMeterFactory::Create(kId), std::runtime_error);
  const std::vector<std::string> began{"begin #7251", "end #7251"};
  EXPECT_EQ(failing->calls, began);
  EXPECT_EQ(second->calls, began);
  EXPECT_TRUE(refusing->calls.empty());
}

// A meter going away tells every listener End even when one of them fails (throws) there: the
// failure goes no further than that listener, and the process goes on.
TEST(ProgressMeters, AnEndThatFailsKeepsEndFromNoOtherListener) {
  constexpr int32_t kId = 7301;
  class Failing : public Recorder {
  public:
    void End(int32_t id) override {
      Recorder::End(id);
      throw std::runtime_error("listener gone");
    }
  };
  auto first = std::make_shared<Recorder>();
  auto failing = std::make_shared<Failing>();
  auto last = std::make_shared<Recorder>();
  for (const std::shared_ptr<ProgressReporting::Listener> &listener :
       std::vector<std::shared_ptr<ProgressReporting::Listener>>{first, failing, last})
    ProgressMeterFactory::Listen(listener, kId);
  ProgressMeterFactory::Create(kId)->ReportHeartbeat();
  const std::vector<std::string> whole{"begin #7301", "heartbeat #7301", "end #7301"};
  EXPECT_EQ(first->calls, whole);
  EXPECT_EQ(failing->calls, whole);
  EXPECT_EQ(last->calls, whole);
}

} // namespace
