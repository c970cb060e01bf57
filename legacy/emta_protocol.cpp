// The tape command packet: two opcode characters and the argument in 8 hexadecimal digits.
#include "emta.h"
#include "emta_internal.h"

#include "eskt.h"
#include "guard.h"

#include <cstdio>
#include <cstring>

namespace {

// The first characters of the protocol's commands and replies.
constexpr char kOpcodes[] = "ACEIOPQRSVW";

// strchr also finds the terminating zero of the list, so a zero first character is refused
// beforehand. The second may be any printable ASCII character.
bool KnownOpcode(char first, char second) {
  return first != '\0' && std::strchr(kOpcodes, first) && second >= 0x20 && second <= 0x7E;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

extern "C" {

Emta_Command *emta_ClearCommand(Emta_Command *command) try {
  if (command) {
    command->opcode[0] = command->opcode[1] = ' ';
    command->argument = 0;
  }
  return command;
} TAVIRON_GUARD_QUIET(command)

int32_t emta_SendProtocol(int32_t socket, const Emta_Command *command) try {
  if (!command) return -1;
  char packet[EMTA_PACKET_SIZE + 1];
  packet[0] = command->opcode[0];
  packet[1] = command->opcode[1];
  // The argument is padded with zeros to 8 digits: 31 goes out as "0000001f" and -1 as "ffffffff".
  // The extra byte of the array takes the terminating zero, which is not sent.
  std::snprintf(packet + 2, sizeof packet - 2, "%*.*x", 8, 8, static_cast<unsigned>(command->argument));
  return eskt_BlockingWrite(socket, packet, EMTA_PACKET_SIZE) == EMTA_PACKET_SIZE ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t emta_RecvProtocol(int32_t socket, Emta_Command *command) try {
  if (!command) return -1;
  char packet[EMTA_PACKET_SIZE];
  if (eskt_BlockingRead(socket, packet, EMTA_PACKET_SIZE) < 0) return -1;
  if (!KnownOpcode(packet[0], packet[1])) return -1;
  uint32_t argument = 0;
  for (int i = 2; i < EMTA_PACKET_SIZE; ++i) {
    const int digit = HexDigit(packet[i]);
    if (digit < 0) return -1;
    // Each digit shifts in 4 bits, unsigned so that 8 digits fit without signed overflow.
    // "ffffffff" becomes -1 in the conversion below.
    argument = argument << 4 | static_cast<uint32_t>(digit);
  }
  // The command is written only after the whole packet has passed, so a failure leaves it
  // unchanged.
  command->opcode[0] = packet[0];
  command->opcode[1] = packet[1];
  command->argument = static_cast<int32_t>(argument);
  return 0;
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"
