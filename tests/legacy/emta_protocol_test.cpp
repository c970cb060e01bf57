// The command packet, and the transport in process and over a loopback socket pair.
#include "tape_testing.h"

#include "eskt.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using taviron::testing::Bytes;
using taviron::testing::TapeTest;
namespace emta = taviron::emta;

// A connected pair of stream sockets, closed at the end.
struct SocketPair {
  // Both ends start at -1 so that the destructor can tell an open descriptor from one that was
  // never made or has been closed already.
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    for (int end : ends)
      if (end >= 0) close(end);
  }
  // The slot goes back to -1 because the system may hand the same descriptor number to another
  // socket; without that the destructor would close the number a second time.
  void CloseEnd(int i) {
    close(ends[i]);
    ends[i] = -1;
  }
};

// Shortens the transport's wait while it lives.
struct ShortWait {
  // The wait is a process-wide setting. The destructor puts back the fixed 60000, not the value
  // found here, so an outer ShortWait would lose its own value if two were nested.
  explicit ShortWait(int32_t milliseconds) { emta::SetWaitMilliseconds(milliseconds); }
  ~ShortWait() { emta::SetWaitMilliseconds(60000); }
};

// Reads back what the sender wrote to the other end. The buffer has room for one byte more than a
// packet, so a sender that writes too much fails the length check instead of passing unnoticed.
std::string PacketOf(const Emta_Command &command) {
  SocketPair pair;
  EXPECT_EQ(emta_SendProtocol(pair.ends[0], &command), 0);
  char packet[EMTA_PACKET_SIZE + 1] = {};
  EXPECT_EQ(read(pair.ends[1], packet, sizeof packet), EMTA_PACKET_SIZE);
  return std::string(packet, EMTA_PACKET_SIZE);
}

// Hands the bytes to the receiving end and reads one packet from it.
int32_t Receive(const std::string &bytes, Emta_Command &command) {
  SocketPair pair;
  EXPECT_EQ(write(pair.ends[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Closing the writer leaves the bytes readable but ends the stream after them. The short and
  // empty cases need this: the receiver meets the end instead of waiting for the rest of a packet.
  pair.CloseEnd(0);
  return emta_RecvProtocol(pair.ends[1], &command);
}

// A packet is ten characters, two of opcode and eight of hexadecimal argument. Negative arguments
// travel in two's complement: -23 is 4294967296 - 23 = 4294967273, written ffffffe9. Each case is
// checked in both directions.
TEST(EmtaProtocol, PacketsCarryTheArgumentInHexadecimal) {
  const struct {
    char op0, op1;
    int32_t argument;
    const char *packet;
  } cases[] = {{'E', ' ', -23, "E ffffffe9"}, {'A', ' ', 5529, "A 00001599"}, {'I', 'F', 0, "IF00000000"},
               {'R', ' ', INT32_MAX, "R 7fffffff"}, {'E', ' ', INT32_MIN, "E 80000000"},
               {'Q', ' ', 32768, "Q 00008000"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.packet);
    const Emta_Command command{{c.op0, c.op1}, c.argument};
    EXPECT_EQ(PacketOf(command), c.packet);
    Emta_Command back{};
    ASSERT_EQ(Receive(c.packet, back), 0);
    EXPECT_EQ(back.opcode[0], c.op0);
    EXPECT_EQ(back.opcode[1], c.op1);
    EXPECT_EQ(back.argument, c.argument);
  }
  // Sending writes lower-case digits, but upper-case ones are accepted on receipt.
  Emta_Command upper{};
  ASSERT_EQ(Receive("A FFFFFFE9", upper), 0);
  EXPECT_EQ(upper.argument, -23);
}

TEST(EmtaProtocol, PacketsThatAreNoCommandAreRefused) {
  const struct {
    const char *name;
    // A string with its own length, since two of the cases hold a zero byte that would end a C
    // string early. The terminator literal is split after \0 because the digits following it would
    // otherwise be read as part of the octal escape.
    std::string bytes;
  } cases[] = {
      {"sign", "E -0000017"},     {"blank digits", "A       17"}, {"prefix", "A 0x000017"},
      {"letters", "A 0000001g"},  {"terminator", std::string("A 0000\0" "017", 10)},
      {"unknown opcode", "Z 00000000"}, {"no opcode", std::string("\0 00000000", 10)},
      {"control character", "A\n00000000"}, {"short", "A 0000"}, {"empty", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Emta_Command command{{'x', 'y'}, 77};
    EXPECT_EQ(Receive(c.bytes, command), -1);
    EXPECT_EQ(command.opcode[0], 'x'); // unchanged
    EXPECT_EQ(command.argument, 77);
  }
  Emta_Command command{};
  EXPECT_EQ(emta_RecvProtocol(-1, &command), -1);
  EXPECT_EQ(emta_RecvProtocol(0, nullptr), -1);
  EXPECT_EQ(emta_SendProtocol(-1, &command), -1);
  EXPECT_EQ(emta_SendProtocol(0, nullptr), -1);
  // Clearing hands back its own argument, so null gives null, and it leaves blanks in the opcode,
  // not zero bytes.
  EXPECT_EQ(emta_ClearCommand(nullptr), nullptr);
  Emta_Command cleared{{'A', 'B'}, 9};
  EXPECT_EQ(emta_ClearCommand(&cleared), &cleared);
  EXPECT_EQ(cleared.opcode[0], ' ');
  EXPECT_EQ(cleared.opcode[1], ' ');
  EXPECT_EQ(cleared.argument, 0);
}

class EmtaTransport : public TapeTest {};

TEST_F(EmtaTransport, InProcessCommandsAndData) {
  Load({});
  // The four data bytes must be taken even though the opcode is refused; left parked, they would
  // be there for the next data phase to collect.
  const taviron::testing::Reply reply = Send('Z', ' ', 4, "abcd"); // drained and refused
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, 22);
  EXPECT_EQ(tape_->pendingData, nullptr);
  EXPECT_EQ(tape_->sentCount, 1);
  EXPECT_EQ(tape_->receivedCount, 1);
  // A handler that ends without a reply leaves the counts equal too.
  ASSERT_EQ(etap_SetState(tape_, EMTA_STATE_READING), 0);
  EXPECT_EQ(Send('W', ' ', 3, "abc").result, -1);
  EXPECT_EQ(tape_->sentCount, tape_->receivedCount);

  Ebuf_Buffer *buffer = NewBuffer(8);
  EXPECT_EQ(emta_ConnectionDataInput(tape_, buffer), -1); // nothing parked
  Ebuf_Buffer *out = NewBuffer(5);
  CopyToBuffer(out, "hello", 5);
  // In process, an output phase parks its bytes on the record and an input phase on the same
  // record collects them. Output consumes all it sends, moving the read position up to the write
  // position, which is why repeating it at once finds nothing to send.
  EXPECT_EQ(emta_ConnectionDataOutput(tape_, out), 0);
  EXPECT_EQ(out->writePosition - out->readPosition, 0);
  EXPECT_EQ(emta_ConnectionDataOutput(tape_, out), -1); // empty
  // Five bytes satisfy a buffer with room for eight: in process the parked phase sets the length,
  // while over a socket the input goes on until the buffer is full.
  EXPECT_EQ(emta_ConnectionDataInput(tape_, buffer), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data), 5), "hello");
  EXPECT_EQ(tape_->pendingData, nullptr);
  // A phase parked twice keeps the last; nothing is left on the heap (the fixture checks).
  out->readPosition = out->writePosition = 0;
  // The reset above makes room, as "hello" had filled all five bytes. Each output moves the read
  // position past what it sent, so the second phase holds "cd" alone.
  CopyToBuffer(out, "ab", 2);
  EXPECT_EQ(emta_ConnectionDataOutput(tape_, out), 0);
  CopyToBuffer(out, "cd", 2);
  EXPECT_EQ(emta_ConnectionDataOutput(tape_, out), 0);
  EXPECT_EQ(emta_ConnectionDataInput(tape_, buffer), 0);
  // Input adds after what the buffer already holds: "hello" took offsets 0 to 4, so "cd" begins at
  // 5.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data) + 5, 2), "cd");
  FreeBuffer(out);
  FreeBuffer(buffer);
  EXPECT_EQ(emta_SendCommand(nullptr, &tape_->command), -1);
  EXPECT_EQ(emta_SendCommand(tape_, nullptr), -1);
  EXPECT_EQ(emta_RecvCommand(nullptr), -1);
  EXPECT_EQ(emta_ConnectionDataInput(tape_, nullptr), -1);
}

// A remote tape record over one end of a socket pair; the test plays the server at the other.
class EmtaRemote : public ::testing::Test {
protected:
  void SetUp() override {
    tape_ = emta::NewTapeRecord();
    ASSERT_NE(tape_, nullptr);
    // One stream socket carries both directions, so the test reads commands from and writes
    // replies to the same opposite end.
    tape_->readSocket = tape_->writeSocket = pair_.ends[0];
  }
  void TearDown() override { emta::FreeTapeRecord(tape_); }
  int Server() const { return pair_.ends[1]; }

  SocketPair pair_;
  Emta_Tape *tape_ = nullptr;
};

TEST_F(EmtaRemote, CommandAndReply) {
  const Emta_Command command{{'S', ' '}, 0};
  ASSERT_EQ(emta_SendCommand(tape_, &command), 0);
  EXPECT_EQ(tape_->sentCount, 1);
  Emta_Command seen{};
  ASSERT_EQ(emta_RecvProtocol(Server(), &seen), 0);
  EXPECT_EQ(seen.opcode[0], 'S');
  const Emta_Command reply{{'A', ' '}, 96};
  ASSERT_EQ(emta_SendProtocol(Server(), &reply), 0);
  ASSERT_EQ(emta_RecvCommand(tape_), 0);
  EXPECT_EQ(tape_->command.opcode[0], 'A');
  EXPECT_EQ(tape_->command.argument, 96);
  EXPECT_EQ(tape_->receivedCount, 1);
  // A reply that is no packet fails the receive.
  ASSERT_EQ(write(Server(), "A -0000001", 10), 10);
  EXPECT_EQ(emta_RecvCommand(tape_), -1);
  pair_.CloseEnd(1);
  EXPECT_EQ(emta_RecvCommand(tape_), -1); // the server went
  EXPECT_EQ(emta_SendCommand(tape_, &command), -1);
  // A send that fails is not counted; the one command that went out is still the total.
  EXPECT_EQ(tape_->sentCount, 1);
}

TEST_F(EmtaRemote, SlowReplyIsWaitedFor) {
  // The reply comes after 200 ms, more than six waits of 30 ms, so running out of one wait must
  // not fail the receive of a reply.
  ShortWait wait(30);
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // several waits
    const Emta_Command reply{{'E', ' '}, -23};
    emta_SendProtocol(Server(), &reply);
  });
  // EXPECT and not ASSERT, since returning before the join would destroy a running thread object
  // and terminate the process.
  EXPECT_EQ(emta_RecvCommand(tape_), 0);
  server.join();
  EXPECT_EQ(tape_->command.opcode[0], 'E');
  EXPECT_EQ(tape_->command.argument, -23);
}

TEST_F(EmtaRemote, DataPhases) {
  ShortWait wait(100);
  // Received in pieces until the buffer is full.
  std::thread server([&] {
    write(Server(), "01234", 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write(Server(), "56789", 5);
  });
  // The free room in the buffer sets how much the phase asks for: ten bytes, here two pieces of
  // five. The 30 ms pause between them is well inside the 100 ms wait.
  Ebuf_Buffer *buffer = NewBuffer(10);
  EXPECT_EQ(emta_ConnectionDataInput(tape_, buffer), 0);
  server.join();
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data), 10), "0123456789");
  EXPECT_EQ(emta_ConnectionDataInput(tape_, buffer), -1); // full
  // A phase that stops part way fails after one silent wait.
  Ebuf_Buffer *partial = NewBuffer(10);
  ASSERT_EQ(write(Server(), "abc", 3), 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(emta_ConnectionDataInput(tape_, partial), -1);
  // The bound sits a little under the 100 ms wait to allow for timer granularity, and there is no
  // upper bound, so a busy machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  FreeBuffer(partial);
  FreeBuffer(buffer);
}

TEST_F(EmtaRemote, SendingWaitsForASlowReader) {
  ShortWait wait(20);
  // 4 << 20 is 4194304 bytes, meant to be more than the socket pair can hold, so that the sender
  // has to wait for the reader. The reader starts after 150 ms, over seven waits of 20 ms.
  const std::string data = Bytes(4 << 20);
  Ebuf_Buffer *buffer = NewBuffer(static_cast<int32_t>(data.size()));
  CopyToBuffer(buffer, data.data(), static_cast<int32_t>(data.size()));
  std::string received;
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // longer than several waits
    std::vector<char> chunk(65536);
    while (received.size() < data.size()) {
      const ssize_t got = read(Server(), chunk.data(), chunk.size());
      if (got <= 0) break;
      received.append(chunk.data(), static_cast<std::size_t>(got));
    }
  });
  EXPECT_EQ(emta_ConnectionDataOutput(tape_, buffer), 0);
  server.join();
  // The reader thread fills this string without a lock, so it may be looked at only after the
  // join.
  EXPECT_EQ(received, data);
  EXPECT_EQ(buffer->readPosition, buffer->writePosition);
  // A peer that went fails the phase, without a signal.
  pair_.CloseEnd(1);
  buffer->readPosition = buffer->writePosition = 0;
  CopyToBuffer(buffer, data.data(), 100);
  EXPECT_EQ(emta_ConnectionDataOutput(tape_, buffer), -1);
  FreeBuffer(buffer);
}

TEST(EsktTransfers, ClosedPeersAndBadArguments) {
  SocketPair pair;
  char bytes[8] = {};
  ASSERT_EQ(eskt_BlockingWrite(pair.ends[0], "abc", 3), 3);
  EXPECT_EQ(eskt_Read(pair.ends[1], bytes, 8), 3);
  // Cleared first so that the EAGAIN below can only come from the call. eskt_Read gives 0 both
  // when nothing has arrived and when the peer has closed; errno alone tells the two apart.
  errno = 0;
  EXPECT_EQ(eskt_Read(pair.ends[1], bytes, 8), 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(eskt_BlockingRead(-1, bytes, 1), -1);
  EXPECT_EQ(eskt_BlockingRead(pair.ends[1], nullptr, 1), -1);
  EXPECT_EQ(eskt_BlockingWrite(pair.ends[0], bytes, -1), -1);
  ASSERT_EQ(eskt_BlockingWrite(pair.ends[0], "ab", 2), 2);
  pair.CloseEnd(0);
  // A blocking read is all or nothing: two bytes of the four asked for give -1, not a count of 2.
  // They are consumed all the same, so the next read meets the end of the stream.
  EXPECT_EQ(eskt_BlockingRead(pair.ends[1], bytes, 4), -1); // two bytes, then the end
  // Set to the opposite of the expected result, to show that the read itself clears errno at the
  // end of the stream.
  errno = EAGAIN;
  EXPECT_EQ(eskt_Read(pair.ends[1], bytes, 8), 0);
  EXPECT_EQ(errno, 0); // closed, not "try again"
  SocketPair other;
  other.CloseEnd(1);
  EXPECT_EQ(eskt_Write(other.ends[0], "x", 1), -1); // no SIGPIPE
  EXPECT_EQ(eskt_BlockingWrite(other.ends[0], "x", 1), -1);
}

} // namespace
