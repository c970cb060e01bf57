// What the units of the viewer client share: the writer of the command area, the reader of the
// reply area, the query step, and the table of application functions the viewer may call back.
//
//   evue::CommandWriter(connection, 1006, 16).Int(8, view);      // opcode, length, payload
//   if (!evue::Query(connection, err)) return 0;                 // send, then feedback
//   int32_t handle = 0;
//   evue::ReplyReader(connection).Int(12, &handle, err);         // status 2 when short
#ifndef TAVIRON_EVUE_INTERNAL_H
#define TAVIRON_EVUE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "esmg.h"
#include "evue.h"

namespace taviron::evue {

constexpr int32_t kAreaSize = EVUE_AREA_SIZE;
constexpr int32_t kHeaderSize = EVUE_HEADER_SIZE;
// The reporter of a failed feedback read of every query.
constexpr const char *kQueryReporter = "evue_SendQuery";

// Little-endian words and reals.
inline void StoreInt(unsigned char *at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline int32_t LoadInt(const unsigned char *at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return static_cast<int32_t>(v);
}
inline void StoreReal(unsigned char *at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
}
inline double LoadReal(const unsigned char *at) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | at[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Fills the command area of a connection: the header on construction, then the fields at their
// byte positions from the start of the command. Bytes the command does not set keep what the
// area held. A field that would not fit in the area is a fault of the caller (std::logic_error).
class CommandWriter {
public:
  CommandWriter(Evue_Connection *connection, int32_t opcode, int32_t length);
  CommandWriter &Int(int32_t at, int32_t value);
  CommandWriter &Real(int32_t at, double value);
  // A character field of size bytes: the text (null: empty), cut to size - 1 characters, and its
  // NUL.
  CommandWriter &Text(int32_t at, int32_t size, const char *text);
  // The bytes as they are.
  CommandWriter &Bytes(int32_t at, const void *bytes, int32_t count);
  unsigned char *Area() const { return area_; }

private:
  unsigned char *At(int32_t at, int32_t size) const;
  unsigned char *area_;
};

// Reads the reply area, never past the reply's length word (nor the area). A read that does not
// fit gives false; the forms with an error slot then report status 2 under "evue_SendQuery".
class ReplyReader {
public:
  explicit ReplyReader(const Evue_Connection *connection);
  // The bytes the reply holds by its length word, within the area.
  int32_t Size() const { return size_; }
  bool Int(int32_t at, int32_t *value) const;
  bool Real(int32_t at, double *value) const;
  // A character field of size bytes: its text up to the first NUL (the whole field without one).
  bool Text(int32_t at, int32_t size, std::string *text) const;
  bool Int(int32_t at, int32_t *value, Eerr_ErrorReport **err) const;
  bool Real(int32_t at, double *value, Eerr_ErrorReport **err) const;
  bool Text(int32_t at, int32_t size, std::string *text, Eerr_ErrorReport **err) const;

private:
  bool Fits(int32_t at, int32_t size) const;
  const unsigned char *area_;
  int32_t size_;
};

// Reports status 2 under "evue_SendQuery" (a failed or short feedback read).
void ReportReadError(Eerr_ErrorReport **err);

// Sends the command area through evue_SendCommandNoWait and, when that reported nothing, waits
// for feedback: true when both succeeded; false with the send's report or status 2 under
// "evue_SendQuery". sent (when given) tells whether the command went out, the feedback aside.
bool Query(Evue_Connection *connection, Eerr_ErrorReport **err, bool *sent = nullptr);

// Takes count bytes received as a feedback reply into the reply area: EVUE_STATUS_OK when they
// hold at least the header and as many bytes as the reply's length word says, else
// EVUE_STATUS_READ_ERROR. A reply longer than the area is not copied.
int32_t TakeFeedback(Evue_Connection *connection, const unsigned char *bytes, int64_t count);

// The application functions the viewer may call: each {kind, function, client data} gets a
// handle (from 1) for the life of the process; the same triple gets the same handle. The viewer
// sees only handles; a callback message is dispatched to the registration its handle names, of
// the kind of the message, while it is registered more often than withdrawn, and ignored
// otherwise. Handles are 0 for a null function.
int32_t RegisterCallback(Evue_CallbackFunction function, void *clientData);
int32_t RegisterPick(Evue_PickFunction function, void *clientData);
int32_t RegisterPickTool(Evue_PickToolFunction function, void *clientData);
// Withdraws one registration of the handle (an unknown handle is ignored).
void Withdraw(int32_t handle);
// The handle a triple was registered under, 0 when it never was.
int32_t FindCallback(Evue_CallbackFunction function, void *clientData);
int32_t FindPick(Evue_PickFunction function, void *clientData);
int32_t FindPickTool(Evue_PickToolFunction function, void *clientData);

// Dispatches the callback message in count bytes (at most the area's size): the called
// function's result, or 0 when nothing is called (another opcode, an unknown handle or one of
// another kind, a message shorter than its words or counts, or longer than the area).
int32_t Dispatch(const unsigned char *bytes, int64_t count);

// The function evue_Open registers with the session services: dispatches a protocol-14 record
// addressed to the application (from the record's own bytes: the command area is left alone);
// 0 for any other record.
int32_t ProtocolCallback(Esmg_Protocol *record, void *connection);

} // namespace taviron::evue

#endif
