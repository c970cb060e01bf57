// Tablet records: an arbitrary record format and record, parsed side by side, with the
// format's directives answered by a stand-in for the tablet; and the directives of the format
// read one after the other as the exchange reads them.
#include "etab_internal.h"

#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Peer final : public taviron::etab::RecordIo {
public:
  bool WaitFor(char, Eerr_ErrorReport **) override { return ++exchanges_ % 2 == 0; }
  bool Send(const char *text, int32_t length, Eerr_ErrorReport **) override {
    if (length < 0 || length > 7 || (length > 0 && !text)) std::abort();
    volatile char last = length > 0 ? text[length - 1] : 0; // the text is there to be sent
    (void)last;
    return ++exchanges_ % 2 == 0;
  }

private:
  int exchanges_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  taviron::fuzz::Reader reader{data, size};
  const std::string format = reader.Part();
  const std::string record = reader.Part();
  const std::string codes = reader.Part();
  Etab_ButtonKey keys[8] = {};
  const int32_t keyCount = static_cast<int32_t>(codes.size() < 8 ? codes.size() : 8);
  for (int32_t i = 0; i < keyCount; ++i) keys[i] = {nullptr, codes[static_cast<size_t>(i)], i + 1};
  Peer peer;
  taviron::etab::ParsedPoint point;
  taviron::etab::ParseRecord(format.c_str(), record.c_str(), keys, keyCount, point, &peer, nullptr);
  if (point.button < 0 || point.button > keyCount) std::abort();
  taviron::etab::ParseRecord(format.c_str(), record.c_str(), keys, keyCount, point, nullptr, nullptr);
  for (const char *at = std::strchr(format.c_str(), '%'); at; at = std::strchr(at, '%')) {
    const taviron::etab::Directive d = taviron::etab::ReadDirective(at);
    if (d.consumed < 1 || static_cast<size_t>(d.consumed) > std::strlen(at)) std::abort();
    at += d.consumed;
  }
  return 0;
}
