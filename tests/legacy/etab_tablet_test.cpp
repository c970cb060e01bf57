// The tablet against a pseudo-terminal played by a test thread: the serial link and its
// exchanges, points in point mode, the template, the open's refusals, and stream mode through
// the posted message and the test's message loop.
#include "etab_testing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace {

using namespace taviron::testing;
using namespace std::chrono_literals;
namespace etab = taviron::etab;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class EtabLink : public TabletTest {};

TEST_F(EtabLink, LineSettingsAreApplied) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  termios settings{};
  // On Linux both ends of a pseudo-terminal share one set of line settings, so the master shows
  // what the open applied to the slave.
  ASSERT_EQ(tcgetattr(peer_.Master(), &settings), 0);
  // A pseudo-terminal keeps 8 data bits without parity: the framing is the port state's.
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(tablet->tty->baudRate, 9600);
  EXPECT_EQ(tablet->tty->byteSize, 7);
  EXPECT_EQ(tablet->tty->parity, ESER_PARITY_EVEN);
  // A stopBits of 0 goes with CSTOPB being clear, which is one stop bit.
  EXPECT_EQ(tablet->tty->stopBits, 0);
  EXPECT_FALSE(settings.c_cflag & CSTOPB);
  EXPECT_FALSE(settings.c_cflag & CRTSCTS);
  // With ICRNL on, a carriage return would arrive as a newline and a record ending in \r would not
  // be seen to end. IXON and IXOFF would take the flow control characters out of the data.
  EXPECT_FALSE(settings.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_TRUE(settings.c_cflag & CLOCAL);
  EXPECT_TRUE(settings.c_cflag & CREAD);
  // In canonical mode input is held back until a line ends, and echo would send the tablet's own
  // records back to it.
  EXPECT_FALSE(settings.c_lflag & (ICANON | ECHO));
  // With both at 0 a read returns at once with whatever has arrived, even nothing, so waiting for
  // the tablet has to be done outside the read.
  EXPECT_EQ(settings.c_cc[VMIN], 0);
  EXPECT_EQ(settings.c_cc[VTIME], 0);
  EXPECT_EQ(tablet->tty->connected, 1);
  // The thread id is set as long as the port's reader runs; closing the port puts it back to 0.
  EXPECT_NE(tablet->tty->threadId, 0u);
  Close(tablet);
}

TEST_F(EtabLink, HandshakeSplitsTheCommand) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  std::string first, between, rest;
  // The command does not return until the awaited character arrives, so the tablet's side runs on
  // a thread of its own. That thread fills the three strings, which are compared only after Join.
  peer_.Play([&](TabletPeer &peer) {
    first = peer.Take(1);
    between = peer.TakeAll(300); // nothing more before the answer
    peer.Send("xA");             // what comes before the awaited character is passed over
    rest = peer.Take(3);
  });
  EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_WRITE_MODE, "I%i\"A\"J%%", nullptr), 0) << Chain(err_);
  peer_.Join();
  EXPECT_EQ(first, "I");
  EXPECT_EQ(between, "");
  EXPECT_EQ(rest, "J%%");
  EXPECT_FALSE(etab::IsBusy());
  Close(tablet);
}

TEST_F(EtabLink, CommandCounts) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  // A single "." is not sent, ".." counts one: the run's count of characters is sent from its start.
  const struct {
    const char *command, *sent;
  } cases[] = {{"AB.", "AB"}, {"A..B", "A.."}, {"%xY", "%xY"}, {"Z%", "Z%"}};
  // In "A..B" the count is A, one for the two points, and B, which makes 3. The first three
  // characters from the start of the run are then sent, which gives "A..", and the B stays behind.
  for (const auto &c : cases) {
    EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_WRITE_MODE, c.command, nullptr), 0) << Chain(err_);
    EXPECT_EQ(peer_.TakeAll(200), c.sent) << c.command;
  }
  Close(tablet);
}

TEST_F(EtabLink, ReadDirectivesInWriteCommandsAreRefused) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  const struct {
    const char *command;
    int32_t code;
  } cases[] = {{"AB%e\r", 2}, {"AB%e", 2}, {"AB%o\"Q\"", 6}};
  for (const auto &c : cases) {
    EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_WRITE_MODE, c.command, nullptr), -1);
    EXPECT_TRUE(Reported(err_, "etab_CmdHandling", c.code)) << c.command;
    // A refused command has to let go of the busy state too.
    EXPECT_FALSE(etab::IsBusy());
  }
  EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_WRITE_MODE, nullptr, nullptr), -1);
  EXPECT_TRUE(Reported(err_, "etab_CmdHandling", 1, "No command string to send to the digitizing tablet."));
  // The commands are refused as a whole: not even the AB in front of the directive has gone out.
  EXPECT_EQ(peer_.TakeAll(200), "");
  Close(tablet);
}

TEST_F(EtabLink, SilentTabletIsGivenUp) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  char record[16];
  // Starts at -1, so that the 0 checked below must have been written by the read.
  int32_t count = -1;
  const auto start = Clock::now();
  EXPECT_EQ(etab_Read(tablet, record, sizeof record, &count, '\r', &err_), -1);
  const double spent = Seconds(start);
  // The lower limit shows that the read did wait for the tablet and did not give up on the first
  // empty read.
  EXPECT_GE(spent, 0.9);
  EXPECT_LE(spent, 10.0); // its tries, not the port's read timeout
  EXPECT_TRUE(Reported(err_, "etab_Read", 2));
  EXPECT_EQ(count, 0);
  Close(tablet);
}

TEST_F(EtabLink, OverlongRecordIsDropped) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  // The noise and a good record are sent together. The first command must drop the input up to and
  // including the first \r and no further, or the second would not find its record whole.
  ASSERT_TRUE(peer_.Send(std::string(500, 'x') + "\r+00001 00002a\r"));
  const char *format = "sxxxxx yyyyyb%e\r";
  char *response = nullptr;
  EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_READ_MODE, format, &response), -1);
  EXPECT_EQ(response, nullptr);
  ASSERT_TRUE(Reported(err_, "etab_CmdHandling", 4, "Error reading tablet!"));
  // The cause hangs below the command's own report: code 3 is a record that does not fit, where a
  // silent tablet gives code 2.
  EXPECT_TRUE(Reported(err_->next, "etab_Read", 3));
  // The next record is whole.
  EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_READ_MODE, format, &response), 0) << Chain(err_);
  ASSERT_NE(response, nullptr);
  // The terminator ends the record but is not part of the response.
  EXPECT_EQ(std::string(response), "+00001 00002a");
  emsc_HeapFree(response);
  Close(tablet);
}

// A buffer without room (capacity 0 or less) is never written, not even its terminator: the
// record does not fit and is dropped.
TEST_F(EtabLink, ABufferWithoutRoomIsNeverWritten) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  for (const int32_t capacity : {0, -1}) {
    SCOPED_TRACE(capacity);
    ASSERT_TRUE(peer_.Send("ab\r"));
    // The read is given the address of the Y. A terminator put at the start of the buffer would
    // change the Y, and one put just before it would change the X, so the string catches both.
    char guard[] = "XYZ";
    int32_t count = -1;
    EXPECT_EQ(etab_Read(tablet, guard + 1, capacity, &count, '\r', &err_), -1);
    EXPECT_TRUE(Reported(err_, "etab_Read", 3)) << Chain(err_);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(guard, "XYZ");
  }
  Close(tablet);
}

TEST_F(EtabLink, ReadFormatSendsAndWaits) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  std::string request;
  peer_.Play([&](TabletPeer &peer) {
    request = peer.Take(2);
    peer.Send("K-00003 00004b\r");
  });
  char *response = nullptr;
  // The directives run from left to right: QR is sent, input is passed over up to the K, and then
  // the record is read up to \r. The K is not part of the response.
  EXPECT_EQ(etab_CmdHandling(tablet, &err_, ETAB_READ_MODE, "%o\"QR\"%i\"K\"sxxxxx yyyyyb%e\r", &response), 0)
      << Chain(err_);
  peer_.Join();
  EXPECT_EQ(request, "QR");
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(std::string(response), "-00003 00004b");
  emsc_HeapFree(response);
  Close(tablet);
}

class EtabTablet : public TabletTest {
protected:
  // Answers the prompt with the record.
  void Answer(const std::string &record) {
    // The record is captured by value because the thread goes on after Answer has returned. The
    // caller has to call Join before it starts the next answer.
    peer_.Play([record](TabletPeer &peer) {
      if (peer.Take(1) == "P") peer.Send(record);
    });
  }
};

TEST_F(EtabTablet, PointModeReadsRecords) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  const struct {
    const char *record;
    double x, y;
    int32_t button;
  } cases[] = {{"+12345 67890a\r", 12345, 67890, 1},
               {"-00012 00034b\r", -12, -34, 2},
               {"+00001 0x002z\r", 1, 2, 0}}; // a non-digit counts 0; an unknown code is no button
  for (const auto &c : cases) {
    Answer(c.record);
    // The value -5 matches no expected button, so a 0 for an unknown code must have been written.
    int32_t button = -5;
    double x = 0, y = 0;
    EXPECT_EQ(etab_GetPointRaw(tablet, &button, &x, &y, &err_), 0) << Chain(err_);
    peer_.Join();
    EXPECT_EQ(x, c.x) << c.record;
    EXPECT_EQ(y, c.y) << c.record;
    EXPECT_EQ(button, c.button) << c.record;
  }
  Close(tablet);
}

TEST(EtabRecord, DecimalMarksAndSigns) {
  // The same code is listed twice with different buttons, and the first match, 7, has to win.
  const Etab_ButtonKey keys[] = {{nullptr, 'a', 7}, {nullptr, 'a', 8}};
  // A single point in the format sets the decimal place without using a character of the record,
  // so 1234 read by xx.xx is 12.34; two points skip one character, as in 56.78. A sign applies to
  // the digits after it, in x and y alike. That is how the third case gets 1144: 12 becomes
  // 12*10-5 = 115, then 115*10-6 = 1144, while y was read before the sign and stays 34.
  const struct {
    const char *format, *record;
    double x, y;
    int32_t button;
  } cases[] = {{"xx.xx yy..yy", "1234 56.78", 12.34, 56.78, 0},
               {"sxxx yyyb", "-123 456a", -123, -456, 7},
               {"xx yy sxx", "12 34 -56", 1144, 34, 0}, // a later x goes on with the first value
               {"xxbb", "12aa", 12, 0, 7},
               {"xx!yy", "12!34", 12, 0, 0},     // an unknown format character ends the parse
               {"xxxxx", "12", 12, 0, 0},        // so does the end of the record
               {"xx%e\ryy", "1234", 12, 0, 0}};  // and a directive
  for (const auto &c : cases) {
    // A new point for each case: values that the format does not reach are expected to stay 0.
    etab::ParsedPoint point;
    // A parse that ends early still counts as a success and keeps what was read up to there.
    EXPECT_TRUE(etab::ParseRecord(c.format, c.record, keys, 2, point, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(point.x, c.x) << c.format;
    EXPECT_DOUBLE_EQ(point.y, c.y) << c.format;
    EXPECT_EQ(point.button, c.button) << c.format;
  }
}

TEST_F(EtabTablet, TemplateCellsGiveButtons) {
  Etab_Tablet *tablet = Open("menu");
  ASSERT_NE(tablet, nullptr);
  Etab_TemplateCell *whole = etab_InitTemplate(tablet, 0, 0, 10, 10, &err_);
  ASSERT_NE(whole, nullptr) << Chain(err_);
  EXPECT_EQ(whole->number, -1);
  EXPECT_EQ(whole->label, nullptr);
  EXPECT_EQ(tablet->cells[2].x0, 0);
  EXPECT_EQ(tablet->cells[2].y0, 5);
  // Inside the template a point gives a template number in place of its button, so 2,7 gives 13.
  // The point 5,5 gives -1, the number of the whole template, and 11,5 lies beyond the edge at 10,
  // so code a keeps its button 1.
  const struct {
    const char *record;
    int32_t button;
  } cases[] = {{"+00002 00007a\r", 13}, {"+00005 00005a\r", -1}, {"+00011 00005a\r", 1}};
  for (const auto &c : cases) {
    Answer(c.record);
    int32_t button = 0;
    double x = 0, y = 0;
    EXPECT_EQ(etab_GetPoint(tablet, &button, &x, &y, &err_), 0) << Chain(err_);
    peer_.Join();
    EXPECT_EQ(button, c.button) << c.record;
  }
  Close(tablet);

  tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  EXPECT_EQ(etab_InitTemplate(tablet, 0, 0, 10, 10, &err_), nullptr);
  EXPECT_TRUE(Reported(err_, "etab_InitTemplate", 1));
  Close(tablet);
}

TEST_F(EtabTablet, ButtonsAndModes) {
  Etab_Tablet *tablet = Open("pad");
  ASSERT_NE(tablet, nullptr);
  EXPECT_EQ(etab_QueryButtonNumber(tablet, &err_), 2);
  EXPECT_STREQ(etab_QueryButtonLabel(tablet, 2, &err_), "2");
  // Labels are looked up by button number; one that no button has is reported.
  EXPECT_EQ(etab_QueryButtonLabel(tablet, 7, &err_), nullptr);
  EXPECT_TRUE(Reported(err_, "etab_QueryButtonLabel", 1));
  EXPECT_EQ(etab_SetPointMode(tablet, &err_), 0) << Chain(err_);
  EXPECT_EQ(peer_.TakeAll(200), "M");
  Close(tablet);
  // Closing sends the reset. Left unread, it would turn up in the check further down that nothing
  // was sent.
  peer_.TakeAll(100); // the reset

  tablet = Open("menu"); // no st
  ASSERT_NE(tablet, nullptr);
  EXPECT_EQ(etab_SetStreamMode(tablet, &err_), -1);
  ASSERT_TRUE(err_);
  // The call fails, but the report is only a warning, since the tablet can still be used in point
  // mode.
  EXPECT_EQ(err_->severity, EERR_WARNING);
  EXPECT_EQ(err_->code, 2);
  EXPECT_STREQ(err_->message, "Stream mode not supported by this digitizing tablet!");
  EXPECT_EQ(peer_.TakeAll(200), "");
  Close(tablet);
}

class EtabTabletFormats : public EtabTablet {
protected:
  std::string Digcap() const override {
    // The entry has two formats and names the second as its default with dr#2. Only r2 states a
    // terminator.
    return "two:br=#9600:r1=xxxx yyyy:r2=sxxxxx yyyyy%e;:dr#2:ky=-1:kc=-a:bi=-01\n";
  }
};

TEST_F(EtabTabletFormats, FormatNumberChoosesTheFormat) {
  // Number 0 stands for the entry's default, here 2, and other numbers count from 1. A format
  // without %e ends its records at a newline.
  const struct {
    int32_t number;
    const char *format;
    char terminator;
  } cases[] = {{0, "sxxxxx yyyyy%e;", ';'}, {1, "xxxx yyyy", '\n'}, {2, "sxxxxx yyyyy%e;", ';'}};
  for (const auto &c : cases) {
    Etab_Tablet *tablet = Open("two", c.number);
    ASSERT_NE(tablet, nullptr);
    EXPECT_STREQ(tablet->format, c.format);
    EXPECT_EQ(tablet->terminator, c.terminator);
    EXPECT_EQ(tablet->defaultFormat, 2);
    Close(tablet);
  }
  EXPECT_EQ(etab_OpenTablet("two", peer_.SlaveName().c_str(), 3, &err_), nullptr);
  EXPECT_TRUE(Reported(err_, "etab_OpenTablet", 14));
}

// A format number the entry does not define, on either side of its formats, is refused rather
// than answered with another format.
TEST_F(EtabTabletFormats, UndefinedFormatNumbersAreRefused) {
  const struct {
    int32_t number;
    const char *message;
  } cases[] = {{3, "Record format 3 is not defined in the digcap file."},
               {INT32_MAX, "Record format 2147483647 is not defined in the digcap file."},
               {-1, "Record format -1 is not defined in the digcap file."},
               {INT32_MIN, "Record format -2147483648 is not defined in the digcap file."}};
  for (const auto &c : cases) {
    Etab_Tablet *tablet = etab_OpenTablet("two", peer_.SlaveName().c_str(), c.number, &err_);
    EXPECT_EQ(tablet, nullptr) << c.number;
    EXPECT_TRUE(Reported(err_, "etab_OpenTablet", 14, c.message)) << c.number << "\n" << Chain(err_);
    // Reached only when a check above has failed; it keeps the port from staying open for the next
    // case.
    if (tablet) Close(tablet);
  }
}

// A tablet whose record format asks for an acknowledgement before the record: "K" sent, then
// the record read.
class EtabTabletHandshake : public EtabTablet {
protected:
  std::string Digcap() const override {
    // The pad entry is put in front so that a test can open both tablets from one file. The
    // doubled backslash leaves \r as an escape in the file, to be decoded when the entry is read.
    return std::string(kPadEntry) + "ack:br=#9600:sh=R:pr=P:r1=%o\"K\"sxxxxx yyyyyb%e\\r:ky=-1:kc=-a:bi=-01\n";
  }
};

TEST_F(EtabTabletHandshake, AFormatTextIsSentOnce) {
  Etab_Tablet *tablet = Open("ack");
  ASSERT_NE(tablet, nullptr);
  std::string asked;
  peer_.Play([&](TabletPeer &peer) {
    // P is the prompt from pr and K is the text of the format's %o. A K sent a second time would
    // show up in what is taken after the record.
    asked = peer.Take(2);
    peer.Send("+00001 00002a\r");
    asked += peer.TakeAll(300); // anything sent after the record
  });
  // The button and both coordinates may be null when the caller does not want them.
  EXPECT_EQ(etab_GetPointRaw(tablet, nullptr, nullptr, nullptr, &err_), 0) << Chain(err_);
  peer_.Join();
  EXPECT_EQ(asked, "PK");
  Close(tablet);
}

// The reset goes out before the port closes, even when the tablet reads it only after the close.
TEST_F(EtabTabletHandshake, TheResetLeavesBeforeThePortCloses) {
  for (const char *name : {"pad", "ack"}) {
    SCOPED_TRACE(name);
    Etab_Tablet *tablet = Open(name);
    ASSERT_NE(tablet, nullptr);
    peer_.TakeAll(100); // what the open said
    Close(tablet);
    // The peer reads only now, after the close. Output still waiting when the port shuts could be
    // lost, so the close has to let it drain first. R must arrive exactly once.
    EXPECT_EQ(peer_.TakeAll(300), "R");
  }
}

class EtabTabletEntries : public EtabTablet {
protected:
  // Each entry but the last has one fault and is otherwise complete, so its code can be traced to
  // that fault. In shortbi the codes a and b stand against the single number 01, in shorttn the
  // keys A and B against the single number 11, and in cellcount three keys against 2 times 2
  // cells.
  std::string Digcap() const override {
    return "nor1:br=#9600:ky=-1:kc=-a:bi=-01\n"
           "nokc:br=#9600:r1=x:ky=-1:bi=-01\n"
           "emptykc:br=#9600:r1=x:ky=-1:kc=-:bi=-01\n"
           "nobr:r1=x:ky=-1:kc=-a:bi=-01\n"
           "hashless:br=9600:r1=x:ky=-1:kc=-a:bi=-01\n"
           "shortbi:br=#9600:r1=x:ky=-12:kc=-ab:bi=-01\n"
           "shortky:br=#9600:r1=x:ky=-1:kc=-ab:bi=-01 02\n"
           "shorttn:br=#9600:r1=x:ky=-1:kc=-a:bi=-01:mk:tk=-AB:tn=-11:nx#2:ny#1\n"
           "cellcount:br=#9600:r1=x:ky=-1:kc=-a:bi=-01:mk:tk=-ABC:tn=-11 12 13:nx#2:ny#2\n"
           "nocells:br=#9600:r1=x:ky=-1:kc=-a:bi=-01:mk:tk=-:tn=-:nx#0:ny#0\n"
           "nony:br=#9600:r1=x:ky=-1:kc=-a:bi=-01:mk:tk=-A:tn=-11:nx#1\n"
           "oddbaud:br=#12345:r1=x:ky=-1:kc=-a:bi=-01\n"
           "fine:br=#4800:r1=x:ky=-1:kc=-a:bi=-01\n";
  }
};

TEST_F(EtabTabletEntries, IncompleteEntriesAreRefused) {
  const struct {
    const char *name;
    int32_t code;
  } cases[] = {{"nor1", 13},     {"nokc", 18},    {"emptykc", 18},   {"nobr", 12},    {"hashless", 12},
               {"shortbi", 19},  {"shortky", 17}, {"shorttn", 23},   {"cellcount", 26}, {"nocells", 26},
               {"nony", 25},     {"oddbaud", 29}, {"unknown", 3}};
  for (const auto &c : cases) {
    EXPECT_EQ(etab_OpenTablet(c.name, peer_.SlaveName().c_str(), 0, &err_), nullptr) << c.name;
    EXPECT_TRUE(Reported(err_, "etab_OpenTablet", c.code)) << c.name << "\n" << Chain(err_);
  }
  // A missing device gives the same code as the odd baud rate: both are failures to open the port.
  // That the entry itself is complete is shown by the next open.
  EXPECT_EQ(etab_OpenTablet("fine", (dir_ / "no-such-device").c_str(), 0, &err_), nullptr);
  EXPECT_TRUE(Reported(err_, "etab_OpenTablet", 29));
  Etab_Tablet *tablet = Open("fine");
  ASSERT_NE(tablet, nullptr);
  Close(tablet); // no sh: nothing to send
}

TEST_F(EtabTablet, InitialisationSetsUpOrFreesTheTablet) {
  // The call does not return before the handshake is answered, so the peer has to be playing
  // before it starts.
  peer_.Play([](TabletPeer &peer) {
    if (peer.Take(1) != "I") return;
    peer.Send("A");
    peer.Take(2); // "J", then "M" for point mode
  });
  Etab_Tablet *tablet = etab_InitTabletDigitizer("pad", peer_.SlaveName().c_str(), 0, 0, 0, &err_);
  ASSERT_NE(tablet, nullptr) << Chain(err_);
  peer_.Join();
  EXPECT_STREQ(tablet->tabletName, "pad");
  EXPECT_STREQ(tablet->deviceName, peer_.SlaveName().c_str());
  ASSERT_NE(tablet->polynomial, nullptr);
  EXPECT_NE(tablet->pointIn, nullptr);
  // The polynomial is set up, but points are not transformed until the caller switches that on.
  EXPECT_EQ(tablet->transform, 0);
  Close(tablet);

  // A tablet that never answers the handshake: the whole record is freed (the leak check sees it).
  tablet = etab_InitTabletDigitizer("pad", peer_.SlaveName().c_str(), 0, 0, 0, &err_);
  EXPECT_EQ(tablet, nullptr);
  // With nobody playing the tablet, the wait for the A runs out. The top report belongs to the
  // outer call, and the one below names the step that failed.
  EXPECT_TRUE(Reported(err_, "etab_InitTabletDigitizer", 2, "Unable to Initialize the Digitizer!"));
  EXPECT_TRUE(Reported(err_->next, "etab_InitTablet", 1));
}

class EtabStream : public TabletTest {
protected:
  struct Seen {
    std::vector<Etab_Point> points;
  };
  // Copies the point, so the tests can look at it after the callback has returned. The data
  // pointer must be a Seen that outlives the callback's registration.
  static void Collect(Etab_Tablet *, Etab_Point *point, void *data) {
    static_cast<Seen *>(data)->points.push_back(*point);
  }
  // Opens the tablet and takes the one character that the change of mode sends, so that it is not
  // left on the line. Gives null when the open fails, because gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  Etab_Tablet *StreamingTablet() {
    Etab_Tablet *tablet = Open("pad");
    if (!tablet) return nullptr;
    peer_.Play([](TabletPeer &peer) { peer.Take(1); });
    EXPECT_EQ(etab_SetStreamMode(tablet, &err_), 0) << Chain(err_);
    peer_.Join();
    return tablet;
  }
  bool SignalQueued(int timeoutMs = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Ewin_Msg msg{};
    // Looks for the message without removing it, so it is still there to be answered, counted or
    // left over by the test.
    while (!ewin_PeekMessage(&msg, 0, signal_, signal_, EWIN_PM_NOREMOVE)) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(EtabStream, RecordsReachTheCallbacksInOrder) {
  Etab_Tablet *tablet = StreamingTablet();
  ASSERT_NE(tablet, nullptr);
  Seen first, second, plain;
  ASSERT_TRUE(etab_AddRawCallback(tablet, &Collect, &first));
  ASSERT_TRUE(etab_AddRawCallback(tablet, &Collect, &second));
  ASSERT_TRUE(etab_AddCallback(tablet, &Collect, &plain));
  ASSERT_TRUE(etab_AddCallback(tablet, &Collect, &plain)); // without the transform only the first runs
  peer_.Play([](TabletPeer &peer) {
    // Two records come in one burst, the second ending in a newline although the format names \r,
    // and both have to be delivered.
    peer.Send("+00001 00002a\r+00003 00004b\n");
    std::this_thread::sleep_for(50ms);
    peer.Send(std::string(500, 'x') + "\r"); // noise longer than the line buffer is passed over
    peer.Send("-00005 00006a\r");
  });
  EXPECT_TRUE(Pump([&] { return first.points.size() >= 3; }));
  peer_.Join();
  ASSERT_EQ(first.points.size(), 3u);
  // The minus sign in front of the x of the last record applies to its y as well.
  const double expected[3][3] = {{1, 2, 1}, {3, 4, 2}, {-5, -6, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.points[i].x, expected[i][0]);
    EXPECT_EQ(first.points[i].y, expected[i][1]);
    EXPECT_EQ(first.points[i].button, expected[i][2]);
    EXPECT_EQ(first.points[i].transformed, 0);
  }
  EXPECT_EQ(second.points.size(), 3u);
  EXPECT_EQ(plain.points.size(), 3u);
  etab_RemoveRawCallback(tablet);
  etab_RemoveCallback(tablet);
  // Two raw callbacks were added, and a single call removes both.
  EXPECT_EQ(tablet->rawCallbackCount, 0);
  Close(tablet);
}

TEST_F(EtabStream, TransformedPointsReachEveryCallback) {
  peer_.Play([](TabletPeer &peer) {
    if (peer.Take(1) != "I") return;
    peer.Send("A");
    peer.Take(2);
  });
  Etab_Tablet *tablet = etab_InitTabletDigitizer("pad", peer_.SlaveName().c_str(), 0, 0, 0, &err_);
  ASSERT_NE(tablet, nullptr) << Chain(err_);
  peer_.Join();
  // The polynomial made by the initialisation is the identity, so the transform can be seen in the
  // flag and in the number of calls, not in the coordinates.
  tablet->transform = 1;
  Seen raw, plain;
  etab_AddRawCallback(tablet, &Collect, &raw);
  etab_AddCallback(tablet, &Collect, &plain);
  etab_AddCallback(tablet, &Collect, &plain);
  ASSERT_TRUE(peer_.Send("+00007 00008a\r"));
  EXPECT_TRUE(Pump([&] { return plain.points.size() >= 2; }));
  // One record gives a single raw point, still marked as not transformed, and one transformed
  // point for each of the two plain callbacks.
  ASSERT_EQ(raw.points.size(), 1u);
  EXPECT_EQ(raw.points[0].transformed, 0);
  ASSERT_EQ(plain.points.size(), 2u);
  EXPECT_EQ(plain.points[0].transformed, 1);
  EXPECT_EQ(plain.points[0].x, 7); // the identity
  EXPECT_EQ(plain.points[0].y, 8);
  Close(tablet);
}

TEST_F(EtabStream, OneMessageIsOutstandingAtATime) {
  Etab_Tablet *tablet = StreamingTablet();
  ASSERT_NE(tablet, nullptr);
  Seen seen;
  etab_AddRawCallback(tablet, &Collect, &seen);
  ASSERT_TRUE(peer_.Send("+00001 00001a\r"));
  ASSERT_TRUE(SignalQueued());
  ASSERT_TRUE(peer_.Send("+00002 00002a\r"));
  // The pauses let the reader see the second and third records as separate arrivals, each a chance
  // to post a message it must not post.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(peer_.Send("+00003 00003a\r"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(DropSignals(), 1);
  // The message was taken off the queue without being dispatched, so the handler is called
  // directly. One call has to deliver all three records.
  etab_StreamHandler(tablet); // the application's answer to the one message
  EXPECT_EQ(seen.points.size(), 3u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(DropSignals(), 0); // nothing was left waiting
  // Once the message is answered, the reader has to post again for new input.
  ASSERT_TRUE(peer_.Send("+00004 00004a\r"));
  EXPECT_TRUE(Pump([&] { return seen.points.size() >= 4; }));
  Close(tablet);
}

TEST_F(EtabStream, CloseAfterAnUnansweredPost) {
  Etab_Tablet *tablet = StreamingTablet();
  ASSERT_NE(tablet, nullptr);
  ASSERT_TRUE(peer_.Send("+00001 00001a\r"));
  ASSERT_TRUE(SignalQueued());
  // The reader has a post that nobody answers. The close must end the reader without waiting for
  // that answer, since the thread that would give it is the one closing.
  const auto start = Clock::now();
  etab_TtyClose(tablet->tty);
  EXPECT_LT(Seconds(start), 3.5); // not the write timeout
  EXPECT_EQ(tablet->tty->threadId, 0u);
  EXPECT_EQ(tablet->tty->connected, 0);
  EXPECT_EQ(tablet->tty->port, nullptr);
  // Clears the unanswered message, so that no later loop finds it.
  DropSignals();
  Close(tablet); // the port is closed: nothing to send
}

// The user stops digitizing while points stream in: the tablet is closed before the loop answers
// the message its reader posted, and the answer finds no tablet to read or call back.
TEST_F(EtabStream, AMessageLeftFromAClosedTabletIsPassedOver) {
  Seen seen;
  Etab_Tablet *tablet = StreamingTablet();
  ASSERT_NE(tablet, nullptr);
  // Both kinds of callback write to the same Seen, so one call of either would show.
  ASSERT_NE(etab_AddRawCallback(tablet, Collect, &seen), 0);
  ASSERT_NE(etab_AddCallback(tablet, Collect, &seen), 0);
  ASSERT_TRUE(peer_.Send("+00003 00004b\r"));
  ASSERT_TRUE(SignalQueued());
  Close(tablet);
  int answered = 0;
  Ewin_Msg msg{};
  while (ewin_PeekMessage(&msg, 0, signal_, signal_, EWIN_PM_REMOVE)) {
    ewin_DispatchMessage(&msg);
    ++answered;
  }
  // Exactly one message was still queued after the close, which shows that the check below did
  // meet a late message.
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(seen.points.empty());
}

TEST_F(EtabStream, SilentReaderUsesNoProcessor) {
  Etab_Tablet *tablet = StreamingTablet();
  ASSERT_NE(tablet, nullptr);
  timespec before{}, after{};
  // This clock adds up the processor time of all threads in the process, the reader included. A
  // reader that kept polling without a wait would use close to the full two seconds.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(2s);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  // The difference in nanoseconds may be negative and the sum still holds: from 0.9 to 1.1 seconds
  // is 1 - 0.8 = 0.2.
  const double used = static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(used, 0.05);
  Close(tablet);
}

} // namespace
