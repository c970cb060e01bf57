// Pointers lent under 32-bit tokens, for the words of the format slots: per thread, while lent.
#include <climits>
#include <vector>

#include "evec_layer_internal.h"

namespace {

struct Lent {
  int32_t token;
  const void *pointer;
};
thread_local std::vector<Lent> lent;
thread_local int32_t lastToken = 0;

} // namespace

extern "C" {

int32_t evec_TokenLend(const void *pointer) try {
  lastToken = lastToken == INT32_MAX ? 1 : lastToken + 1;
  lent.push_back({lastToken, pointer});
  return lastToken;
} TAVIRON_GUARD_QUIET(0)

void evec_TokenReturn(int32_t token) try {
  std::erase_if(lent, [token](const Lent &entry) { return entry.token == token; });
} TAVIRON_GUARD_QUIET_VOID

const void *evec_TokenPointer(int32_t token) try {
  for (const Lent &entry : lent)
    if (token != 0 && entry.token == token) return entry.pointer;
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
