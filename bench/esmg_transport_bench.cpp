// Log records per second from 1, 16 and 64 client processes to a session manager that counts
// them, beside the same packet bytes sent over plain local sockets to a reader that counts them
// (the ceiling the kernel allows). Every iteration starts the manager and the clients afresh:
// the clients connect, wait for the start, post their share and end; the time runs from the
// start to the manager's last record (and, for the library's clients, their farewells).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "esmg.h"
#include "ewin.h"

namespace {

constexpr int kRecords = 64000; // per iteration, shared out between the clients

// The runtime folder and session manager name of this benchmark process.
struct Place {
  std::string dir;
  Place() {
    char pattern[] = "/tmp/esmg_bench_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    setenv("TAVIRON_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TAVIRON_SESSION_MANAGER_NAME", ("bench" + std::to_string(getpid())).c_str(), 1);
    unsetenv("TAVIRON_BATCH_RUN");
  }
  ~Place() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const Place &ThePlace() {
  static Place place;
  return place;
}

void WriteByte(int fd) {
  char c = 1;
  if (write(fd, &c, 1) != 1) _exit(9);
}

bool ReadByte(int fd) {
  char c;
  return read(fd, &c, 1) == 1;
}

// A run that does not end within this bound has lost records (or a process): it fails.
constexpr int kBoundSeconds = 120;

// ReadByte, waiting at most until the deadline.
bool ReadByteBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd ready{fd, POLLIN, 0};
  return left.count() > 0 && poll(&ready, 1, static_cast<int>(left.count())) == 1 && ReadByte(fd);
}

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "esmg_transport_bench: %s\n", what);
  std::abort();
}

// Runs body in a child process that ends with its result.
template <typename Body> pid_t Child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The manager of the library: answers the process-id request and the connect, refuses waiting
// sends, and counts the log records (type 6) and the clients' farewells (35) until all have come.
// It ends only then: a manager that went once the last record had come would leave a farewell
// still on its way undelivered, and its client would rightly report that.
Ewin_Param ManagerProcedure(Ewin_Window, uint32_t message, Ewin_Param, Ewin_Param lParam) {
  if (message == ewin_RegisterWindowMessage("NORIX_SM_PROCESS")) return ewin_GetCurrentProcessId();
  if (message == ewin_RegisterWindowMessage("NORIX_SM_CONNECT") ||
      message == ewin_RegisterWindowMessage("NORIX_SM_PACKET_DATA_WAIT")) {
    ewin_CloseHandle(lParam);
    return message == ewin_RegisterWindowMessage("NORIX_SM_CONNECT") ? 1 : 0;
  }
  return 0;
}

int CountingManager(int records, int clients, int ready, int done) {
  esmg_SessionCreate();
  esmg_SetSessionIsStarted(1);
  if (!ewin_CreateWindow(ESMG_SESSION_MANAGER_CLASS, esmg_GetSessionManagerName(),
                         ManagerProcedure))
    return 3;
  WriteByte(ready);
  for (int count = 0, farewells = 0; count < records || farewells < clients;) {
    Esmg_Protocol *record = esmg_WaitForProtocol(0, ESMG_PROTOCOL_ANY);
    if (!record) continue;
    count += record->type == ESMG_PROTOCOL_LOG_LINE;
    farewells += record->type == ESMG_PROTOCOL_DISCONNECT;
    esmg_FreeProtocol(record);
  }
  WriteByte(done);
  return 0;
}

int LibraryClient(int records, int ready, int go) {
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionConnect("bench client", ESMG_CONNECT_APPLICATION, &err);
  if (err || !esmg_SessionIsStarted()) return 4;
  WriteByte(ready);
  char c;
  if (read(go, &c, 1) != 0) return 5;
  for (int i = 0; i < records; ++i)
    if (!esmg_LogMessage(1, nullptr, "record %d of the benchmark", i)) return 6;
  esmg_SessionDisconnect(&err); // sends what it still holds
  const bool delivered = err == nullptr;
  eerr_DeleteErrorReportEx(&err);
  return delivered ? 0 : 7;
}

// The reference: a reader of plain local sockets counting the frames.
std::string RawPath() { return ThePlace().dir + "/raw.socket"; }

int CountingReader(int records, int, int ready, int done) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", RawPath().c_str());
  unlink(address.sun_path);
  int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0)
    return 3;
  int poller = epoll_create1(0);
  epoll_event event{EPOLLIN, {.fd = listener}};
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  WriteByte(ready);
  unsigned char buffer[4096];
  for (int count = 0; count < records;) {
    epoll_event events[64];
    int n = epoll_wait(poller, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        int client = accept(listener, nullptr, nullptr);
        epoll_event added{EPOLLIN, {.fd = client}};
        epoll_ctl(poller, EPOLL_CTL_ADD, client, &added);
        continue;
      }
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) {
        epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
      } else if (got > 0 && buffer[4] == 6) {
        ++count;
      }
    }
  }
  WriteByte(done);
  return 0;
}

int RawClient(int records, int ready, int go) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", RawPath().c_str());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return 4;
  WriteByte(ready);
  char c;
  if (read(go, &c, 1) != 0) return 5;
  for (int i = 0; i < records; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "record %d of the benchmark", i);
    Esmg_Protocol *record = esmg_AssembleProtocol(6, 1, text);
    Esmg_Packet *packet = esmg_BuildProtocolPacket(0, record);
    if (send(fd, packet->buffer, static_cast<size_t>(packet->position), 0) < 0) return 6;
    esmg_FreePacket(packet);
    esmg_FreeProtocol(record);
  }
  return 0;
}

using Role = int (*)(int records, int first, int second);
using Counter = int (*)(int records, int clients, int ready, int done);

// The processor time (user and system) of one run's processes, in seconds.
struct Cpu {
  double counter = 0, clients = 0;
};

double Seconds(const rusage &usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run: the counter, then the clients; the time from the start to the last record counted.
// A run that does not end within the bound, or a process that fails, fails the benchmark.
double Run(Counter counter, Role client, int clients, Cpu &cpu) {
  ThePlace();
  const int each = kRecords / clients;
  int ready[2], done[2], go[2];
  if (pipe(ready) || pipe(done) || pipe(go)) std::abort();
  std::vector<pid_t> children;
  children.push_back(Child([&] {
    close(go[1]);
    return counter(each * clients, clients, ready[1], done[1]);
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
  bool started = ReadByteBefore(ready[0], deadline);
  for (int i = 0; started && i < clients; ++i)
    children.push_back(Child([&] {
      close(go[1]);
      return client(each, ready[1], go[0]);
    }));
  for (int i = 0; started && i < clients; ++i) started = ReadByteBefore(ready[0], deadline);
  auto start = std::chrono::steady_clock::now();
  close(go[1]);
  const bool finished = started && ReadByteBefore(done[0], deadline);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int failure = 0; // the exit status of the first client that failed (6: a record refused, 7: the farewell)
  for (pid_t child : children) {
    if (!finished) kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    (child == children.front() ? cpu.counter : cpu.clients) += Seconds(usage);
    if (!failure && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) failure = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  for (int fd : {ready[0], ready[1], done[0], done[1], go[0]}) close(fd);
  if (!started) Fail("the counter or a client did not start");
  if (!finished) Fail("the counter did not count every record within the bound");
  if (failure == 6) Fail("a client failed: a record was refused");
  if (failure == 7) Fail("a client failed: its farewell said a record was not delivered");
  if (failure) Fail("a process failed");
  return seconds;
}

void Measure(benchmark::State &state, Counter counter, Role client) {
  const int clients = static_cast<int>(state.range(0));
  const int records = kRecords / clients * clients;
  Cpu cpu;
  for (auto _ : state) state.SetIterationTime(Run(counter, client, clients, cpu));
  state.SetItemsProcessed(state.iterations() * records); // items_per_second: records per second
  // Processor time of the counter and of all clients together, per run, in milliseconds.
  const double runs = static_cast<double>(state.iterations());
  state.counters["counter_cpu_ms"] = cpu.counter * 1e3 / runs;
  state.counters["clients_cpu_ms"] = cpu.clients * 1e3 / runs;
  state.counters["total_cpu_ms"] = (cpu.counter + cpu.clients) * 1e3 / runs;
}

void BM_SessionManagerRecords(benchmark::State &state) {
  Measure(state, CountingManager, LibraryClient);
}
BENCHMARK(BM_SessionManagerRecords)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_PlainSocketRecords(benchmark::State &state) {
  Measure(state, CountingReader, RawClient);
}
BENCHMARK(BM_PlainSocketRecords)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
