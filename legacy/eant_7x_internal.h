// What the units of the legacy annotation import share: little-endian fields of a record read by
// offset, and the checks of record numbers met on a walk.
#ifndef TAVIRON_LEGACY_EANT_7X_INTERNAL_H
#define TAVIRON_LEGACY_EANT_7X_INTERNAL_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "eant_7x.h"

namespace taviron::eant7x {

template <class T> T Field(const unsigned char *bytes, int32_t offset) {
  static_assert(std::endian::native == std::endian::little, "records are little-endian");
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}
template <class T> T Field(const Eant_7xAntRecord &record, int32_t offset) { return Field<T>(record.bytes, offset); }

inline int32_t SonPtr(const Eant_7xAntRecord &r) { return Field<int32_t>(r, EANT_7X_SON_PTR); }
inline int32_t NextPtr(const Eant_7xAntRecord &r) { return Field<int32_t>(r, EANT_7X_NEXT_PTR); }
inline int32_t ParentPtr(const Eant_7xAntRecord &r) { return Field<int32_t>(r, EANT_7X_PARENT_PTR); }
inline int32_t RecType(const Eant_7xAntRecord &r) { return Field<int16_t>(r, EANT_7X_REC_TYPE); }
inline int32_t Implane(const Eant_7xAntRecord &r) { return Field<int16_t>(r, EANT_7X_IMPLANE); }

// n floats (or shorts) from offset into out.
template <class T, std::size_t N> void Fields(const unsigned char *bytes, int32_t offset, T (&out)[N]) {
  for (std::size_t i = 0; i < N; ++i) out[i] = Field<T>(bytes, offset + static_cast<int32_t>(i * sizeof(T)));
}
template <class T, std::size_t N> void Fields(const Eant_7xAntRecord &r, int32_t offset, T (&out)[N]) {
  Fields(r.bytes, offset, out);
}

// A record number a walk may follow: within 1 .. avail_ptr and not met before on this walk.
// Reports "Invalid record pointer %d" under reporter with code.
bool CheckRecordPointer(Eant_7xAntFileInfo &state, int32_t number, bool mark, const char *reporter, int32_t code,
                        Eerr_ErrorReport **err);

} // namespace taviron::eant7x

#endif
