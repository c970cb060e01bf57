// Configuration-database requests (type 45): the sub-requests' words, their packet fields, and
// the answer from the local configuration databases.
#include <cstdarg>

#include "ecfg.h"
#include "emsc.h"
#include "esmg.h"
#include "esmg_protocol_internal.h"
#include "guard.h"

namespace taviron::session {

// Carries configuration-database requests through their life as protocol records: built from
// arguments, copied, freed, written to and read from packets, and answered. Word 2 holds the
// sub-request, and it selects the field layout that the shared field helpers walk, so each path
// has to settle that word before touching the other fields. Processing calls the local
// configuration databases with the request's words and stores results and error report in the same
// record, which then serves as the answer.
bool EcfgAssemble(Esmg_Protocol *record, va_list ap) {
  va_list own;
  va_copy(own, ap);
  record->w[2].i = va_arg(own, int);
  const bool ok = AssembleFields(EcfgLayout(record->w[2].i), record, own);
  va_end(own);
  return ok;
}

} // namespace taviron::session

namespace ts = taviron::session;

extern "C" {

void esmg_EcfgProtocolAssemble(Esmg_Protocol *record, va_list ap) try {
  if (record) ts::EcfgAssemble(record, ap);
} TAVIRON_GUARD_QUIET_VOID

int32_t esmg_EcfgProtocolDuplicate(Esmg_Protocol *destination, const Esmg_Protocol *source) try {
  if (!destination || !source) return 0;
  // Set before the fields are copied, so that even after a failed copy the destination names the
  // layout by which its fields are to be freed.
  destination->w[2].i = source->w[2].i;
  return ts::CopyFields(ts::EcfgLayout(source->w[2].i), destination, source) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

void esmg_EcfgFreeProtocol(Esmg_Protocol *record) try {
  if (!record || record->type != ESMG_PROTOCOL_ECFG) return;
  ts::FreeFields(ts::EcfgLayout(record->w[2].i), record, "esmg_FreeProtocol");
} TAVIRON_GUARD_QUIET_VOID

void esmg_EcfgProtocolWriteToPacket(Esmg_Packet *packet, const Esmg_Protocol *record) try {
  if (!packet || !record) return;
  // The sub-request goes first because the reader needs it to choose the layout of what follows.
  ts::PacketOps().putInt(packet, record->w[2].i);
  ts::PutFields(packet, ts::EcfgLayout(record->w[2].i), record);
} TAVIRON_GUARD_QUIET_VOID

int32_t esmg_EcfgProtocolReadFromPacket(Esmg_Packet *packet, Esmg_Protocol *record) try {
  if (!packet || !record || !ts::PacketOps().getInt(packet, &record->w[2].i)) return 0;
  return ts::GetFields(packet, ts::EcfgLayout(record->w[2].i), record) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t esmg_EcfgProtocolProcess(Esmg_Protocol *record, int32_t *errorFlag) try {
  if (errorFlag) *errorFlag = 0;
  // The range test admits a value between the two ends even if the switch has no case for it, and
  // it would then count as answered; a new sub-request needs its own case.
  if (!record || record->type != ESMG_PROTOCOL_ECFG || record->w[2].i < ESMG_ECFG_QUERY ||
      record->w[2].i > ESMG_ECFG_INSTALL_CHANGE)
    return ESMG_ECFG_NOT_HANDLED;
  Esmg_ProtocolWord *w = record->w;
  // The answer replaces what the request carried in the result words.
  auto setList = [](Esmg_ProtocolWord &word, Estr_StringList *list) {
    // The old list is deleted here, so the database call that makes the new one has to come first.
    estr_StringListDelete(word.sl, nullptr);
    word.sl = list;
  };
  auto setReport = [](Esmg_ProtocolWord &word, Eerr_ErrorReport *report) {
    eerr_DeleteErrorReportEx(&word.report);
    word.report = report;
  };
  Eerr_ErrorReport *err = nullptr;
  switch (w[2].i) {
  case ESMG_ECFG_QUERY: {
    Estr_StringList *result =
        ecfg_QueryCreateAndExecute(w[3].s, w[4].s, w[5].s, w[6].s, w[7].i, &err);
    setList(w[8], result);
    setReport(w[9], err);
    break;
  }
  case ESMG_ECFG_GET_CLASS: {
    char *found = ecfg_GetClass(w[3].s);
    // The found text only shows that the class exists: word 3 keeps the name asked for, and null
    // there means no class.
    if (found) {
      emsc_HeapFree(found);
    } else {
      emsc_HeapFree(w[3].s);
      w[3].s = nullptr;
    }
    break;
  }
  case ESMG_ECFG_DATABASE_DIRECTORIES:
  case ESMG_ECFG_DATABASES: {
    int32_t count = 0;
    Estr_StringList *result = w[2].i == ESMG_ECFG_DATABASE_DIRECTORIES ? ecfg_GetDatabaseDirectories(w[3].s, &count, &err)
                                          : ecfg_GetDatabases(w[3].s, &count, &err);
    setList(w[4], result);
    w[5].i = count;
    setReport(w[6], err);
    break;
  }
  case ESMG_ECFG_SET_DATABASE_LEVEL:
    ecfg_SetDatabaseLevel(w[3].s, w[4].s, w[5].s, &err);
    setReport(w[6], err);
    break;
  case ESMG_ECFG_INSTALL_CHANGE: {
    // The local databases take a string as a list of one string, a number as a double.
    Esmg_ValueCell *cell = w[9].cell;
    // Borrows the cell's string without copying it, so the record still owns it after the call.
    Estr_StringList one{1, cell ? &cell->string : nullptr};
    void *value = nullptr;
    if (cell) value = w[8].i != 0 ? static_cast<void *>(&one) : static_cast<void *>(&cell->number);
    ecfg_InstallChangeImmediate(w[3].s, w[4].i, w[5].i, w[6].s, w[7].s, w[8].i, value, &err);
    setReport(w[10], err);
    break;
  }
  }
  return ESMG_ECFG_ANSWERED;
} TAVIRON_GUARD_QUIET(ESMG_ECFG_NOT_HANDLED)

} // extern "C"
