// Tape command packets from a peer: the bytes of the input arrive on a socket and are read
// packet by packet; an accepted packet writes back as the same bytes (digits in lower case).
#include "emta.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4000) return 0; // within the socket's buffer, so one write hands it all over
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  if (size > 0 && write(ends[0], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(ends[0]);
  for (size_t at = 0;; at += EMTA_PACKET_SIZE) {
    Emta_Command command{{'x', 'y'}, 12345};
    if (emta_RecvProtocol(ends[1], &command) != 0) {
      if (command.opcode[0] != 'x' || command.argument != 12345) std::abort(); // untouched
      break;
    }
    if (at + EMTA_PACKET_SIZE > size) std::abort(); // read past what the peer sent
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    if (emta_SendProtocol(pair[0], &command) != 0) std::abort();
    char again[EMTA_PACKET_SIZE];
    if (read(pair[1], again, sizeof again) != EMTA_PACKET_SIZE) std::abort();
    close(pair[0]);
    close(pair[1]);
    for (int i = 0; i < EMTA_PACKET_SIZE; ++i)
      if (again[i] != (i < 2 ? static_cast<char>(data[at + i]) : static_cast<char>(std::tolower(data[at + i]))))
        std::abort();
  }
  close(ends[1]);
  return 0;
}
