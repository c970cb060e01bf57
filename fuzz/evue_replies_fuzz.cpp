// Viewer replies on random bytes: every query decoder of the display, layer, tool, hand-off and
// overlay commands takes a reply made of the input, answered by the viewer's own handler. The first byte
// picks the query, the next two the reply's length word; the rest is the reply from byte 8 on.
// The lookup-table and selection getters find the rest of the input in the hand-off file their
// reply names (in the scratch folder, the temporary directory), and the lookup-table file reader
// also reads it with counts the input gives. The decoder of annotation callback data takes the
// rest of the input as a data block of exactly its size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eant_element.h"
#include "efio.h"
#include "emsc.h"
#include "esel.h"
#include "evue.h"
#include "evue_handoff_internal.h"
#include "evue_internal.h"
#include "fuzz_support.h"

namespace {

namespace evue = taviron::evue;

struct Input {
  std::vector<unsigned char> reply;
  std::string file;    // the bytes of a hand-off file
  std::string written; // the hand-off file the viewer wrote, removed after the run
};
Input gInput;

void PutWord(unsigned char *at, int32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}

// The viewer: the reply is the input; a getter of a hand-off file finds the input in a fresh one.
int32_t Viewer(Evue_Connection *connection, Eerr_ErrorReport **) {
  std::memset(connection->reply, 'z', EVUE_AREA_SIZE);
  std::memcpy(connection->reply, gInput.reply.data(), gInput.reply.size());
  const int32_t opcode = evue::LoadInt(connection->command);
  const char *prefix = opcode == 1077 ? EVUE_LUT_PREFIX : (opcode == 1043 || opcode == 1045 || opcode == 1047) ? EVUE_SELECTION_PREFIX : nullptr;
  if (prefix && gInput.reply.size() > 300) {
    char *name = efio_TempName(nullptr, prefix, nullptr);
    if (name) {
      taviron::fuzz::WriteFile(name, gInput.file.data(), gInput.file.size());
      gInput.written = name;
      const std::size_t at = opcode == 1077 ? 48 : 12;
      std::memset(connection->reply + at, 0, 256);
      std::memcpy(connection->reply + at, name, std::min<std::size_t>(std::strlen(name), 255));
      emsc_HeapFree(name);
    }
  }
  return 0;
}

void Free(void *block) { emsc_HeapFree(block); }
void Free(Estr_StringList *list) { estr_StringListDelete(list, nullptr); }

using Query = std::function<void(Evue_Connection *)>;
const std::vector<Query> &Queries() {
  static const std::vector<Query> queries = {
      [](Evue_Connection *c) { evue_CreateDisplay(c, 1, 2, 3, 4, nullptr); },
      [](Evue_Connection *c) { evue_DisplayIsWorkspace(c, 1, nullptr); },
      [](Evue_Connection *c) { evue_SelectViewer(c, nullptr, nullptr); },
      [](Evue_Connection *c) {
        int32_t a, b, d, e;
        evue_GetFrame(c, 1, &a, &b, &d, &e, nullptr);
      },
      [](Evue_Connection *c) {
        int32_t n;
        Free(evue_GetDisplayNumbers(c, &n, nullptr));
      },
      [](Evue_Connection *c) { Free(evue_GetDisplayNames(c, 1, nullptr)); },
      [](Evue_Connection *c) { Free(evue_GetScreenToMapTransform(c, 1, 2, nullptr)); },
      [](Evue_Connection *c) {
        double k[6];
        Free(evue_GetAffineTransform(c, 1, k, nullptr));
      },
      [](Evue_Connection *c) {
        double x, y;
        evue_ConvertCanvasToMapCoords(c, 1, 2, 3, 4, &x, &y, nullptr);
      },
      [](Evue_Connection *c) { Free(evue_GetLayerNamesFromHandle(c, 1, nullptr)); },
      [](Evue_Connection *c) {
        int32_t n;
        Free(evue_GetLayerHandlesFromView(c, 1, &n, nullptr));
      },
      [](Evue_Connection *c) { Free(evue_GetLayerInfo(c, 1, nullptr)); },
      [](Evue_Connection *c) { Free(evue_ApplicationFunctionQuery(c, 1, nullptr, "f", "a", nullptr)); },
      [](Evue_Connection *c) {
        int32_t v[6];
        evue_GetBoxStatus(c, 0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], nullptr);
      },
      [](Evue_Connection *c) {
        const double vertices[4] = {1, 2, 3, 4};
        evue_SelectorCreate(c, 1, 2, "s", 3, 2, vertices, "a", "b", nullptr);
      },
      [](Evue_Connection *c) {
        int32_t n;
        double *v;
        evue_SelectorGetVertices(c, 1, &n, &v);
        Free(v);
      },
      [](Evue_Connection *c) { Free(evue_SelectorGetArgs(c, 0, 1, nullptr, "a", nullptr)); },
      [](Evue_Connection *c) { Free(evue_GetAoi(c, 1, 2, 3, nullptr)); },
      [](Evue_Connection *c) {
        Evue_AOIData *aoi = evue_AOIDataCreate(nullptr);
        evue_GetAreaOfInterest(c, 0, 1, 2, &aoi, nullptr);
        evue_AOIDataDelete(aoi, nullptr);
      },
      [](Evue_Connection *c) {
        double *t[4];
        int32_t counts[4], words[4];
        evue_LayerGetLUT(c, 1, &t[0], &t[1], &t[2], &t[3], counts, words, nullptr);
        for (double *table : t) Free(table);
      },
      [](Evue_Connection *c) { esel_SelectionDestroy(evue_GetVectorPolySelection(c, 1, nullptr)); },
      [](Evue_Connection *c) { evue_CreateFunctionalLayer(c, 1, nullptr, 2, "data", 4, "n", nullptr); },
      [](Evue_Connection *) {
        // The lookup-table file reader on the file, with counts of the input.
        const std::string path = taviron::fuzz::ScratchFile("tables");
        if (!taviron::fuzz::WriteFile(path, gInput.file.data(), gInput.file.size())) return;
        int32_t counts[4];
        for (int t = 0; t < 4; ++t)
          counts[t] = gInput.reply.size() > 12u + 4 * t ? evue::LoadInt(&gInput.reply[8 + 4 * t]) % 5000 : 0;
        double *tables[4];
        if (evue::ReadLookupTables(path.c_str(), counts, tables, nullptr))
          for (double *table : tables) Free(table);
      },
      [](Evue_Connection *c) {
        Eant_Element *element = evue_AnnotationGetElementByID(c, 1, nullptr, 2, nullptr);
        eant_ElementListFree(&element);
      },
      [](Evue_Connection *c) {
        int32_t n;
        Free(evue_AnnotationGetSelectedElementIDs(c, 1, &n, nullptr));
      },
      [](Evue_Connection *) {
        // Callback data: the block is the rest of the input, in a block of its own size.
        const std::vector<unsigned char> block(gInput.file.begin(), gInput.file.end());
        Evue_AnnotationCallbackData *data = evue_AnnotationCallbackDataGet(
            block.empty() ? nullptr : block.data(), static_cast<int32_t>(block.size()), nullptr, nullptr);
        if (data && data->kind == EVUE_OVR_KIND_KEPT) eant_ElementListFree(&data->word1.element);
        evue_AnnotationCallbackDataFree(&data);
      },
  };
  return queries;
}

struct Setup {
  Evue_Connection *connection;
  Setup() {
    efio_DirectorySetTemporary(taviron::fuzz::ScratchDirectory().c_str());
    evue_ThisIsTheViewer(Viewer);
    connection = evue_Open(nullptr, nullptr);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Setup setup;
  if (!setup.connection || size < 3) return 0;
  taviron::fuzz::Reader in{data, size};
  const std::size_t which = in.Byte() % Queries().size();
  const auto length = static_cast<int32_t>(in.Word(2)) * (size & 1 ? 1 : 2);
  const std::string rest = in.Bytes(size);
  gInput.reply.assign(8, 0);
  PutWord(&gInput.reply[0], EVUE_OP_FEEDBACK);
  PutWord(&gInput.reply[4], length);
  gInput.reply.insert(gInput.reply.end(), rest.begin(), rest.begin() + std::min<std::size_t>(rest.size(), EVUE_AREA_SIZE - 8));
  gInput.file = rest;
  gInput.written.clear();
  Queries()[which](setup.connection);
  // What a run leaves in the scratch folder: the viewer's file when the client did not take it,
  // and the client's data file for the viewer.
  if (!gInput.written.empty()) std::remove(gInput.written.c_str());
  if (evue::LoadInt(setup.connection->command) == 1019) {
    const std::string handed(reinterpret_cast<const char *>(setup.connection->command + 284),
                             strnlen(reinterpret_cast<const char *>(setup.connection->command + 284), 256));
    if (!handed.empty()) std::remove(handed.c_str());
  }
  return 0;
}
