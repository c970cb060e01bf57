// Serial ports, on a pseudo-terminal.
#include "eser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace {

// A port on the slave side of a pseudo-terminal whose master side the test holds.
class EserPort : public ::testing::Test {
protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) GTEST_SKIP() << "no pseudo-terminal";
    port_ = eser_Open(ptsname(master_));
    ASSERT_NE(port_, nullptr);
    ASSERT_NE(eser_SetLine(port_, 9600, 8, ESER_PARITY_NONE, 1), 0);
  }
  void TearDown() override {
    eser_Close(port_);
    if (master_ >= 0) close(master_);
  }
  void HangUp() {
    close(master_);
    master_ = -1;
  }

  int master_ = -1;
  Eser_Port *port_ = nullptr;
};

// A device that hung up is a failure for every call that waits for or takes input: never input
// waiting that no read delivers, which would keep a reader polling it for ever.
TEST_F(EserPort, AHungUpDeviceFailsInsteadOfOfferingInput) {
  char buffer[16];
  const struct {
    const char *name;
    std::function<int32_t()> call;
    std::optional<int32_t> idle; // with nothing sent (none: the call would wait for ever)
    int32_t hungUp;              // once the other side has gone
  } calls[] = {
      {"wait", [&] { return eser_WaitInput(port_, 0); }, 0, -1},
      {"wait without limit", [&] { return eser_WaitInput(port_, -1); }, std::nullopt, -1},
      {"read", [&] { return eser_Read(port_, buffer, sizeof buffer, 0); }, 0, -1},
      {"read waiting", [&] { return eser_Read(port_, buffer, sizeof buffer, 50); }, 0, -1},
      {"bytes waiting", [&] { return eser_BytesWaiting(port_); }, 0, -1},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    if (c.idle) {
      EXPECT_EQ(c.call(), *c.idle);
    }
  }
  ASSERT_EQ(write(master_, "AB", 2), 2);
  EXPECT_EQ(eser_WaitInput(port_, 1000), 1);
  EXPECT_EQ(eser_Read(port_, buffer, sizeof buffer, 1000), 2);
  HangUp();
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.hungUp);
  }
}

// Every speed the system's terminal settings know is applied, the high ones included; a rate
// they do not know (or no rate) is refused and leaves the line as it was.
TEST_F(EserPort, EverySpeedTheSystemKnowsIsApplied) {
  const struct {
    int32_t rate;
    speed_t code; // B0: refused, the line keeps 9600
  } cases[] = {{50, B50},           {230400, B230400},   {460800, B460800}, {921600, B921600},
               {1000000, B1000000}, {4000000, B4000000}, {0, B0},           {12345, B0},
               {-9600, B0}};
  const int line = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_NE(eser_SetLine(port_, 9600, 8, ESER_PARITY_NONE, 1), 0);
    EXPECT_EQ(eser_SetLine(port_, c.rate, 8, ESER_PARITY_NONE, 1), c.code != B0 ? 1 : 0);
    termios now{};
    ASSERT_EQ(tcgetattr(line, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), c.code != B0 ? c.code : B9600);
  }
  close(line);
}

} // namespace
