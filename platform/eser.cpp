// Serial ports over termios; waits in poll, with a pipe to wake a waiting thread.
#include "eser.h"

#include "guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

// Opens a terminal device as a serial port, sets its line, and moves bytes with time limits. The
// descriptor is non-blocking, so waiting happens in poll: eser_Read and eser_Write wait through
// PollOne on the device alone, while eser_WaitInput also watches a pipe that eser_Wake writes to
// from another thread. Time limits are in milliseconds, where a negative one waits without limit
// and 0 doesn't wait. eser_Open comes first and leaves the line settings as they are, so
// eser_SetLine follows it; eser_Close must come last, once no thread uses the port.
struct Eser_Port {
  int fd = -1;
  int wake[2] = {-1, -1}; // read end, write end; non-blocking
};

namespace {

using Clock = std::chrono::steady_clock;

// The speeds termios names.
struct Speed {
  int32_t rate;
  speed_t code;
};
// The codes are termios constants and not the rates themselves, hence the pairs.
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                             {150, B150},       {200, B200},       {300, B300},       {600, B600},
                             {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                             {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                             {115200, B115200}, {230400, B230400}, {460800, B460800},
                             {500000, B500000}, {576000, B576000}, {921600, B921600},
                             {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                             {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                             {3500000, B3500000}, {4000000, B4000000}};

// Only a listed rate matches, with no rounding to a near one; on false the code is left unset.
bool SpeedCode(int32_t rate, speed_t &code) {
  for (const Speed &speed : kSpeeds)
    if (speed.rate == rate) {
      code = speed.code;
      return true;
    }
  return false;
}

// Takes the descriptor by reference and resets it to -1, so a field never opened or already closed
// is passed over.
void CloseFd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Milliseconds left of a bound that started at `start` (negative bound: -1, no limit).
int Remaining(int32_t timeoutMs, Clock::time_point start) {
  if (timeoutMs < 0) return -1;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // A bound of 500 with 120 spent leaves 380; once 500 or more are spent it leaves 0, never a
  // negative number, which poll would take as no limit.
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// Polls one descriptor for the events within the bound: 1 ready, 0 time out, -1 failure.
int PollOne(int fd, short events, int32_t timeoutMs) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    pollfd entry{fd, events, 0};
    // The remaining time is worked out anew on each round, so signals that interrupt poll don't
    // lengthen the wait.
    const int ready = poll(&entry, 1, Remaining(timeoutMs, start));
    // poll also reports hang-ups and errors nobody asked for; without the wanted event they count
    // as failure.
    if (ready > 0) return (entry.revents & events) ? 1 : -1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// A pseudo-terminal (its slave side) keeps 8 data bits without parity whatever it is asked.
bool IsPseudoTerminal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int majorNumber = major(status.st_rdev);
  // Linux gives the slave sides of pseudo-terminals the character device majors 136 to 143.
  return majorNumber >= 136 && majorNumber <= 143;
}

// Settings refused only in what a pseudo-terminal ignores count as applied there.
bool AppliedButFraming(int fd, const termios &wanted) {
  termios now{};
  if (!IsPseudoTerminal(fd) || tcgetattr(fd, &now) != 0) return false;
  // Only character size and parity are left out of the comparison. Speeds, stop bits and the other
  // settings compared below must have taken effect, and on a real device the refusal stands.
  constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD;
  return cfgetospeed(&now) == cfgetospeed(&wanted) && cfgetispeed(&now) == cfgetispeed(&wanted) &&
         (now.c_cflag & ~kFraming) == (wanted.c_cflag & ~kFraming) && now.c_iflag == wanted.c_iflag &&
         now.c_lflag == wanted.c_lflag && now.c_cc[VMIN] == wanted.c_cc[VMIN] && now.c_cc[VTIME] == wanted.c_cc[VTIME];
}

// Whether the device hung up (or failed) with nothing left to read: its input then ends, though
// poll calls it readable.
bool HungUp(Eser_Port *port, short revents) {
  if (!(revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
  int waiting = 0;
  // Unread bytes keep the port from counting as hung up, so a reader can still fetch what arrived
  // before the line dropped.
  return ioctl(port->fd, FIONREAD, &waiting) != 0 || waiting <= 0;
}

// Asks poll for the present state without waiting, for callers that hold no poll result.
bool HungUp(Eser_Port *port) {
  pollfd entry{port->fd, POLLIN, 0};
  return poll(&entry, 1, 0) > 0 && HungUp(port, entry.revents);
}

void DrainWake(Eser_Port *port) {
  char bytes[64];
  // The read end is non-blocking, so the loop ends when the pipe is empty. Several wake-ups made
  // before a wait thus end one wait, not several.
  while (read(port->wake[0], bytes, sizeof bytes) > 0) {
  }
}

} // namespace

extern "C" {

Eser_Port *eser_Open(const char *device) try {
  if (!device || !*device) return nullptr;
  auto *port = new (std::nothrow) Eser_Port;
  if (!port) return nullptr;
  // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
  // keeps the open from waiting for a carrier signal.
  port->fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Whichever step fails, eser_Close can clean up, because descriptors not yet opened are still
  // -1.
  if (port->fd < 0 || !isatty(port->fd) || pipe2(port->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    eser_Close(port);
    return nullptr;
  }
  return port;
} TAVIRON_GUARD_QUIET(nullptr)

void eser_Close(Eser_Port *port) try {
  if (!port) return;
  CloseFd(port->fd);
  CloseFd(port->wake[0]);
  CloseFd(port->wake[1]);
  delete port;
} TAVIRON_GUARD_QUIET_VOID

int32_t eser_SetLine(Eser_Port *port, int32_t baudRate, int32_t dataBits, int32_t parity,
                     int32_t stopBits) try {
  speed_t speed;
  if (!port || !SpeedCode(baudRate, speed) || (dataBits != 7 && dataBits != 8) ||
      parity < ESER_PARITY_NONE || parity > ESER_PARITY_EVEN || (stopBits != 1 && stopBits != 2))
    return 0;
  termios settings{};
  if (tcgetattr(port->fd, &settings) != 0) return 0;
  // Must come before the framing is set, since raw mode itself selects 8 bits without parity.
  cfmakeraw(&settings);
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return 0;
  // The character size is a field of several bits, so the old size must be cleared before the new
  // one is put in; CS7 merged into CS8 would stay CS8.
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
  settings.c_cflag |= (dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
  if (parity != ESER_PARITY_NONE) settings.c_cflag |= PARENB | (parity == ESER_PARITY_ODD ? PARODD : 0);
  if (stopBits == 2) settings.c_cflag |= CSTOPB;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever is there, even nothing; eser_Read does its
  // waiting beforehand.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(port->fd, TCSANOW, &settings) == 0 || AppliedButFraming(port->fd, settings) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t eser_SetDtr(Eser_Port *port, int32_t on) try {
  if (!port) return 0;
  int line = TIOCM_DTR;
  // These requests set or clear only the bits given, so the other modem lines keep their state.
  return ioctl(port->fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t eser_Purge(Eser_Port *port) try {
  if (!port) return 0;
  // Discards both input not yet read and output not yet sent.
  return tcflush(port->fd, TCIOFLUSH) == 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t eser_PurgeInput(Eser_Port *port) try {
  if (!port) return 0;
  // Output still queued is kept and goes on being sent.
  return tcflush(port->fd, TCIFLUSH) == 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t eser_Drain(Eser_Port *port, int32_t timeoutMs) try {
  if (!port) return 0;
  // tcdrain takes no time limit, so the queue is checked in short steps until it is empty.
  constexpr int kStepMs = 10;
  const Clock::time_point start = Clock::now();
  for (;;) {
    int queued = 0;
    if (ioctl(port->fd, TIOCOUTQ, &queued) != 0) return 0;
    if (queued <= 0) break;
    const int left = Remaining(timeoutMs, start);
    // Tested after the queue, so a limit of 0 still succeeds when nothing is queued.
    if (left == 0) return 0;
    // poll without descriptors serves as a sleep: 10 ms, or less near the end, such as 4 when 4
    // are left.
    poll(nullptr, 0, left < 0 || left > kStepMs ? kStepMs : left);
  }
  // The queue is empty: at most the transmitter's last bytes are still on their way.
  while (tcdrain(port->fd) != 0)
    if (errno != EINTR) return 0;
  return 1;
} TAVIRON_GUARD_QUIET(0)

int32_t eser_BytesWaiting(Eser_Port *port) try {
  if (!port) return -1;
  int waiting = 0;
  if (ioctl(port->fd, FIONREAD, &waiting) != 0) return -1;
  return waiting;
} TAVIRON_GUARD_QUIET(-1)

int32_t eser_Read(Eser_Port *port, void *buffer, int32_t count, int32_t timeoutMs) try {
  if (!port || !buffer || count < 0) return -1;
  if (count == 0) return 0;
  const int ready = PollOne(port->fd, POLLIN, timeoutMs);
  // Passes on 0 for a time-out and -1 for a failure.
  if (ready <= 0) return ready;
  for (;;) {
    const ssize_t got = read(port->fd, buffer, static_cast<size_t>(count));
    // May be fewer bytes than asked for: the call returns what one read delivers and doesn't wait
    // to fill the buffer.
    if (got > 0) return static_cast<int32_t>(got);
    if (got == 0) return HungUp(port) ? -1 : 0; // the end of a hung-up device's input
    // The input poll announced is gone, for instance taken by another reader; this counts as
    // nothing received.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
} TAVIRON_GUARD_QUIET(-1)

int32_t eser_Write(Eser_Port *port, const void *bytes, int32_t count, int32_t timeoutMs) try {
  if (!port || (!bytes && count > 0) || count < 0) return -1;
  const Clock::time_point start = Clock::now();
  const auto *at = static_cast<const unsigned char *>(bytes);
  int32_t written = 0;
  while (written < count) {
    // Writes before any waiting, so even a limit of 0 sends what the device takes at once.
    const ssize_t put = write(port->fd, at + written, static_cast<size_t>(count - written));
    if (put > 0) {
      written += static_cast<int32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // Bytes already accepted are reported rather than the error: 6 of 10 written and then a
    // failure returns 6. Only a failure before the first byte gives -1.
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return written > 0 ? written : -1;
    const int left = Remaining(timeoutMs, start);
    if (left == 0) break;
    // One limit covers the whole call, so each wait gets only what is left of it.
    const int ready = PollOne(port->fd, POLLOUT, left);
    if (ready < 0) return written > 0 ? written : -1;
    if (ready == 0) break;
  }
  return written;
} TAVIRON_GUARD_QUIET(-1)

int32_t eser_WaitInput(Eser_Port *port, int32_t timeoutMs) try {
  if (!port) return -1;
  const Clock::time_point start = Clock::now();
  for (;;) {
    pollfd entries[2] = {{port->fd, POLLIN, 0}, {port->wake[0], POLLIN, 0}};
    const int ready = poll(entries, 2, Remaining(timeoutMs, start));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return 0;
    // The wake-up is looked at first and wins over input that is ready, which stays for the next
    // call. The caller sees 0, the same as for a time-out.
    if (entries[1].revents & POLLIN) {
      DrainWake(port);
      return 0;
    }
    // A device that hung up is readable to poll, but what it reads is the end of its input.
    if (HungUp(port, entries[0].revents)) return -1;
    if (entries[0].revents & POLLIN) return 1;
    // Reached when the device hung up with bytes still counted as waiting, but poll didn't report
    // it readable.
    if (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
  }
} TAVIRON_GUARD_QUIET(-1)

void eser_Wake(Eser_Port *port) try {
  if (!port) return;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  while (write(port->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
