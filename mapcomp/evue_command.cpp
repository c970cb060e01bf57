// The framing of viewer commands and replies: the command-area writer, the bounded reply reader
// and the taking of a feedback reply.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "evue.h"
#include "evue_internal.h"
#include "internal.h"

namespace taviron::evue {

// Only the opcode at byte 0 and the length at byte 4 are written here. Other bytes keep what an
// earlier command left, and fields added later are checked against the area, not against this
// length.
CommandWriter::CommandWriter(Evue_Connection *connection, int32_t opcode, int32_t length)
    : area_(connection->command) {
  StoreInt(area_, opcode);
  StoreInt(area_ + 4, length);
}

unsigned char *CommandWriter::At(int32_t at, int32_t size) const {
  // Ruling out a negative size first keeps the subtraction from overflowing, and nothing is added
  // to at. A 4-byte field may start at kAreaSize - 4 but no later.
  if (at < 0 || size < 0 || at > kAreaSize - size)
    throw std::logic_error("field outside the viewer command area");
  return area_ + at;
}

CommandWriter &CommandWriter::Int(int32_t at, int32_t value) {
  StoreInt(At(at, 4), value);
  return *this;
}

CommandWriter &CommandWriter::Real(int32_t at, double value) {
  StoreReal(At(at, 8), value);
  return *this;
}

CommandWriter &CommandWriter::Text(int32_t at, int32_t size, const char *text) {
  if (size < 1) throw std::logic_error("empty character field");
  unsigned char *field = At(at, size);
  // A null text is written as an empty string. A long one is cut to leave room for the zero, so a
  // 256-byte field keeps at most 255 characters.
  const std::size_t n = text ? strnlen(text, static_cast<std::size_t>(size - 1)) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = 0;
  return *this;
}

CommandWriter &CommandWriter::Bytes(int32_t at, const void *bytes, int32_t count) {
  unsigned char *field = At(at, count);
  if (count) std::memcpy(field, bytes, static_cast<std::size_t>(count));
  return *this;
}

ReplyReader::ReplyReader(const Evue_Connection *connection) : area_(connection->reply) {
  const int32_t length = LoadInt(area_ + 4);
  // The length word is the reply's own claim, so it is clamped before the bounds rest on it: -5
  // becomes 0, and then no int or real fits.
  size_ = std::clamp(length, 0, kAreaSize);
}

bool ReplyReader::Fits(int32_t at, int32_t size) const {
  return at >= 0 && size >= 0 && at <= size_ - size;
}

bool ReplyReader::Int(int32_t at, int32_t *value) const {
  if (!Fits(at, 4)) return false;
  *value = LoadInt(area_ + at);
  return true;
}

bool ReplyReader::Real(int32_t at, double *value) const {
  if (!Fits(at, 8)) return false;
  *value = LoadReal(area_ + at);
  return true;
}

bool ReplyReader::Text(int32_t at, int32_t size, std::string *text) const {
  // The whole field must lie within the reply, even when its text is short. Without a zero inside
  // the field, the text ends where the field ends.
  if (!Fits(at, size)) return false;
  const auto *field = reinterpret_cast<const char *>(area_ + at);
  text->assign(field, strnlen(field, static_cast<std::size_t>(size)));
  return true;
}

bool ReplyReader::Int(int32_t at, int32_t *value, Eerr_ErrorReport **err) const {
  if (Int(at, value)) return true;
  ReportReadError(err);
  return false;
}

bool ReplyReader::Real(int32_t at, double *value, Eerr_ErrorReport **err) const {
  if (Real(at, value)) return true;
  ReportReadError(err);
  return false;
}

bool ReplyReader::Text(int32_t at, int32_t size, std::string *text, Eerr_ErrorReport **err) const {
  if (Text(at, size, text)) return true;
  ReportReadError(err);
  return false;
}

void ReportReadError(Eerr_ErrorReport **err) {
  // A report already in *err is handed over as the previous one, so the new report takes its place
  // in *err.
  if (err) *err = evue_CreateErrorReportFromStatus(EVUE_STATUS_READ_ERROR, kQueryReporter, *err);
}

int32_t TakeFeedback(Evue_Connection *connection, const unsigned char *bytes, int64_t count) {
  if (!bytes || count < kHeaderSize || count > kAreaSize) return EVUE_STATUS_READ_ERROR;
  // The copy comes before the length test, so a mismatch returns an error with the reply area
  // already overwritten.
  std::memcpy(connection->reply, bytes, static_cast<std::size_t>(count));
  return LoadInt(connection->reply + 4) == count ? EVUE_STATUS_OK : EVUE_STATUS_READ_ERROR;
}

} // namespace taviron::evue
