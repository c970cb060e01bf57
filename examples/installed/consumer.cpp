// A C++ program built against an installed Taviron (scripts/install_test builds it through the
// CMake package): it makes, uses and destroys an object of every class the installed headers
// define, and catches the exceptions of the error and log classes. It fails to link when the
// library does not export a member it calls.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BBox.h"
#include "CachedVector.h"
#include "EthrMutex.h"
#include "Job.h"
#include "NorixLog.h"
#include "PluginManager.h"
#include "ProgressReporting.h"
#include "SessionListener.h"
#include "SpatialCache.h"
#include "eerr.h"
#include "egda.h"
#include "etxt.h"

namespace {

// Exercises the library's C++ classes in four groups: geometry, errors and text, caches, and
// progress reporting. Each group compares results with values worked out by hand and passes them
// to Expect, which records a mismatch and lets the run continue. The groups share only this
// counter, which main turns into the exit status after the last one.
int failures = 0;

void Expect(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "consumer_cpp: %s\n", what);
  ++failures;
}

void Geometry() {
  DPoint a(1, 2), b(a);
  // (1,2) plus (2,2) is (3,4), doubled is (6,8), and less (1,1) is (5,7).
  b += DPoint(2, 2);
  b *= 2;
  b -= DPoint(1, 1);
  a = b;
  Expect(a.x == 5 && a.y == 7, "DPoint arithmetic");
  IPoint i(3, 4), j(i);
  // Scaling (3,4) by 2.5 gives (7.5,10). The expected x of 6 needs 7.5 cut to 7, since 7+1-2 is 6;
  // y is 10+1-0, or 11.
  j *= 2.5;
  j += IPoint(1, 1);
  j -= IPoint(2, 0);
  Expect(j == IPoint(6, 11) && j != i, "IPoint arithmetic");

  DPoint corners[] = {DPoint(0, 0), DPoint(4, 2)};
  // The copy is taken before the unions, so it keeps (0,0) to (4,2) while box grows to (5,5). The
  // other box already lies inside and changes nothing.
  BBox box(2, corners), other(1, 1, 3, 3), copy(box);
  copy = box;
  copy *= 1;
  box.Union(DPoint(5, 5));
  box.Union(&other);
  Expect(box.Width() == 5 && box.Height() == 5 && box.Size() == 5, "BBox size");
  Expect(box.Contains(&other) && box.Contains(DPoint(1, 1)) && box.Intersects(&copy), "BBox tests");
  // Quad11 hands over a new box that the caller must delete. Halving 0 to 5 puts the quarter's
  // lower x at 2.5, and its upper y stays 5.
  std::unique_ptr<BBox> quarter(box.Quad11());
  Expect(quarter->get_Min().x == 2.5 && quarter->get_Max().y == 5, "BBox quarter");
  _BBox_Rec rec = box.GetBBox_Rec();
  BBox fromRec(&rec);
  Expect(fromRec.get_Max().x == 5, "BBox record");

  DBox d(0, 0, 2, 1), e(d);
  // Shifting e by (1,1) makes it (1,1) to (3,2), so the union with d spans (0,0) to (3,2).
  e += DPoint(1, 1);
  d.Union(e);
  d.Set(d.get_Min().x, d.get_Min().y, d.get_Max().x, d.get_Max().y);
  Expect(d.Width() == 3 && d.Height() == 2 && BBox(d).Width() == 3, "DBox");
}

void Errors() {
  EerrException held("consumer", "Errors");
  try {
    held.Throw(3, "a report thrown on purpose");
  } catch (const EerrException &caught) {
    Expect(caught.Report() && caught.Report()->code == 3, "EerrException carries its report");
  }
  EerrException moved(std::move(held));
  // Nothing in this program would catch an exception from here, so it would end the run instead of
  // counting a failure.
  moved.Check(0); // nothing held: no throw
  try {
    throw NorixLog::Exception(NorixLog::Message("consumer", "a log exception"));
  } catch (const std::exception &caught) {
    Expect(std::string(caught.what()) == "a log exception", "NorixLog::Exception");
  }
  NorixLog::UnthrownException unthrown(NorixLog::Message("consumer", "kept"));
  Expect(unthrown.GetMessage().Source() == "consumer", "NorixLog::UnthrownException");

  EtxtTextA text(u"caf\u00e9");
  // The accented letter must become the single byte E9, not the two bytes UTF-8 would use.
  Expect(text.Get() && std::string(text.Get()) == "caf\xe9", "EtxtTextA");
  EtxtTextA taken(std::move(text));
  taken.Reset();
  Expect(!taken.Get(), "EtxtTextA reset");

  Ethr_Mutex *mutex = ethr_MutexCreate();
  {
    EthrMutex lock(mutex, true);
    Expect(lock.IsLocked(), "EthrMutex locks");
  }
}

void Caches() {
  CachedVector<int32_t> words;
  // All 1000 elements start at 7. The check reads element 3 before 999, so the changed value must
  // survive access to another element.
  words.resize(1000, 7);
  *words[999] = 9;
  Expect(words.size() == 1000 && *words[3] == 7 && *words[999] == 9, "CachedVector");
  CachedRecordStore records;
  const int32_t values[] = {1, 2, 3};
  // The record's length is announced before its values are appended; records are then numbered
  // from 0.
  records.beginRecord(3);
  records.append(values, 3);
  Expect(records.recordCount() == 1 && records.record(0)[2] == 3, "CachedRecordStore");

  Egda_BaseData *box = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *point = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  if (!box || !point) {
    Expect(false, "matrices");
    return;
  }
  double *corners = reinterpret_cast<double *>(box->origin);
  // Only elements 2 and 3 are written; 0 and 1 keep what egda_BaseDataCreate left there.
  corners[2] = corners[3] = 100;
  double *xy = reinterpret_cast<double *>(point->origin);
  xy[0] = xy[1] = 10;
  MVS layer{};
  layer.bBox = box;
  SpatialCacheBase *base = SpatialCache<Egda_BaseData>::Create(&layer, nullptr);
  auto *points = static_cast<SpatialCache<Egda_BaseData> *>(base);
  Expect(points && base->kind() == SpatialCacheBase::kPoints, "SpatialCache of points");
  // Expect does not stop on failure, so a null cache needs its own guard here.
  if (points) {
    // A single point is indexed with a box of no width or height. The matrix stays owned by this
    // function, which deletes it after the cache.
    points->Index(1, 1, BBox(10, 10, 10, 10), point);
    BBox found;
    Expect(points->Has(1) && points->GetBox(1, found) && found.get_Min().x == 10, "SpatialCache holds");
    // The query box contains (10,10), so the first result must be number 1. The caller owns the
    // query and deletes it before the cache.
    SpatialCacheQuery *query = points->Begin(BBox(0, 0, 50, 50), 0);
    Expect(points->GetNext(query) == 1, "SpatialCache query");
    delete query;
    Expect(points->Root() && points->Root()->numbers.size() == 1, "SpatialCache tree");
    delete base;
  }
  SpatialCacheBase *lines = SpatialCache<Efga_CoordinateBlock>::Create(&layer, nullptr);
  // Nothing was indexed in this cache, so number 1 must have zero parts.
  Expect(lines && lines->GetPartCount(1) == 0, "SpatialCache of lines");
  delete lines;
  egda_BaseDataDelete(point, nullptr);
  egda_BaseDataDelete(box, nullptr);
}

// Follows a meter, counting what it is told.
class Counter : public ProgressReporting::Listener {
public:
  void Begin(int32_t) override { ++calls; }
  // Never cancels, and is left out of the count so that the total does not depend on how often the
  // meter asks.
  void CancelQuery(bool &cancel, int32_t) override { cancel = false; }
  void ReportProgress(double, int32_t) override { ++calls; }
  void ReportHeartbeat(int32_t) override { ++calls; }
  void TaskName(const std::u16string &, int32_t) override { ++calls; }
  void ProgressInterval(double, double, int32_t) override {}
  void End(int32_t) override { ++calls; }
  int calls = 0;
};

void Progress() {
  auto counter = std::make_shared<Counter>();
  // The listener is registered under 41 before a meter is created with that same number.
  ProgressReporting::ProgressMeterFactory::Listen(counter, 41);
  {
    // The inner block drops this reference to the meter before the count is checked, so that its
    // end can be reported.
    std::shared_ptr<ProgressReporting::ProgressMeter> meter = ProgressReporting::ProgressMeterFactory::Create(41);
    meter->SetTaskName(u"consuming");
    meter->ReportProgress(50);
    meter->ReportHeartbeat();
  }
  // The three explicit calls give a task name, a progress value and a heartbeat; Begin and End
  // bring the count to five.
  Expect(counter->calls == 5, "ProgressMeter reaches its listener");

  // The session services' listener and its plug-in object, used directly.
  Esmg::ISessionListener plugin;
  Expect(plugin.Name() == u"SessionListener" && !plugin.Vendor().empty(), "ISessionListener");
  std::unique_ptr<ProgressReporting::Listener> listener(plugin.CreateListener());
  Expect(listener != nullptr, "ISessionListener makes a listener");
  Esmg::SessionListener session(u"consumer");
  session.Begin(0);
  session.TaskName(u"task", 0);
  session.ProgressInterval(0, 100, 0);
  session.End(0);
  Expect(session.Name() == u"consumer", "SessionListener");
  // The entry point returns an object the caller must delete. Its own name lacks the "Plugin"
  // ending that the list of available names carries.
  std::unique_ptr<qorv::plugin::IPlugin> made(SessionListenerPluginGet());
  Expect(made && made->Name() == u"SessionListener", "SessionListenerPluginGet");
  std::vector<std::u16string> names;
  GetAvailablePluginsOfType(ProgressReporting::kListenerPluginType, names);
  Expect(names == std::vector<std::u16string>{u"SessionListenerPlugin"}, "GetAvailablePluginsOfType");
  // A missing file must be answered with false, not an exception.
  Expect(!SetMeteringFromConfigFile(u"/nonexistent/ProgressReportingConfig.xml"), "no configuration");

  // A job of a process that no session manager started.
  try {
    NorixSession::Job job(u"consumer");
    NorixSession::Job copy(job);
    job.State(u"running");
    job.Progress(50);
  } catch (const EerrException &caught) {
    // Either outcome is accepted: a thrown report is printed but not counted as a failure, and the
    // remaining job calls are skipped.
    std::printf("consumer_cpp: the job reported: %s\n", caught.what());
  }
}

} // namespace

int main() {
  Geometry();
  Errors();
  Caches();
  Progress();
  if (failures) return 1;
  std::printf("consumer_cpp: every installed class made, used and destroyed\n");
  return 0;
}
