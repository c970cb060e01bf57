// Viewer messages on random bytes: the input, as exactly its own bytes, is dispatched as a
// callback message (to registered functions of every kind, whose handles the input may name),
// handed over in a connection's command area, and taken as a feedback reply whose fields are
// then read at positions the input chooses. A read the reader allows must lie within the bytes
// received.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "egda_points.h"
#include "evue.h"
#include "evue_internal.h"
#include "fuzz_support.h"

namespace {

namespace evue = taviron::evue;

int32_t Callback(int32_t, int32_t, void *data, int32_t count, void *, Eerr_ErrorReport **) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += bytes[i]; // every byte of the block is there
  return sum;
}
int32_t Picked(int32_t, int32_t, Egda_BaseData *points, int32_t count, void *, Eerr_ErrorReport **) {
  if (count == 0) return points ? 1 : 0;
  taviron::lower::PointView view;
  if (!taviron::lower::ViewPoints(points, view) || view.n != count) std::abort();
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += view.X(i) + view.Y(i);
  return sum > 0;
}
int32_t Tool(void *, Eerr_ErrorReport **) { return 1; }

struct Registered {
  Registered() {
    // Handles 1, 2 and 3.
    evue::RegisterCallback(Callback, nullptr);
    evue::RegisterPick(Picked, nullptr);
    evue::RegisterPickTool(Tool, nullptr);
  }
};

struct Connection {
  Evue_Connection *record = evue_ConnectionCreate(nullptr, nullptr);
  ~Connection() { evue_ConnectionDelete(record); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Registered registered;
  static Connection connection;
  if (!connection.record) return 0;
  const std::vector<unsigned char> bytes(data, data + size);
  const int64_t count = static_cast<int64_t>(bytes.size());

  evue::Dispatch(bytes.data(), count);
  std::memset(connection.record->command, 0, EVUE_AREA_SIZE);
  if (!bytes.empty())
    std::memcpy(connection.record->command, bytes.data(), std::min<size_t>(bytes.size(), EVUE_AREA_SIZE));
  evue_SessionManagerAPCCB(connection.record);

  const int32_t taken = evue::TakeFeedback(connection.record, bytes.data(), count);
  const evue::ReplyReader reader(connection.record);
  if (taken == EVUE_STATUS_OK && reader.Size() != count) std::abort();
  taviron::fuzz::Reader positions{data, size};
  positions.at = 8;
  for (int i = 0; i < 4 && positions.More(); ++i) {
    const auto at = static_cast<int32_t>(positions.Word(4));
    const auto field = static_cast<int32_t>(positions.Word(2));
    int32_t word;
    double real;
    std::string text;
    const bool fits[] = {reader.Int(at, &word), reader.Real(at, &real), reader.Text(at, field, &text)};
    const int64_t ends[] = {int64_t{at} + 4, int64_t{at} + 8, int64_t{at} + field};
    for (int k = 0; k < 3; ++k)
      if (fits[k] && (at < 0 || ends[k] > reader.Size() || (taken == EVUE_STATUS_OK && ends[k] > count)))
        std::abort();
  }
  return 0;
}
