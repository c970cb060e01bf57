// Packets: the field operations, building a packet from a record and reading a record back.
// Fields are little-endian with no padding. A reader never goes past the packet's total length:
// every get checks that the bytes it needs are there, counts are checked against the bytes
// left, and a packet whose fields cannot be read gives the unreadable record (type 32).
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "emsc.h"
#include "esmg.h"
#include "esmg_protocol_internal.h"
#include "guard.h"

namespace taviron::session {

namespace {

// Turns protocol records into byte packets and back. Writing goes through
// esmg_BuildProtocolPacket, which leaves room for the length, puts the type, lets PutFields walk
// the type's layout and fills in the length last. Reading runs in a fixed order:
// esmg_ReadPacketDataFromPipe copies the bytes in, esmg_PacketIsComplete moves the position past
// the length, and esmg_ReadProtocolFromPacket takes the type and the fields. The packet's position
// serves both directions; writers report trouble through its failed flag, readers through their
// return value. Each Put must write exactly what its Get expects, so the two change together.
constexpr int32_t kGrowth = 1024;

// ---------------------------------------------------------------------------------------------
// Bytes

void StoreU32(unsigned char *at, uint32_t value) {
  // Shifting, not copying memory, fixes the byte order on any host: 0x00000408 is stored as 08 04
  // 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t LoadU32(const unsigned char *at) {
  uint32_t value = 0;
  // The byte is widened before the shift; as a promoted int, a byte of 128 or more shifted by 24
  // would run into the sign bit.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

// Room for size more bytes at the position; marks the packet failed when there is none (also
// when the position lies before the buffer or the buffer it counts is not there).
bool Reserve(Esmg_Packet *packet, size_t size) {
  // The failure is sticky: after one failed write the later ones do nothing, so a builder can put
  // all its fields and look at the flag once at the end.
  if (packet->failed) return false;
  if (packet->position < 0 || (!packet->buffer && packet->capacity > 0)) {
    packet->failed = 1;
    return false;
  }
  // Summed in 64 bits, since position plus size can pass the 32-bit range that position and
  // capacity are kept in.
  const int64_t need = static_cast<int64_t>(packet->position) + static_cast<int64_t>(size);
  // The size is tested by itself as well, because a huge size_t turns negative in the signed sum
  // above and would look as if it fitted.
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
      need > std::numeric_limits<int32_t>::max()) {
    packet->failed = 1;
    return false;
  }
  if (need <= packet->capacity) return true;
  // Growth is rounded up to whole steps of kGrowth. With capacity 1024, position 1020 and size 8,
  // need is 1028, steps is (4 + 1023) / 1024 = 1, and the new capacity is 2048.
  const int64_t steps = (need - packet->capacity + kGrowth - 1) / kGrowth;
  const int64_t capacity = packet->capacity + steps * kGrowth;
  if (capacity > std::numeric_limits<int32_t>::max()) {
    packet->failed = 1;
    return false;
  }
  // The result goes to a local first, so that a failed growth leaves the packet with its old
  // buffer and capacity, which esmg_FreePacket still has to release.
  void *buffer = emsc_HeapRealloc(packet->buffer, static_cast<size_t>(capacity));
  if (!buffer) {
    packet->failed = 1;
    return false;
  }
  packet->buffer = static_cast<unsigned char *>(buffer);
  packet->capacity = static_cast<int32_t>(capacity);
  return true;
}

void PutBytes(Esmg_Packet *packet, const void *bytes, size_t size) {
  // The position moves only after room was made, so a failed write leaves it where it was.
  if (!Reserve(packet, size)) return;
  if (size) std::memcpy(packet->buffer + packet->position, bytes, size);
  packet->position += static_cast<int32_t>(size);
}

// The end of the readable bytes: the total length, never past the buffer.
int32_t End(const Esmg_Packet *packet) {
  return packet->expected < packet->capacity ? packet->expected : packet->capacity;
}

int32_t Left(const Esmg_Packet *packet) {
  // A position outside the readable range counts as nothing left, not as a negative number. With
  // expected 20, capacity 1024 and position 12 the answer is 8.
  if (!packet->buffer || packet->position < 0 || packet->position > End(packet)) return 0;
  return End(packet) - packet->position;
}

bool Take(Esmg_Packet *packet, int32_t size, const unsigned char **at) {
  // The check comes before the position moves, so a refused take consumes nothing. The pointer
  // handed out lies inside the packet's buffer and is not the caller's to free; text or data that
  // must outlive the packet has to be copied.
  if (size < 0 || Left(packet) < size) return false;
  *at = packet->buffer + packet->position;
  packet->position += size;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Field operations

void PutInt(Esmg_Packet *packet, int32_t value) {
  unsigned char bytes[4];
  StoreU32(bytes, static_cast<uint32_t>(value));
  PutBytes(packet, bytes, 4);
}

int32_t GetInt(Esmg_Packet *packet, int32_t *value) {
  const unsigned char *at;
  // On failure the caller's value is left untouched, so it must not be used unless 1 came back.
  if (!Take(packet, 4, &at)) return 0;
  *value = static_cast<int32_t>(LoadU32(at));
  return 1;
}

void PutDouble(Esmg_Packet *packet, double value) {
  // The bit pattern travels, not a rounded text form, so the value read back has the same bits.
  // The low half goes first: 1.0 is sent as 00 00 00 00 00 00 F0 3F.
  const auto bits = std::bit_cast<uint64_t>(value);
  unsigned char bytes[8];
  StoreU32(bytes, static_cast<uint32_t>(bits));
  StoreU32(bytes + 4, static_cast<uint32_t>(bits >> 32));
  PutBytes(packet, bytes, 8);
}

int32_t GetDouble(Esmg_Packet *packet, double *value) {
  const unsigned char *at;
  if (!Take(packet, 8, &at)) return 0;
  const uint64_t bits = LoadU32(at) | (static_cast<uint64_t>(LoadU32(at + 4)) << 32);
  *value = std::bit_cast<double>(bits);
  return 1;
}

void PutString(Esmg_Packet *packet, const char *text) {
  // A null text is the count 0 alone, while an empty text is the count 1 and its NUL, so the
  // reader can tell the two apart.
  if (!text) {
    PutInt(packet, 0);
    return;
  }
  // The count includes the NUL: "ab" is sent as 3 followed by three bytes, 7 bytes in all.
  const size_t n = std::strlen(text) + 1;
  // Checked before the count is narrowed to 32 bits; a longer text would otherwise be announced
  // with a wrong count.
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    packet->failed = 1;
    return;
  }
  PutInt(packet, static_cast<int32_t>(n));
  PutBytes(packet, text, n);
}

// The n bytes of a string whose count was read already; they must end with the NUL.
bool StringBody(Esmg_Packet *packet, int32_t n, char **text) {
  if (n < 0) return false;
  if (n == 0) {
    *text = nullptr;
    return true;
  }
  const unsigned char *at;
  // Take runs first, so the last byte is looked at only when all n are there. A NUL before the
  // last byte is accepted; whoever reads the copy as a C string then sees the shorter text.
  if (!Take(packet, n, &at) || at[n - 1] != 0) return false;
  auto *copy = static_cast<char *>(emsc_HeapMalloc(static_cast<size_t>(n)));
  if (!copy) return false;
  std::memcpy(copy, at, static_cast<size_t>(n));
  *text = copy;
  return true;
}

int32_t GetString(Esmg_Packet *packet, char **text) {
  int32_t n;
  // The body is read only after its count; a count of 0 gives success with a null text.
  return GetInt(packet, &n) && StringBody(packet, n, text);
}

void PutStringArray(Esmg_Packet *packet, int32_t count, char *const *strings) {
  // A negative count or an absent array is sent as an empty array, so the count on the wire always
  // matches the strings that follow. A null entry inside the array still takes its place, as a
  // string of count 0.
  if (count < 0 || !strings) count = 0;
  PutInt(packet, count);
  for (int32_t i = 0; i < count; ++i) PutString(packet, strings[i]);
}

// count strings (count read already, at least 0): a new array with a null entry after them.
bool StringsBody(Esmg_Packet *packet, int32_t count, char ***strings) {
  *strings = nullptr;
  // This also bounds the allocation below by the packet's real size: with 40 bytes left, a count
  // above 10 is refused before memory is asked for.
  if (count < 0 || count > Left(packet) / 4) return false; // every string takes 4 bytes at least
  if (count == 0) return true;
  // One slot more than count, for the closing null entry. No line here writes that entry, so the
  // array depends on the allocation coming back zeroed.
  auto **array = static_cast<char **>(emsc_HeapMalloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  if (!array) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!GetString(packet, &array[i])) {
      // Only the first i entries were read, so only those are released along with the array.
      FreeStringArray(i, array);
      return false;
    }
  }
  *strings = array;
  return true;
}

int32_t GetStringArray(Esmg_Packet *packet, int32_t *count, char ***strings) {
  int32_t n;
  char **array;
  // The results go through locals, so count and strings are set together or not at all.
  if (!GetInt(packet, &n) || !StringsBody(packet, n, &array)) return 0;
  *count = n;
  *strings = array;
  return 1;
}

void PutStringList(Esmg_Packet *packet, const Estr_StringList *list) {
  // An absent list and an empty one look the same on the wire, and GetStringList gives null for
  // both.
  if (!list) {
    PutInt(packet, 0);
    return;
  }
  PutStringArray(packet, list->count, list->strings);
}

int32_t GetStringList(Esmg_Packet *packet, Estr_StringList **list) {
  int32_t count;
  char **strings;
  if (!GetStringArray(packet, &count, &strings)) return 0;
  Estr_StringList *made = nullptr;
  if (count > 0) {
    // A list that cannot be made (out of memory) leaves the field unread: the record would
    // otherwise arrive without the strings the packet carries.
    Eerr_ErrorReport *inner = nullptr;
    made = estr_StringToStringList(count, strings, &inner);
    // Either sign of failure counts, a report or no list; whatever was made is released, and the
    // report is dropped because the caller learns only that the field could not be read.
    if (inner || !made) {
      eerr_DeleteErrorReportEx(&inner);
      estr_StringListDelete(made, nullptr);
      FreeStringArray(count, strings);
      return 0;
    }
  }
  // The array is released after a success too, so the list must hold its own strings.
  FreeStringArray(count, strings);
  *list = made;
  return 1;
}

void PutSequence(Esmg_Packet *packet, const Esmg_Sequence *chain) {
  // A step without arguments would end the list on the wire; the steps after it are not sent.
  for (const Esmg_Sequence *step = chain; step && step->argc >= 1 && step->argv; step = step->next) {
    // The step's argument count doubles as the mark that another step follows, which is why the
    // chain closes with a bare 0.
    PutStringArray(packet, step->argc, step->argv);
    PutString(packet, step->label);
    // The callback and its data are pointers, so 32-bit tokens from TokenOut stand in for them and
    // GetSequence turns them back with TokenIn.
    PutInt(packet, TokenOut(reinterpret_cast<const void *>(step->callback)));
    PutInt(packet, TokenOut(step->userData));
  }
  PutInt(packet, 0);
}

int32_t GetSequence(Esmg_Packet *packet, Esmg_Sequence **chain) {
  Esmg_Sequence *head = nullptr;
  // The address of the link that the next step fills: first head itself, then the next member of
  // the latest step. This keeps the wire order without a search for the end.
  Esmg_Sequence **tail = &head;
  for (;;) {
    int32_t argc;
    if (!GetInt(packet, &argc) || argc < 0) break;
    if (argc == 0) {
      *chain = head;
      return 1;
    }
    auto *step = static_cast<Esmg_Sequence *>(emsc_HeapMalloc(sizeof(Esmg_Sequence)));
    if (!step) break;
    *tail = step;
    // The step is linked before its fields are read, so a break further down leaves it reachable
    // from head and esmg_SequenceFree releases it with the others.
    tail = &step->next;
    int32_t callback, userData;
    if (!StringsBody(packet, argc, &step->argv)) break;
    // Set only once the arguments are there, so a step whose strings failed does not claim entries
    // it lacks.
    step->argc = argc;
    if (!GetString(packet, &step->label) || !GetInt(packet, &callback) ||
        !GetInt(packet, &userData))
      break;
    step->callback = reinterpret_cast<Esmg_SequenceCallback>(TokenIn(callback));
    step->userData = TokenIn(userData);
  }
  esmg_SequenceFree(head);
  return 0;
}

void PutValueList(Esmg_Packet *packet, const Esmg_ValueList *list) {
  if (!list) {
    PutInt(packet, 0);
    PutInt(packet, 0);
    return;
  }
  int32_t count = 0;
  // The items are counted by walking the chain, not taken from the list's count member, so the
  // number sent agrees with the items that follow.
  for (const Esmg_ValueItem *item = list->items; item; item = item->next) ++count;
  PutInt(packet, list->first);
  PutInt(packet, count);
  for (const Esmg_ValueItem *item = list->items; item; item = item->next) {
    PutInt(packet, item->kind);
    // Kind 2 holds a string and every other kind a number; GetValueList picks the reader by the
    // same test.
    if (item->kind == 2)
      PutString(packet, item->value.string);
    else
      PutDouble(packet, item->value.number);
  }
}

int32_t GetValueList(Esmg_Packet *packet, Esmg_ValueList **out) {
  int32_t first, count;
  if (!GetInt(packet, &first) || !GetInt(packet, &count)) return 0;
  // The smallest item is a kind and a null string's count, 4 + 4 bytes; a number takes 12.
  if (count < 0 || count > Left(packet) / 8) return 0; // an item takes 8 bytes at least
  // Two zeros are how PutValueList sends a null list, so a real list with first 0 and no items
  // comes back as null as well.
  if (first == 0 && count == 0) {
    *out = nullptr;
    return 1;
  }
  auto *list = static_cast<Esmg_ValueList *>(emsc_HeapMalloc(sizeof(Esmg_ValueList)));
  if (!list) return 0;
  list->first = first;
  Esmg_ValueItem **tail = &list->items;
  for (int32_t i = 0; i < count; ++i) {
    auto *item = static_cast<Esmg_ValueItem *>(emsc_HeapMalloc(sizeof(Esmg_ValueItem)));
    if (!item) {
      FreeValueList(list);
      return 0;
    }
    *tail = item;
    // Linked before its kind and value are read, so FreeValueList also reaches a half-read item.
    tail = &item->next;
    bool ok = GetInt(packet, &item->kind) != 0;
    if (ok)
      ok = item->kind == 2 ? GetString(packet, &item->value.string) != 0
                           : GetDouble(packet, &item->value.number) != 0;
    if (!ok) {
      FreeValueList(list);
      return 0;
    }
  }
  list->count = count;
  *out = list;
  return 1;
}

void PutReport(Esmg_Packet *packet, const Eerr_ErrorReport *chain) {
  // A count of 0 in the place of a reporter name ends the chain, so a report without name is
  // sent with an empty one.
  for (const Eerr_ErrorReport *report = chain; report; report = report->next) {
    // An empty name is sent with count 1 for its NUL, which keeps it distinct from the closing 0.
    PutString(packet, report->reporter ? report->reporter : "");
    PutInt(packet, report->code);
    PutInt(packet, report->severity);
    PutString(packet, report->message);
  }
  PutInt(packet, 0);
}

// The n bytes of a string as they stand in the packet (they must end with the NUL).
bool ViewString(Esmg_Packet *packet, int32_t n, std::string *text, bool *present) {
  *present = n > 0;
  // A count of 0 is an absent string and succeeds with present false; a negative count fails.
  if (n <= 0) return n == 0;
  const unsigned char *at;
  if (!Take(packet, n, &at) || at[n - 1] != 0) return false;
  text->assign(reinterpret_cast<const char *>(at));
  return true;
}

int32_t GetReport(Esmg_Packet *packet, Eerr_ErrorReport **chain) {
  struct Entry {
    std::string reporter, message;
    int32_t code = 0, severity = 0;
    bool hasMessage = false;
  };
  // Entries are gathered before any report is created, so a packet that breaks off midway returns
  // with nothing to release by hand.
  std::vector<Entry> entries;
  for (;;) {
    int32_t n, m;
    if (!GetInt(packet, &n)) return 0;
    if (n == 0) break; // the end of the chain
    Entry entry;
    bool hasReporter;
    if (!ViewString(packet, n, &entry.reporter, &hasReporter) || !GetInt(packet, &entry.code) ||
        !GetInt(packet, &entry.severity) || !GetInt(packet, &m) ||
        !ViewString(packet, m, &entry.message, &entry.hasMessage))
      return 0;
    entries.push_back(std::move(entry));
  }
  // The chain is built from its deepest report up, each new report chaining the ones below.
  Eerr_ErrorReport *head = nullptr;
  // For entries A, B, C the loop makes C on its own, then B above C, then A above B, and A becomes
  // the head. The message is passed as an argument of "%s", so a percent sign in text from the
  // packet is not taken as a format.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    head = eerr_CreateErrorReport(entry->reporter.c_str(), entry->code, entry->severity, head,
                                  entry->hasMessage ? "%s" : nullptr, entry->message.c_str());
  *chain = head;
  return 1;
}

void PutOptional(Esmg_Packet *packet, int32_t kind, const Esmg_ValueCell *cell) {
  PutInt(packet, kind);
  // The presence flag lets a null cell travel with its kind. Here any kind but 0 means a string,
  // unlike the value list, where only 2 does.
  PutInt(packet, cell ? 1 : 0);
  if (!cell) return;
  if (kind != 0)
    PutString(packet, cell->string);
  else
    PutDouble(packet, cell->number);
}

int32_t GetOptional(Esmg_Packet *packet, int32_t *kind, Esmg_ValueCell **out) {
  int32_t k, present;
  // A flag other than 0 or 1 is refused, since PutOptional writes no other value.
  if (!GetInt(packet, &k) || !GetInt(packet, &present) || (present != 0 && present != 1)) return 0;
  Esmg_ValueCell *cell = nullptr;
  if (present) {
    cell = static_cast<Esmg_ValueCell *>(emsc_HeapMalloc(sizeof(Esmg_ValueCell)));
    if (!cell) return 0;
    const bool ok = k != 0 ? GetString(packet, &cell->string) != 0
                           : GetDouble(packet, &cell->number) != 0;
    if (!ok) {
      emsc_HeapFree(cell);
      return 0;
    }
  }
  *kind = k;
  *out = cell;
  return 1;
}

// The entries are matched to the members of Esmg_PacketOps by position, so a new operation has to
// stand at the same place in both.
const Esmg_PacketOps kOps = {
    PutInt,         GetInt,         PutString,      GetString,      PutDouble,
    GetDouble,      PutSequence,    GetSequence,    PutStringList,  GetStringList,
    PutStringArray, GetStringArray, PutValueList,   GetValueList,   PutReport,
    GetReport,      PutOptional,    GetOptional,
};

// Guards pipePacket, both the pointer and the packet's contents.
std::mutex pipeMutex;
Esmg_Packet *pipePacket = nullptr; // the packet of esmg_ReadProtocolFromPipe, kept for the process

Esmg_Protocol *Unreadable() { return esmg_AssembleProtocol(ESMG_PROTOCOL_UNREADABLE); }

} // namespace

const Esmg_PacketOps &PacketOps() { return kOps; }

void PutFields(Esmg_Packet *packet, const Layout &layout, const Esmg_Protocol *record) {
  // The layout fixes the order on the wire. Array and Optional fields span two words, n and n + 1,
  // and a Bytes field takes its count from word n - 1, so a layout has to place its Int directly
  // before it.
  for (int f = 0; f < layout.count; ++f) {
    const int n = layout.fields[f].word;
    const Esmg_ProtocolWord &word = record->w[n];
    switch (layout.fields[f].field) {
    case Field::None: break;
    case Field::Int:
      // If the count is 5 but the block is null, 0 is sent; the Bytes case applies the same test,
      // so count and data agree.
      if (f + 1 < layout.count && layout.fields[f + 1].field == Field::Bytes) {
        // The byte count of the data block that follows: what is really there.
        PutInt(packet, record->w[n + 1].bytes && word.i > 0 ? word.i : 0);
      } else {
        PutInt(packet, word.i);
      }
      break;
    case Field::String: PutString(packet, word.s); break;
    case Field::Double: PutDouble(packet, word.d); break;
    case Field::Token: PutInt(packet, TokenOut(word.p)); break;
    case Field::Array: PutStringArray(packet, word.i, record->w[n + 1].sa); break;
    case Field::List: PutStringList(packet, word.sl); break;
    case Field::Values: PutValueList(packet, word.values); break;
    case Field::Chain: PutSequence(packet, word.sequence); break;
    case Field::Report: PutReport(packet, word.report); break;
    case Field::Bytes: {
      const int32_t count = record->w[n - 1].i;
      if (word.bytes && count > 0) PutBytes(packet, word.bytes, static_cast<size_t>(count));
      break;
    }
    case Field::Optional: PutOptional(packet, word.i, record->w[n + 1].cell); break;
    }
  }
}

// Stops at the first field that cannot be read and leaves the earlier ones in the record; the
// caller releases them with it.
bool GetFields(Esmg_Packet *packet, const Layout &layout, Esmg_Protocol *record) {
  for (int f = 0; f < layout.count; ++f) {
    const int n = layout.fields[f].word;
    Esmg_ProtocolWord &word = record->w[n];
    bool ok = true;
    switch (layout.fields[f].field) {
    case Field::None: break;
    case Field::Int: ok = GetInt(packet, &word.i); break;
    case Field::String: ok = GetString(packet, &word.s); break;
    case Field::Double: ok = GetDouble(packet, &word.d); break;
    case Field::Token: {
      int32_t token;
      ok = GetInt(packet, &token);
      if (ok) word.p = TokenIn(token);
      break;
    }
    case Field::Array: ok = GetStringArray(packet, &word.i, &record->w[n + 1].sa); break;
    case Field::List: ok = GetStringList(packet, &word.sl); break;
    case Field::Values: ok = GetValueList(packet, &word.values); break;
    case Field::Chain: ok = GetSequence(packet, &word.sequence); break;
    case Field::Report: ok = GetReport(packet, &word.report); break;
    case Field::Bytes: {
      // The count is the Int field read just before, so it comes from the packet and is checked
      // against the bytes left before memory is asked for.
      const int32_t count = record->w[n - 1].i;
      const unsigned char *at;
      ok = count >= 0 && Take(packet, count, &at);
      if (ok && count > 0) {
        word.bytes = static_cast<unsigned char *>(emsc_HeapMalloc(static_cast<size_t>(count)));
        ok = word.bytes != nullptr;
        if (ok) std::memcpy(word.bytes, at, static_cast<size_t>(count));
      }
      break;
    }
    case Field::Optional: ok = GetOptional(packet, &word.i, &record->w[n + 1].cell); break;
    }
    if (!ok) return false;
  }
  return true;
}

} // namespace taviron::session

namespace ts = taviron::session;

extern "C" {

Esmg_Packet *esmg_NewPacket(void) try {
  auto *packet = static_cast<Esmg_Packet *>(emsc_HeapMalloc(sizeof(Esmg_Packet)));
  if (!packet) return nullptr;
  // A packet starts with one growth step of room, so small records are built without a
  // reallocation.
  packet->buffer = static_cast<unsigned char *>(emsc_HeapMalloc(ts::kGrowth));
  if (!packet->buffer) {
    emsc_HeapFree(packet);
    return nullptr;
  }
  // The position, the expected length and the failed flag are not set here; the writers rely on
  // them being zero from the allocation.
  packet->capacity = ts::kGrowth;
  packet->ops = &ts::kOps;
  return packet;
} TAVIRON_GUARD_QUIET(nullptr)

void esmg_FreePacket(Esmg_Packet *packet) try {
  if (!packet) return;
  emsc_HeapFree(packet->buffer);
  emsc_HeapFree(packet);
} TAVIRON_GUARD_QUIET_VOID

Esmg_Packet *esmg_PacketEmpty(Esmg_Packet *packet) try {
  if (!packet) return nullptr;
  // The buffer and its capacity stay, so a packet used again needs no new memory until a larger
  // one arrives.
  packet->position = 0;
  packet->expected = 0;
  packet->failed = 0;
  return packet;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t esmg_PacketIsComplete(Esmg_Packet *packet) try {
  // An expected length of 0 means that no packet has been loaded.
  if (!packet || packet->expected == 0 || packet->position < packet->expected) return 0;
  // More than a query: a yes also moves the position past the length word to the type, where
  // esmg_ReadProtocolFromPacket starts reading. Skipping this call would leave the position at the
  // end, with nothing to read.
  packet->position = 4;
  return 1;
} TAVIRON_GUARD_QUIET(0)

Esmg_Packet *esmg_BuildProtocolPacket(int32_t ignored, const Esmg_Protocol *record) try {
  (void)ignored;
  if (!record) return nullptr;
  Esmg_Packet *packet = esmg_NewPacket();
  if (!packet) return nullptr;
  // The first 4 bytes are kept for the total length, which is not known until the fields are
  // written.
  packet->position = 4;
  ts::PutInt(packet, record->type);
  if (record->type == ESMG_PROTOCOL_ECFG)
    esmg_EcfgProtocolWriteToPacket(packet, record);
  else
    ts::PutFields(packet, ts::TypeLayout(record->type), record);
  // One look is enough for all the writes above, since a failed packet stays failed.
  if (packet->failed) {
    esmg_FreePacket(packet);
    return nullptr;
  }
  // The length counts its own 4 bytes: a record with a single Int field gives 4 + 4 + 4 = 12.
  ts::StoreU32(packet->buffer, static_cast<uint32_t>(packet->position));
  return packet;
} TAVIRON_GUARD_QUIET(nullptr)

Esmg_Protocol *esmg_ReadProtocolFromPacket(Esmg_Packet *packet) try {
  if (!packet) return ts::Unreadable();
  auto *record = static_cast<Esmg_Protocol *>(emsc_HeapMalloc(sizeof(Esmg_Protocol)));
  // Eight bytes are the length and the type, the least a packet can hold.
  bool ok = record != nullptr && packet->expected >= 8 && packet->buffer &&
            ts::GetInt(packet, &record->type);
  if (ok) {
    // A field reader that runs out of memory (a report chain is gathered in owned text before
    // it is made) throws: the record and the packet's read state are not to be left behind.
    try {
      if (record->type == ESMG_PROTOCOL_ECFG)
        ok = esmg_EcfgProtocolReadFromPacket(packet, record) != 0;
      else
        ok = ts::GetFields(packet, ts::TypeLayout(record->type), record);
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  // Reset on success and failure alike, so the same bytes are not read twice:
  // esmg_PacketIsComplete answers 0 until new data is loaded. The packet itself remains the
  // caller's.
  packet->position = 0;
  packet->expected = 0;
  if (!ok) {
    esmg_FreeProtocol(record);
    return ts::Unreadable();
  }
  return record;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t esmg_ReadPacketDataFromPipe(const void *bytes, size_t byteCount, Esmg_Packet *packet) try {
  if (!packet) return 0;
  esmg_PacketEmpty(packet);
  if (!bytes || byteCount < 8) return 0;
  const auto *in = static_cast<const unsigned char *>(bytes);
  const auto total = static_cast<int32_t>(ts::LoadU32(in));
  // A length word of 2^31 or more has become negative in the cast and is refused here with the
  // short ones. Bytes beyond the total are ignored: with total 12 and 20 bytes given, 12 are
  // copied.
  if (total < 8 || static_cast<size_t>(total) > byteCount) return 0;
  if (!ts::Reserve(packet, static_cast<size_t>(total))) {
    // Clears the failed flag that Reserve set, so the packet can take a later, smaller message.
    esmg_PacketEmpty(packet);
    return 0;
  }
  std::memcpy(packet->buffer, in, static_cast<size_t>(total));
  packet->expected = total;
  // The position at the end marks all the bytes as received, which is the state
  // esmg_PacketIsComplete tests for.
  packet->position = total;
  return 1;
} TAVIRON_GUARD_QUIET(0)

Esmg_Protocol *esmg_ReadProtocolFromPipe(const void *bytes, size_t byteCount) try {
  // Held until the record is read, because all callers share one packet and another thread loading
  // it midway would replace the bytes being parsed.
  std::lock_guard lock(ts::pipeMutex);
  // If the packet could not be made, the pointer stays null and the next call tries again.
  if (!ts::pipePacket) ts::pipePacket = esmg_NewPacket();
  if (!ts::pipePacket || !esmg_ReadPacketDataFromPipe(bytes, byteCount, ts::pipePacket) ||
      !esmg_PacketIsComplete(ts::pipePacket))
    return ts::Unreadable();
  return esmg_ReadProtocolFromPacket(ts::pipePacket);
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
