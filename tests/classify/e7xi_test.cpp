#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ecls_testing.h"
#include "egda_pixel.h"
#include "esig.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

namespace lw = taviron::lower;

// One signature of a legacy file, as the test writes it.
struct LegacySignature {
  std::string name;
  int32_t pixels = 0;
  uint16_t histflag = 1;
  std::vector<uint16_t> minimum, maximum;
  std::vector<float> mean;
  std::vector<float> triangle;                 // t values, row by row
  std::vector<std::vector<uint16_t>> counts;   // per band, 256 counts
};

// A legacy file laid out as documented: little-endian, unpadded records.
class LegacyFile {
public:
  explicit LegacyFile(int32_t bands) : bands_(bands) {}
  static int32_t Triangle(int32_t n) { return n * (n + 1) / 2; }
  static int32_t CovarianceBytes(int32_t n) { return 128 * (Triangle(n) / 32 + 1); }
  static int32_t SignatureBytes(int32_t n) { return 256 + CovarianceBytes(n) + 512 * n; }

  // Signature k with distinct values throughout.
  LegacySignature Make(int32_t k) const {
    LegacySignature s;
    s.name = "class" + std::to_string(k);
    s.pixels = 100 + k;
    for (int32_t b = 0; b < bands_; ++b) {
      s.minimum.push_back(uint16_t(10 + 3 * b + k));
      s.maximum.push_back(uint16_t(40 + 5 * b + k));
      s.mean.push_back(25.5f + float(b) + float(k));
      std::vector<uint16_t> c(256);
      for (int v = 0; v < 256; ++v) c[size_t(v)] = uint16_t((v * 7 + b + k) % 50);
      s.counts.push_back(c);
    }
    for (int32_t i = 0; i < Triangle(bands_); ++i) s.triangle.push_back(1.0f + 0.5f * float(i) + float(k));
    return s;
  }

  std::string Bytes(const std::vector<LegacySignature> &signatures, uint16_t sigcount, uint16_t bandcount) const {
    std::string out;
    Text(out, "source.img", 100);
    for (uint16_t v : {sigcount, bandcount, uint16_t(0), uint16_t(1), uint16_t(0)}) U16(out, v);
    out.append(18, '\0');
    for (const LegacySignature &s : signatures) {
      Text(out, s.name, 32);
      Put(out, &s.pixels, 4);
      U16(out, 0);
      U16(out, s.histflag);
      out.append(88, '\0');
      for (auto *buffer : {&s.minimum, &s.maximum})
        for (int32_t b = 0; b < 16; ++b) U16(out, b < int32_t(buffer->size()) ? (*buffer)[size_t(b)] : 0);
      for (int32_t b = 0; b < 16; ++b) {
        const float m = b < int32_t(s.mean.size()) ? s.mean[size_t(b)] : 0.0f;
        Put(out, &m, 4);
      }
      const size_t covariance = out.size();
      for (float v : s.triangle) Put(out, &v, 4);
      out.resize(covariance + size_t(CovarianceBytes(bands_)), '\0');
      for (const auto &c : s.counts)
        for (uint16_t v : c) U16(out, v);
    }
    return out;
  }
  std::string Bytes(const std::vector<LegacySignature> &signatures) const {
    return Bytes(signatures, uint16_t(signatures.size()), uint16_t(bands_));
  }

private:
  static void Put(std::string &out, const void *value, size_t size) { out.append(static_cast<const char *>(value), size); }
  static void U16(std::string &out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
  }
  static void Text(std::string &out, const std::string &text, size_t size) {
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    out += field;
  }
  int32_t bands_;
};

class E7xiTest : public ::testing::Test {
protected:
  void TearDown() override { esig_SignatureArrayDelete(set, nullptr); }
  std::string Write(const std::string &bytes, const char *name = "old.sbd") {
    const std::string path = dir / name;
    WriteText(path, bytes);
    return path;
  }
  Esig_SignatureArray *Read(const std::string &path) {
    esig_SignatureArrayDelete(set, nullptr);
    return set = e7xi_SignatureArrayRead(path.c_str(), &err);
  }
  TempDir dir{"e7xi_test"};
  Esig_SignatureArray *set = nullptr;
  ErrorSlot err;
};

TEST(E7xiLayout, RecordSizesFollowTheBandCount) {
  struct Case {
    int32_t bands, triangle, covariance, signature;
  } cases[] = {{4, 10, 128, 2432}, {7, 28, 128, 256 + 128 + 7 * 512}, {8, 36, 256, 256 + 256 + 8 * 512}};
  for (const Case &c : cases) {
    EXPECT_EQ(LegacyFile::Triangle(c.bands), c.triangle);
    EXPECT_EQ(LegacyFile::CovarianceBytes(c.bands), c.covariance);
    EXPECT_EQ(LegacyFile::SignatureBytes(c.bands), c.signature);
  }
  // The second statistics record of a 4-band file starts at 2560.
  LegacyFile file(4);
  EXPECT_EQ(file.Bytes({file.Make(0), file.Make(1)}).size(), 128u + 2 * 2432u);
}

TEST_F(E7xiTest, ReadsEveryFieldOfEverySignature) {
  for (int32_t bands : {4, 7, 8}) {
    SCOPED_TRACE(bands);
    LegacyFile file(bands);
    const std::vector<LegacySignature> written = {file.Make(0), file.Make(1)};
    const std::string path = Write(file.Bytes(written));
    ASSERT_NE(Read(path), nullptr) << Chain(err);
    EXPECT_STREQ(set->sourcename, "source.img");
    ASSERT_EQ(set->sigcount, 2);
    ASSERT_EQ(set->bandcount, bands);
    for (int32_t b = 0; b < bands; ++b) {
      EXPECT_EQ(std::string(set->layerinfo[b]->layername), "Layer_" + std::to_string(b + 1));
      EXPECT_EQ(set->layerinfo[b]->datatype, EGDA_TYPE_U8);
    }
    for (int32_t k = 0; k < 2; ++k) {
      const LegacySignature &w = written[size_t(k)];
      const Esig_Signature *s = SignatureOf(set, k);
      EXPECT_STREQ(s->name, w.name.c_str());
      EXPECT_EQ(s->value, k + 1);
      EXPECT_EQ(s->order, k + 1);
      EXPECT_EQ(s->hist_flag, 1);
      EXPECT_EQ(s->stats_current, 1);
      EXPECT_EQ(s->probability, 1.0);
      ASSERT_NE(s->comment, nullptr);
      EXPECT_NE(std::string(s->comment).find("Imported from 7.X file: " + path), std::string::npos);
      ASSERT_NE(s->stats, nullptr);
      EXPECT_EQ(s->stats->bands[0].pixelCount, w.pixels);
      int32_t next = 0;
      for (int32_t i = 0; i < bands; ++i)
        for (int32_t j = 0; j <= i; ++j, ++next) {
          EXPECT_EQ(lw::At<double>(*s->stats->covariance, i, j), w.triangle[size_t(next)]);
          EXPECT_EQ(lw::At<double>(*s->stats->covariance, j, i), w.triangle[size_t(next)]);
        }
      for (int32_t b = 0; b < bands; ++b) {
        const Esta_AllStats &band = s->stats->bands[b];
        EXPECT_EQ(band.statistics.minimum, w.minimum[size_t(b)]);
        EXPECT_EQ(band.statistics.maximum, w.maximum[size_t(b)]);
        EXPECT_EQ(band.statistics.mean, double(w.mean[size_t(b)]));
        EXPECT_EQ(lw::At<double>(*s->limits, b, 0), 1.0);
        EXPECT_EQ(lw::At<double>(*s->limits, b, 1), w.minimum[size_t(b)]);
        EXPECT_EQ(lw::At<double>(*s->limits, b, 2), w.maximum[size_t(b)]);
        ASSERT_NE(band.histogram, nullptr);
        const int32_t bins = w.maximum[size_t(b)] - w.minimum[size_t(b)] + 1;
        ASSERT_EQ(band.histogram->binFunction->numBins, bins);
        EXPECT_EQ(band.histogram->binFunction->minLimit, w.minimum[size_t(b)]);
        for (int32_t v = 0; v < bins; ++v)
          EXPECT_EQ(lw::At<double>(band.histogram->histdata, v, 0), w.counts[size_t(b)][size_t(w.minimum[size_t(b)] + v)]);
      }
    }
  }
}

TEST_F(E7xiTest, NamesFlagsAndSingleBins) {
  LegacyFile file(2);
  std::vector<LegacySignature> written = {file.Make(0), file.Make(1), file.Make(2)};
  written[0].name = "water~x";
  written[1].name = std::string(32, 'n'); // fills the field, no terminator
  written[1].histflag = 0;
  written[2].minimum[1] = written[2].maximum[1] = 77;
  ASSERT_NE(Read(Write(file.Bytes(written))), nullptr) << Chain(err);
  EXPECT_STREQ(SignatureOf(set, 0)->name, "water");
  EXPECT_EQ(std::string(SignatureOf(set, 1)->name), std::string(32, 'n'));
  EXPECT_EQ(SignatureOf(set, 1)->hist_flag, 0);
  EXPECT_EQ(lw::At<double>(SignatureOf(set, 1)->stats->bands[0].histogram->histdata, 0, 0), 0.0);
  const Esta_Histogram *single = SignatureOf(set, 2)->stats->bands[1].histogram;
  ASSERT_EQ(single->binFunction->numBins, 1);
  EXPECT_EQ(lw::At<double>(single->histdata, 0, 0), written[2].counts[1][77]);
}

TEST_F(E7xiTest, RefusesDamagedFiles) {
  LegacyFile file(4);
  const std::vector<LegacySignature> good = {file.Make(0), file.Make(1)};
  auto inverted = good;
  inverted[1].minimum[2] = 90;
  inverted[1].maximum[2] = 80;
  auto wide = good;
  wide[0].maximum[0] = 300;
  const std::string whole = file.Bytes(good);
  struct Case {
    const char *what;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"17 bands", LegacyFile(17).Bytes({}, 0, 17), 3},
      {"65535 bands", file.Bytes({}, 0, 0xffff), 3},
      {"no bands", file.Bytes({}, 0, 0), 3},
      {"more signatures than the file holds", file.Bytes(good, 3, 4), 3},
      {"cut short", whole.substr(0, whole.size() - 1), 3},
      {"short header", whole.substr(0, 100), 3},
      {"minimum above maximum", file.Bytes(inverted), 7},
      {"histogram range beyond 256 values", file.Bytes(wide), 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(Write(c.bytes)), nullptr);
    EXPECT_TRUE(Reported(err, "e7xi_SignatureArrayRead", c.code, nullptr)) << Chain(err);
  }
  EXPECT_EQ(Read((dir / "missing.sbd")), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_SignatureArrayRead", 2, "Error reported by e7xi_SignatureFileOpen"));
}

TEST_F(E7xiTest, SignatureArrayReadSendsSbdPathsHereReadOnly) {
  LegacyFile file(3);
  const std::string path = Write(file.Bytes({file.Make(0)}));
  int32_t readOnly = -1;
  set = esig_SignatureArrayRead(path.c_str(), "ignored", &readOnly, nullptr, &err);
  ASSERT_NE(set, nullptr) << Chain(err);
  EXPECT_EQ(readOnly, 1);
  EXPECT_STREQ(SignatureOf(set, 0)->name, "class0");
  // Only the exact extension: any other is a hierarchical file.
  const std::string upper = Write(file.Bytes({file.Make(0)}), "old.SBD");
  EXPECT_EQ(esig_SignatureArrayRead(upper.c_str(), "ignored", &readOnly, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayRead", 2, "Error reported by function ehfa_FileOpen"));
}

TEST_F(E7xiTest, AllocationFailuresLeaveAReport) {
  LegacyFile file(3);
  const std::string path = Write(file.Bytes({file.Make(0), file.Make(1)}));
  Esig_SignatureArray *made = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = e7xi_SignatureArrayRead(path.c_str(), e)); },
                                            [&] { esig_SignatureArrayDelete(made, nullptr); });
}

} // namespace
