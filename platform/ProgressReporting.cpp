// The progress-reporting library: meters forward to the listeners of their identifier.
#include "ProgressReporting.h"

#include <map>
#include <mutex>
#include <vector>

namespace ProgressReporting {

namespace {

using Listeners = std::vector<std::shared_ptr<Listener>>;

struct Registry {
  std::mutex mutex;
  std::map<int32_t, Listeners> listeners;
  // The listeners each live meter follows: those of its identifier when it was created.
  std::map<const ProgressMeter *, Listeners> followers;
};

// Lives as long as the process: meters and listeners may outlive the static objects.
Registry &R() {
  static Registry *registry = new Registry;
  return *registry;
}

// The listeners of the meter; called without the lock held.
Listeners Of(const ProgressMeter *meter) {
  std::lock_guard lock(R().mutex);
  auto it = R().followers.find(meter);
  return it == R().followers.end() ? Listeners{} : it->second;
}

// Gives up the meter's listeners, which it hands back.
Listeners Forget(const ProgressMeter *meter) {
  std::lock_guard lock(R().mutex);
  Listeners listeners;
  if (auto it = R().followers.find(meter); it != R().followers.end()) {
    listeners = std::move(it->second);
    R().followers.erase(it);
  }
  return listeners;
}

} // namespace

ProgressMeter::ProgressMeter(int32_t identifier) : identifier_(identifier) {
  Listeners listeners;
  {
    std::lock_guard lock(R().mutex);
    auto it = R().listeners.find(identifier);
    if (it != R().listeners.end()) listeners = it->second;
    R().followers[this] = listeners;
  }
  std::size_t begun = 0;
  try {
    for (; begun < listeners.size(); ++begun) listeners[begun]->Begin(identifier_);
  } catch (...) {
    // The meter is not made: the listeners whose Begin returned are told End, the one that failed
    // and those after it, which never began, nothing. An End that fails is passed over as when a
    // meter goes; the failure of the Begin is the one handed on.
    Forget(this);
    for (std::size_t i = 0; i < begun; ++i) {
      try {
        listeners[i]->End(identifier_);
      } catch (...) {
      }
    }
    throw;
  }
}

ProgressMeter::~ProgressMeter() {
  // A listener whose End fails (throws) neither ends the process nor keeps End from the others:
  // a meter going away has no one to hand the failure to.
  for (const auto &listener : Forget(this)) {
    try {
      listener->End(identifier_);
    } catch (...) {
    }
  }
}

void ProgressMeter::ReportProgress(double value) {
  for (const auto &listener : Of(this)) listener->ReportProgress(value, identifier_);
}

void ProgressMeter::ReportHeartbeat() {
  for (const auto &listener : Of(this)) listener->ReportHeartbeat(identifier_);
}

void ProgressMeter::SetTaskName(const std::u16string &name) {
  for (const auto &listener : Of(this)) listener->TaskName(name, identifier_);
}

std::shared_ptr<ProgressMeter> ProgressMeterFactory::Create(int32_t identifier) {
  return std::make_shared<ProgressMeter>(identifier);
}

void ProgressMeterFactory::Listen(std::shared_ptr<Listener> listener, int32_t identifier) {
  if (!listener) return;
  std::lock_guard lock(R().mutex);
  R().listeners[identifier].push_back(std::move(listener));
}

} // namespace ProgressReporting
