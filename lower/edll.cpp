// DLL instances over dlopen.
#include "edll.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

// Each record ties a loaded shared object to the object its load operation made, under a class
// name and an instance name. Opening either counts one more use of a matching record or loads the
// library, links a new record and runs the load operation; closing gives up one use, and the last
// one unlinks and destroys the record. The list and its records are used under one lock, which
// stays held while load and free operations run. The plain open and find functions wrap dlopen and
// dlsym and leave the list alone.
struct Instance {
  Instance *next;
  char *className;
  char *instanceName;
  char *path;
  Edll_Handle handle;
  // Stays null for an instance whose load operation returned null without a report; such an
  // instance still counts as open.
  void *object;
  Edll_FreeFunc freeOp;
  int32_t opens;   // openings not yet given up
  // While this is set, opening the same instance again fails, and the close and find functions
  // pass the record over.
  bool loading;    // the load operation runs
};

// The open instances, the one opened last first. The lock is recursive because load and free
// operations may use instances themselves.
Instance *instances = nullptr;
std::recursive_mutex lock;

bool Same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

void FreeRecord(Instance *instance) {
  emsc_HeapFree(instance->className);
  emsc_HeapFree(instance->instanceName);
  emsc_HeapFree(instance->path);
  emsc_HeapFree(instance);
}

// Following the links rather than the records lets the head and a middle record be removed the
// same way. A record has to leave the list before Destroy, so that a free operation calling back
// in cannot reach it.
void Unlink(Instance *instance) {
  for (Instance **link = &instances; *link; link = &(*link)->next) {
    if (*link == instance) {
      *link = instance->next;
      return;
    }
  }
}

// Frees the object, unloads the shared object and frees the record of an unlinked instance.
void Destroy(Instance *instance) {
  // The free operation may be code inside the shared object, so it has to run before dlclose
  // unmaps it.
  if (instance->object && instance->freeOp) instance->freeOp(instance->object);
  if (instance->handle) dlclose(instance->handle);
  FreeRecord(instance);
}

// A path to something that is not a file (a pipe, a folder, a device): the loader would open a
// pipe and wait for a writer, for ever when none comes. A bare name is looked for by the loader on
// its search path and is left to it.
bool NamesNoFile(const char *path) {
  struct stat status {};
  // When stat fails the answer is false, and dlopen is left to report the reason.
  return std::strchr(path, '/') && stat(path, &status) == 0 && !S_ISREG(status.st_mode);
}

const char *LastDlError() {
  const char *text = dlerror();
  return text ? text : "unknown reason";
}

} // namespace

extern "C" {

Edll_Handle edll_Open(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, "edll_Open", 1, "Invalid DLL path");
    return nullptr;
  }
  if (NamesNoFile(path)) {
    lower::Report(err, "edll_Open", 2, "Could not open %s: not a regular file", path);
    return nullptr;
  }
  // Drops any error left by an earlier call, so that the text read after a failure belongs to this
  // dlopen.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  Edll_Handle handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) lower::Report(err, "edll_Open", 2, "Could not open %s: %s", path, LastDlError());
  return handle;
} TAVIRON_GUARD(err, nullptr)

void *edll_FindIfPresent(Edll_Handle handle, const char *name, const char *dllName,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!handle) {
    lower::Report(err, "edll_FindIfPresent", 1, "Invalid DLL handle for %s",
                  name ? name : "(null)");
    return nullptr;
  }
  if (!name || !*name) {
    lower::Report(err, "edll_FindIfPresent", 2, "Invalid entry name for %s",
                  dllName ? dllName : "DLL");
    return nullptr;
  }
  // A missing entry gives null without a report, unlike edll_Find, so a caller can probe for
  // optional entries.
  return dlsym(handle, name);
} TAVIRON_GUARD(err, nullptr)

void *edll_Find(Edll_Handle handle, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!handle || !name || !*name) {
    lower::Report(err, "edll_Find", 1, "Invalid DLL handle or entry name");
    return nullptr;
  }
  void *address = dlsym(handle, name);
  if (!address) lower::Report(err, "edll_Find", 2, "Could not find %s", name);
  return address;
} TAVIRON_GUARD(err, nullptr)

void *edll_InstanceOpenByClassName(const char *className, const char *path,
                                   const char *instanceName, int32_t flag, Edll_LoadFunc load,
                                   Edll_FreeFunc freeOp, Eerr_ErrorReport **err) try {
  static const char *const reporter = "edll_InstanceOpenByClassName";
  lower::Clear(err);
  if (!className || !*className || !path || !*path || !load) {
    lower::Report(err, reporter, 1, "Invalid class name, DLL path or load operation");
    return nullptr;
  }
  // An instance opened without a name goes by its path, which is then also the name to close it
  // with.
  if (!instanceName || !*instanceName) instanceName = path;

  std::lock_guard<std::recursive_mutex> guard(lock);
  for (Instance *instance = instances; instance; instance = instance->next) {
    if (!Same(instance->className, className) || !Same(instance->instanceName, instanceName))
      continue;
    // Other threads wait at the lock, so this is reached when a load operation opens its own
    // instance again, before there is an object to return.
    if (instance->loading) {
      lower::Report(err, reporter, 2, "Instance %s of class %s is being loaded", instanceName,
                    className);
      return nullptr;
    }
    if (!Same(instance->path, path)) {
      lower::Report(err, reporter, 3, "Instance %s of class %s is already open from %s",
                    instanceName, className, instance->path);
      return nullptr;
    }
    // The existing object is shared: the flag, load and free operations of this call are ignored,
    // and the opening needs a close of its own.
    ++instance->opens;
    return instance->object;
  }

  auto *instance = static_cast<Instance *>(emsc_HeapMalloc(sizeof(Instance)));
  if (instance) {
    instance->className = lower::HeapCopy(className, std::strlen(className));
    instance->instanceName = lower::HeapCopy(instanceName, std::strlen(instanceName));
    instance->path = lower::HeapCopy(path, std::strlen(path));
  }
  if (!instance || !instance->className || !instance->instanceName || !instance->path) {
    if (instance) FreeRecord(instance);
    lower::Report(err, reporter, 4, "Error allocating instance %s of class %s", instanceName,
                  className);
    return nullptr;
  }
  lower::CalleeReport local;
  instance->handle = edll_Open(path, &local);
  if (!instance->handle) {
    FreeRecord(instance);
    lower::ReportChained(err, local, reporter, 5, "Error returned from edll_Open");
    return nullptr;
  }
  instance->freeOp = freeOp;
  instance->opens = 1;
  instance->loading = true;
  instance->next = instances;
  // Linked before loading, so that calls made by the load operation find the record and see that
  // it is loading.
  instances = instance;

  void *object = nullptr;
  try {
    object = load(instance->instanceName, instance->handle, instance->path, flag, &local);
  } catch (...) {
    // A load operation that throws (its memory ran out) leaves no half-loaded instance behind.
    Unlink(instance);
    // With no object set, Destroy skips the free operation and only unloads the library and frees
    // the record.
    instance->object = nullptr;
    Destroy(instance);
    throw;
  }
  instance->loading = false;
  // A report decides failure here, not a null object.
  if (local) {
    // The load operation may have opened other instances in front of this one, so it is searched
    // for rather than taken off the head.
    Unlink(instance);
    // What the load operation made despite its report is its own to free.
    instance->object = nullptr;
    Destroy(instance);
    lower::ReportChained(err, local, reporter, 6, "Error returned from the load operation of %s", path);
    return nullptr;
  }
  instance->object = object;
  return object;
} TAVIRON_GUARD(err, nullptr)

int32_t edll_InstanceClose(const char *instanceName) try {
  if (!instanceName) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (Instance *instance = instances; instance; instance = instance->next) {
    // The class is not compared: if two classes use the same instance name, the record nearest the
    // head gives up an opening.
    if (instance->loading || !Same(instance->instanceName, instanceName)) continue;
    // After two openings the first close leaves the count at 1 and the object alive; the second
    // destroys it.
    if (--instance->opens == 0) {
      Unlink(instance);
      Destroy(instance);
    }
    return 0;
  }
  return -1;
} TAVIRON_GUARD_QUIET(-1)

void edll_InstanceCloseAll(void) try {
  // Opening counts are disregarded here, so objects still held by callers are freed as well.
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (Instance **link = &instances; *link;) {
    Instance *instance = *link;
    if (instance->loading) { // a load operation that closes everything keeps its own instance
      link = &instance->next;
      continue;
    }
    *link = instance->next;
    Destroy(instance);
    link = &instances; // the free operation may have closed others
  }
} TAVIRON_GUARD_QUIET_VOID

char *edll_InstanceFind(const char *className, const char *instanceName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!className || !instanceName) {
    lower::Report(err, "edll_InstanceFind", 1, "Invalid class or instance name");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (Instance *instance = instances; instance; instance = instance->next) {
    if (instance->loading || !Same(instance->className, className) ||
        !Same(instance->instanceName, instanceName))
      continue;
    // The caller gets a copy of its own, made under the lock, because a later close frees the
    // record's path.
    char *path = lower::HeapCopy(instance->path, std::strlen(instance->path));
    if (!path) lower::Report(err, "edll_InstanceFind", 2, "Error allocating the DLL path");
    return path;
  }
  lower::Report(err, "edll_InstanceFind", 3, "No instance %s of class %s is open", instanceName,
                className);
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
