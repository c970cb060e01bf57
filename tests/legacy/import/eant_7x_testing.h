// Legacy annotation files and style libraries built record by record from a description, and the
// annotation package started for the import tests.
#ifndef TAVIRON_TESTS_LEGACY_EANT_7X_TESTING_H
#define TAVIRON_TESTS_LEGACY_EANT_7X_TESTING_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "annotation_package.h"
#include "eant_7x.h"
#include "emsc.h"
#include "font_testing.h"
#include "taviron_testing.h"

namespace taviron::testing {

using LegacyRecord = std::array<unsigned char, EANT_7X_RECORD_SIZE>;

template <class T> void Put(LegacyRecord &r, int32_t offset, T value) { std::memcpy(r.data() + offset, &value, sizeof value); }
inline void PutText(LegacyRecord &r, int32_t offset, const std::string &text) {
  std::memcpy(r.data() + offset, text.data(), text.size());
}

// A legacy annotation file: records numbered from 1 as they are added; record 1 is the header,
// whose avail_ptr is the record count plus one unless set.
struct LegacyFile {
  std::vector<LegacyRecord> records;
  int32_t availPtr = 0; // 0: the count of records plus one

  LegacyFile() { Add(EANT_7X_HEADER_RECORD); }
  int32_t Count() const { return static_cast<int32_t>(records.size()); }
  LegacyRecord &At(int32_t number) { return records.at(static_cast<std::size_t>(number - 1)); }
  int32_t Add(int32_t type, int32_t implane = 0) {
    LegacyRecord r{};
    Put<int16_t>(r, EANT_7X_REC_TYPE, static_cast<int16_t>(type));
    Put<int16_t>(r, EANT_7X_IMPLANE, static_cast<int16_t>(implane));
    if (type >= 1 && type <= 12) { // elements start in place: the identity m2 = m4 = 1
      Put<float>(r, EANT_7X_TRANS_MTX + 8, 1.0f);
      Put<float>(r, EANT_7X_TRANS_MTX + 16, 1.0f);
    }
    records.push_back(r);
    return Count();
  }
  void Link(int32_t number, int32_t son, int32_t next, int32_t parent = 0) {
    Put<int32_t>(At(number), EANT_7X_SON_PTR, son);
    Put<int32_t>(At(number), EANT_7X_NEXT_PTR, next);
    Put<int32_t>(At(number), EANT_7X_PARENT_PTR, parent);
  }
  void Son(int32_t number, int32_t son) { Put<int32_t>(At(number), EANT_7X_SON_PTR, son); }
  void Next(int32_t number, int32_t next) { Put<int32_t>(At(number), EANT_7X_NEXT_PTR, next); }
  // The element's placement m0 .. m5 and its corners (x, y of four corners).
  void Matrix(int32_t number, std::array<float, 6> m) {
    for (int32_t i = 0; i < 6; ++i) Put<float>(At(number), EANT_7X_TRANS_MTX + 4 * i, m[i]);
  }
  void Corners(int32_t number, std::array<float, 8> c) {
    for (int32_t i = 0; i < 8; ++i) Put<float>(At(number), EANT_7X_BBOX + 4 * i, c[i]);
  }
  void Values(int32_t number, int32_t offset, std::array<int16_t, 3> v) {
    for (int32_t i = 0; i < 3; ++i) Put<int16_t>(At(number), offset + 2 * i, v[i]);
  }
  void Description(int32_t number, const std::string &text) { PutText(At(number), EANT_7X_DESC_AREA, text); }
  // A chain of element data records holding the floats; its first record.
  int32_t FloatChain(const std::vector<float> &floats) {
    int32_t first = 0, last = 0;
    for (std::size_t at = 0; at < floats.size() || first == 0; at += EANT_7X_FLOATS_PER_RECORD) {
      const int32_t n = Add(EANT_7X_ELEMENT_DATA_RECORD);
      for (std::size_t i = 0; i < EANT_7X_FLOATS_PER_RECORD && at + i < floats.size(); ++i)
        Put<float>(At(n), EANT_7X_DATA_OFFSET + 4 * static_cast<int32_t>(i), floats[at + i]);
      if (last) Next(last, n);
      if (!first) first = n;
      last = n;
    }
    return first;
  }
  int32_t TextChain(const std::string &text) {
    int32_t first = 0, last = 0;
    for (std::size_t at = 0; at < text.size() || first == 0; at += EANT_7X_CHARS_PER_RECORD) {
      const int32_t n = Add(EANT_7X_TEXT_DATA_RECORD);
      PutText(At(n), EANT_7X_DATA_OFFSET, text.substr(at, EANT_7X_CHARS_PER_RECORD));
      if (last) Next(last, n);
      if (!first) first = n;
      last = n;
    }
    return first;
  }
  std::string Bytes() {
    Put<int32_t>(At(1), EANT_7X_AVAIL_PTR, availPtr ? availPtr : Count() + 1);
    std::string bytes;
    for (const LegacyRecord &r : records) bytes.append(reinterpret_cast<const char *>(r.data()), r.size());
    return bytes;
  }
  void Write(const std::string &path) { WriteText(path, Bytes()); }
};

// A legacy style library file: the header and five records per index.
struct LegacyStyleLib {
  struct TextStyle {
    std::string name, description, font;
    float slant = 0, chspace = 0, chext = 1, lnspace = 1, outline = 0;
    int32_t dx = 0, dy = 0;
  };
  struct LineStyle {
    std::string name, description;
    int32_t passes = 1;
    float widths[2] = {1, 0};
    float mark1 = 1, space1 = 0, mark2 = 0, space2 = 0;
  };
  std::vector<TextStyle> texts;
  std::vector<LineStyle> lines;
  int32_t textCount = kCounted, lineCount = kCounted; // kCounted: the counts of the lists
  static constexpr int32_t kCounted = INT32_MIN;

  std::string Bytes() const {
    std::string bytes;
    auto append = [&](const LegacyRecord &r) { bytes.append(reinterpret_cast<const char *>(r.data()), r.size()); };
    LegacyRecord header{};
    PutText(header, 0, "legacy~");
    Put<int16_t>(header, 14, 1);
    const auto nt = static_cast<int16_t>(textCount != kCounted ? textCount : static_cast<int32_t>(texts.size()));
    const auto nl = static_cast<int16_t>(lineCount != kCounted ? lineCount : static_cast<int32_t>(lines.size()));
    Put<int16_t>(header, 16, nt);
    Put<int16_t>(header, 18, nl);
    append(header);
    for (std::size_t i = 0; i < std::max(texts.size(), lines.size()); ++i) {
      LegacyRecord r1{}, r2{}, r3{}, r4{}, r5{};
      if (i < texts.size()) {
        const TextStyle &t = texts[i];
        PutText(r1, 0, t.name);
        PutText(r1, 32, t.description);
        Put<float>(r2, 0, t.slant);
        Put<float>(r2, 4, t.chspace);
        Put<float>(r2, 8, t.chext);
        Put<float>(r2, 12, t.lnspace);
        Put<int32_t>(r2, 16, t.dx);
        Put<int32_t>(r2, 20, t.dy);
        Put<float>(r2, 24, t.outline);
        PutText(r3, 0, t.font);
      }
      if (i < lines.size()) {
        const LineStyle &l = lines[i];
        PutText(r4, 0, l.name);
        PutText(r4, 32, l.description);
        Put<int32_t>(r5, 0, l.passes);
        Put<float>(r5, 4, l.widths[0]);
        Put<float>(r5, 8, l.widths[1]);
        Put<float>(r5, 12, l.mark1);
        Put<float>(r5, 16, l.space1);
        Put<float>(r5, 20, l.mark2);
        Put<float>(r5, 24, l.space2);
      }
      for (const LegacyRecord *r : {&r1, &r2, &r3, &r4, &r5}) append(*r);
    }
    return bytes;
  }
  void Write(const std::string &path) const { WriteText(path, Bytes()); }
};

// The annotation package started for a test, in a fresh folder that is also the working folder
// (legacy files name their style library without a folder); the heap is counted from after the
// start.
class LegacyAnnotationTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("NORIX_PREFERENCES_PATH", dir_.str().c_str(), 1);
    setenv("NORIX_SYMBOL_PATH", dir_.str().c_str(), 1);
    setenv("NORIX_STYLE_PATH", dir_.str().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartAnnotationPackage(toolkit_));
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    EndAnnotationPackage(toolkit_);
  }
  ::testing::AssertionResult HeapAsAtStart() const {
    const int64_t live = emsc_TestLiveBlocks();
    if (live == live_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << live - live_ << " blocks more than at the start";
  }
  std::string Path(const std::string &name) const { return dir_ / name; }

  TempDir dir_{"legacy_eant"};
#ifdef TAVIRON_LOADS_FREETYPE_SERVER
  GalaxyFonts fonts_; // symbols and texts are measured with a drawing
#endif
  Eint_InitToolkitData *toolkit_ = nullptr;
  std::filesystem::path previous_;
  int64_t live_ = 0;
};

} // namespace taviron::testing

#endif
