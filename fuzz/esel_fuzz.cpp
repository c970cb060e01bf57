// Random selection code compiled against a fixed object list (numbers, strings, a name that needs
// brackets) and, when it compiles, evaluated on a few rows: rows whose value functions answer 0,
// a NaN, a zero, and a string function that fills its whole buffer without a terminator.
// The first byte chooses the fuzzy places; the rest is the source (up to its first NUL byte).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "edlm.h"
#include "eerr.h"
#include "emsc.h"
#include "esel.h"

namespace {

constexpr int32_t kRows = 5;
constexpr double kNumbers[kRows] = {1, 2.5, 0, std::numeric_limits<double>::quiet_NaN(), -1e300};
const char *const kTexts[kRows] = {"road", "river", "", nullptr, "x"};

int32_t Number(void *, int32_t row, int32_t column, double *number) {
  if (row < 0 || row >= kRows || (row == 2 && column == 1)) return 0;
  *number = kNumbers[row] * (column + 1);
  return 1;
}

int32_t Text(void *, int32_t row, int32_t, char *buffer, int32_t size) {
  if (row < 0 || row >= kRows || size <= 0) return 0;
  if (row == 4) {
    std::memset(buffer, 'z', static_cast<size_t>(size)); // no terminator
    return 1;
  }
  if (!kTexts[row]) return 0;
  std::strncpy(buffer, kTexts[row], static_cast<size_t>(size));
  return 1;
}

Esel_ExpressionObject gObjects[] = {
    {"CLASS", ESEL_OBJECT_NUMBER, {nullptr}, nullptr, 0},
    {"AREA", ESEL_OBJECT_NUMBER, {nullptr}, nullptr, 1},
    {"NAME", ESEL_OBJECT_STRING, {nullptr}, nullptr, 2},
    {"Land Use", ESEL_OBJECT_STRING, {nullptr}, nullptr, 3},
};

// The list of pointers to the objects, made once.
Edlm_List *Objects() {
  static Edlm_List *list = [] {
    Edlm_List *made = edlm_InitList(sizeof(void *), 4, nullptr);
    for (Esel_ExpressionObject &object : gObjects) {
      if (object.kind == ESEL_OBJECT_NUMBER)
        object.function.number = Number;
      else
        object.function.string = Text;
      Esel_ExpressionObject *pointer = &object;
      edlm_Add(made, &pointer, nullptr);
    }
    return made;
  }();
  return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int32_t places = static_cast<int32_t>(data[0] % 8) - 1;
  const std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
  Eerr_ErrorReport *err = nullptr;
  Esel_Code *code = esel_CodeParse(Objects(), source.c_str(), &err);
  eerr_DeleteErrorReportEx(&err);
  if (!code) return 0;
  esel_CodeSetFuzzyPlaces(code, places);
  for (int32_t row = 0; row <= kRows; ++row) {
    double value = 0;
    int32_t produced = 0;
    if (esel_CodeEvaluate(code, &value, 0, 0, row, &produced) != 0 || (produced && std::isnan(value)))
      __builtin_trap();
  }
  esel_CodeDelete(code);
  return 0;
}
