// Companions of legacy images: the ".sta" statistics trailers of LAN files, the ".trl" trailer
// and class names and the ".dsc" descriptor table of GIS files.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "e7xi.h"
#include "e7xi_internal.h"
#include "efio.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::e7xi;

namespace {

// One character less than the record, so that e7xi_WriteTrailerGIS still has room for the "~" it
// puts after the longest name.
constexpr int32_t kNameLength = E7XI_CLASS_NAME_SIZE - 1;
constexpr int32_t kMaxClasses = UINT16_MAX;

// A report of severity 0 (a companion that is not there).
void Notice(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *message) {
  // A caller that passes no slot gets no report. Otherwise the report already in the slot is
  // handed to the new one, so an earlier report is not lost behind the notice.
  if (!err) return;
  *err = eerr_CreateErrorReport(reporter, code, EERR_MESSAGE, *err, "%s", message);
}

// Entries of the statistics objects (f64 and string tables of one column).
int32_t Entries(const Egda_BaseData *m, int32_t pixelType) {
  // A null object, one without data or one of another pixel type counts as empty. Callers rely on
  // this: their loops run zero times instead of reading cells of the wrong type, so they need no
  // null checks of their own.
  return m && m->origin && m->pixelType == pixelType ? m->rows * m->columns : 0;
}
// The null test has to come first, since histdata is a member whose address is taken.
int32_t Entries(const Esta_Histogram *h) { return h ? Entries(&h->histdata, EGDA_TYPE_F64) : 0; }
// Turns a running index into row and column along the order of the layout. With 2 rows and 3
// columns, index 3 is row 1, column 0 when rows are stored first, and row 1, column 1 when columns
// are. The index must be below Entries(m), which also keeps the divisors from being zero.
double &Entry(Egda_BaseData *m, int32_t i) {
  return lower::IsColumnMajor(*m) ? lower::At<double>(*m, i % m->rows, i / m->rows)
                                  : lower::At<double>(*m, i / m->columns, i % m->columns);
}
// The const_cast only lets a reader share Entry; nothing is written through the reference here.
double EntryOf(const Egda_BaseData *m, int32_t i) { return Entry(const_cast<Egda_BaseData *>(m), i); }
char *&Name(Egda_BaseData *m, int32_t i) {
  return lower::IsColumnMajor(*m) ? lower::At<char *>(*m, i % m->rows, i / m->rows)
                                  : lower::At<char *>(*m, i / m->columns, i % m->columns);
}
// Takes ownership of the name: the old string in the slot is freed and the new one stored without
// a copy. A null name empties the slot.
void SetName(Egda_BaseData *m, int32_t i, char *name) {
  char *&slot = Name(m, i);
  emsc_HeapFree(slot);
  slot = name;
}

// Nearest whole number, halves away from zero; NaN gives 0.
double Rounded(double v) { return std::isnan(v) ? 0 : std::round(v); }
// Clamped to [low, high] and rounded with halves up (the statistics' bounds).
int32_t ClampedUp(double v, double low, double high) {
  // Written as a negated comparison so that NaN, for which each comparison is false, gives the low
  // bound as well.
  if (!(v >= low)) return static_cast<int32_t>(low);
  // Both bounds are tested before the cast, because converting a double outside the range of
  // int32_t is undefined.
  if (v >= high) return static_cast<int32_t>(high);
  // Within the bounds 2.5 becomes 3 and 2.4 becomes 2.
  return static_cast<int32_t>(std::floor(v + 0.5));
}
// A colour intensity 0.0 .. 1.0 as a byte.
uint8_t Intensity(double v) {
  // 0.5 gives 127.5 and so 128. Clamping happens before the cast, so 1.2 (306) is stored as 255, a
  // negative intensity as 0, and NaN, which Rounded turns into 0, as 0.
  const double scaled = Rounded(v * 255.0);
  return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// Whether the stream was opened for writing.
bool Writable(std::FILE *stream) {
  // A null stream and a failing fcntl both end up as -1 and count as not writable.
  const int flags = stream ? ::fcntl(::fileno(stream), F_GETFL) : -1;
  // The access mode is a small field, not a set of bits, so it has to be masked out and compared
  // as a whole.
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The trailer companion opened for writing by one write: a companion the write made is closed and
// removed again unless the write kept it, so that a write that fails (memory that runs out
// included) leaves no companion it made, and a later write makes it anew.
class TrailerForWriting {
public:
  // Opens the companion when it is not open yet; Ready() is false (the name dropped when it
  // cannot be made) when the image was opened for reading, or the trailer cannot be written.
  explicit TrailerForWriting(E7xi_File &file) : file_(file) {
    // Tested before anything else, so that an image opened for reading never gets a companion
    // created beside it.
    if (!Writable(file.file)) return;
    if (file.trailerFile) {
      // A companion that was open before this write is not marked as made, so the destructor
      // leaves it alone even when the write fails.
      ready_ = Writable(file.trailerFile);
      return;
    }
    if (!file.trailerName) return;
    // The reason for a failed open is dropped here; the writers see Ready() as false and make a
    // report of their own.
    lower::CalleeReport ignored;
    if ((file.trailerFile = efio_Open(file.trailerName, "w+", &ignored))) {
      ready_ = made_ = true;
      return;
    }
    // Without a name the next write stops at the test above and does not try to open the companion
    // again.
    emsc_HeapFree(file.trailerName);
    file.trailerName = nullptr;
  }
  TrailerForWriting(const TrailerForWriting &) = delete;
  TrailerForWriting &operator=(const TrailerForWriting &) = delete;
  // Runs on each return that did not pass Keep(), and also while an exception unwinds the writer.
  // The name stays in the file object, which is what lets a later write create the companion
  // again.
  ~TrailerForWriting() {
    if (!made_) return;
    lower::CalleeReport ignored;
    // The pointer in the image is set to null as the stream is handed over, so the image is not
    // left with a closed stream.
    efio_Close(std::exchange(file_.trailerFile, nullptr), &ignored);
    std::remove(file_.trailerName);
  }
  bool Ready() const { return ready_; }
  // To be called only after the last write and flush have succeeded; from then on the companion
  // stays open and belongs to the image.
  void Keep() { made_ = false; }

private:
  // Held by reference, so the image has to outlive this object.
  E7xi_File &file_;
  bool ready_ = false, made_ = false;
};

// A new GIS trailer record preset with "TRAIL74" twice.
E7xi_TrailerGIS *CreateTrailerGIS(const Designs &designs, Eerr_ErrorReport **err) {
  // The caller owns the record. Both words are preset for writing; the reader blanks the first
  // before it loads a record, and the writer clears the second when there is no histogram.
  auto *trailer = static_cast<E7xi_TrailerGIS *>(emif_NewObject(designs.trailerGIS, err));
  if (!trailer) return nullptr;
  std::memcpy(trailer->trword1, kTrailWord, kTrailWordSize);
  std::memcpy(trailer->trword2, kTrailWord, kTrailWordSize);
  return trailer;
}

// Writes bytes at offset of the companion: true, or false with a report (seek code, write code + 1).
bool WriteAt(FILE *file, int64_t offset, const void *bytes, int32_t count, const char *reporter, int32_t code,
             Eerr_ErrorReport **err) {
  // Callers pass the seek code only: with code 5, a failed seek is reported as 5 and a failed
  // write or flush as 6.
  lower::CalleeReport inner;
  if (efio_Seek(file, offset, SEEK_SET, &inner) < 0) {
    lower::ReportChained(err, inner, reporter, code, "Error reported by function efio_Seek");
    return false;
  }
  // The flush belongs to the check: buffered bytes may fail only when they reach the file, and the
  // caller keeps a new companion on the strength of this result.
  if (efio_WriteSeq(file, bytes, count, &inner) != count || efio_Flush(file, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, code + 1, "Error reported by function efio_WriteSeq");
    return false;
  }
  return true;
}

// The class names stored in a ".trl" after its trailer: n records, checked against its size.
bool ReadTrailerNames(FILE *file, int32_t n, std::vector<char> &names, const char *reporter, Eerr_ErrorReport **err) {
  // Computed in 64 bits, so that a large class count cannot overflow the product.
  const int64_t need = E7XI_TRAILER_GIS_SIZE + int64_t{E7XI_CLASS_NAME_SIZE} * n;
  const int64_t size = SizeOf(file);
  // The size is compared before the buffer is allocated, so a class count that the file does not
  // bear out costs no memory.
  if (size < need) {
    lower::Report(err, reporter, 5, "The class names of %d classes pass the end of the trailer file (%lld bytes)", n,
                  static_cast<long long>(size));
    return false;
  }
  // With n of 0 the buffer is empty, nothing is read and the result is still true.
  names.resize(static_cast<std::size_t>(E7XI_CLASS_NAME_SIZE) * static_cast<std::size_t>(n));
  lower::CalleeReport inner;
  if (n > 0 && efio_ReadDirect(file, E7XI_TRAILER_GIS_SIZE, names.data(), static_cast<int32_t>(names.size()),
                               &inner) != static_cast<int32_t>(names.size())) {
    lower::ReportChained(err, inner, reporter, 5, "Error reading the class names of the trailer file");
    return false;
  }
  return true;
}

// Whether a chain tells of memory that ran out.
bool OutOfMemory(const Eerr_ErrorReport *chain) {
  // Goes by the text of the messages, since the codes differ between functions. Any report that is
  // to count as exhausted memory must keep the words "Out of memory"; e7xi_DSCTableOpen depends on
  // this.
  for (; chain; chain = chain->next)
    if (chain->message && std::strstr(chain->message, "Out of memory")) return true;
  return false;
}

// A name cut at its first "~" (and at `size` characters), as a new heap string.
char *CutName(const char *text, std::size_t size) {
  // The text need not end in a zero, as strnlen stops at the size and the search for "~" stays
  // within that length. "Water~~~" gives "Water"; a name without "~" is taken whole. The result
  // belongs to the caller and is null when memory runs out.
  const std::size_t length = strnlen(text, size);
  const char *tilde = static_cast<const char *>(std::memchr(text, '~', length));
  return lower::HeapCopy(text, tilde ? static_cast<std::size_t>(tilde - text) : length);
}

// The descriptor's records, read for the first n classes: names and histogram values. The record
// layout is checked against the file's size first.
struct DescriptorRecords {
  // Both vectors are indexed by class, and each is filled only when the caller asked for it.
  std::vector<std::string> names;
  std::vector<float> counts;
};
bool ReadDescriptorRecords(FILE *file, const E7xi_DSCTableInfo &table, int32_t n, bool wantNames, bool wantCounts,
                           DescriptorRecords &out, const char *reporter, Eerr_ErrorReport **err) {
  const E7xi_DSCTable &h = table.header;
  // Names longer than the trailer format allows are cut to the same length here, so both sources
  // give names of at most kNameLength characters.
  const int32_t nameSize = std::min<int32_t>(h.fldsizes[0], kNameLength);
  // Only the fields asked for are checked, so a bad name field does not spoil a read of the
  // counts. Each field must lie wholly inside a record: with records of 36 bytes, a count at 32
  // fits (32 + 4 = 36) and one at 33 does not.
  const bool layout = h.recsize > 0 && (!wantNames || (h.fldpos[0] >= 0 && h.fldsizes[0] >= 0 &&
                                                       h.fldpos[0] + nameSize <= h.recsize)) &&
                      (!wantCounts || (h.fldpos[1] >= 0 && h.fldpos[1] + 4 <= h.recsize));
  // A record size of zero or less counts as 0, which keeps the sum from going negative; the layout
  // test refuses such a file anyway.
  const int64_t need = E7XI_DSC_HEADER_SIZE + int64_t{h.recsize > 0 ? h.recsize : 0} * n;
  const int64_t size = SizeOf(file);
  if (!layout || size < need) {
    lower::Report(err, reporter, 6,
                  "The descriptor file's records (%d bytes, fields at %d and %d) do not hold %d classes in %lld bytes",
                  int{h.recsize}, int{h.fldpos[0]}, int{h.fldpos[1]}, n, static_cast<long long>(size));
    return false;
  }
  if (n == 0) return true;
  std::vector<char> records(static_cast<std::size_t>(h.recsize) * static_cast<std::size_t>(n));
  lower::CalleeReport inner;
  if (efio_ReadDirect(file, E7XI_DSC_HEADER_SIZE, records.data(), static_cast<int32_t>(records.size()), &inner) !=
      static_cast<int32_t>(records.size())) {
    lower::ReportChained(err, inner, reporter, 6, "Error reading the records of the descriptor file");
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    const char *record = records.data() + static_cast<std::ptrdiff_t>(i) * h.recsize;
    if (wantNames) {
      const char *text = record + h.fldpos[0];
      // Fields are not zero-terminated when full, so the search is held to the field's size and
      // cannot run on into the next field.
      const std::size_t length = strnlen(text, static_cast<std::size_t>(nameSize));
      const char *tilde = static_cast<const char *>(std::memchr(text, '~', length));
      out.names.emplace_back(text, tilde ? static_cast<std::size_t>(tilde - text) : length);
    }
    if (wantCounts) {
      // The float of field 1 as the "miffloat" design stores it (little-endian).
      const auto *p = reinterpret_cast<const uint8_t *>(record + h.fldpos[1]);
      // Put together byte by byte, so the result depends neither on the host's byte order nor on
      // the alignment of the field. The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
      const uint32_t bits = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      out.counts.push_back(std::bit_cast<float>(bits));
    }
  }
  return true;
}

} // namespace

extern "C" {

// Returns a record owned by the caller, with the word that e7xi_ReadTrailerLAN checks already in
// place, so that the writer only fills in the values. Returns null with a report when the designs
// or the record cannot be made.
E7xi_TrailerLAN *e7xi_CreateTrailerLAN(Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_CreateTrailerLAN";
  lower::Clear(err);
  lower::CalleeReport inner;
  const Designs *designs = FormatDesigns(kReporter, 1, &inner);
  auto *trailer = designs ? static_cast<E7xi_TrailerLAN *>(emif_NewObject(designs->trailerLAN, &inner)) : nullptr;
  if (!trailer) {
    lower::ReportChained(err, inner, kReporter, 1, "Error reported by function emif_NewObject");
    return nullptr;
  }
  std::memcpy(trailer->trword, kTrailWord, kTrailWordSize);
  return trailer;
} TAVIRON_GUARD(err, nullptr)

int32_t e7xi_ReadTrailerLAN(E7xi_File *file, int32_t band, Esta_Statistics *statistics, Esta_Histogram *histogram,
                            Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ReadTrailerLAN";
  lower::Clear(err);
  // A missing companion still returns -1, but with a report of severity 0, by which a caller can
  // tell it from a damaged one.
  if (!file || !file->trailerFile) {
    Notice(err, kReporter, 1, "7.x .STA file does not exist");
    return -1;
  }
  if (!file->isLAN) {
    lower::Report(err, kReporter, 2, "Cannot read .STA file for .GIS-type data");
    return -1;
  }
  lower::CalleeReport inner;
  lower::HeapPtr<E7xi_TrailerLAN> trailer(e7xi_CreateTrailerLAN(&inner));
  const Designs *designs = trailer ? FormatDesigns(kReporter, 3, &inner) : nullptr;
  if (!designs) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function e7xi_CreateTrailerLAN");
    return -1;
  }
  // The new record already carries the right word. It is blanked so that the comparison after the
  // read judges what came from the file and not the preset.
  std::memset(trailer->trword, ' ', kTrailWordSize);
  // A band the file lacks has no record of its own (what stands there belongs to no band of it):
  // refused as a record that cannot be read.
  if (band < 0 || band >= file->header.nbands) {
    // Bands count from 0 in calls and from 1 in messages: band 3 of an image with 3 bands is
    // reported as "4 of 3". It is widened first so that adding 1 cannot overflow.
    lower::Report(err, kReporter, 5, "Invalid band %lld of %d", static_cast<long long>(band) + 1, int{file->header.nbands});
    return -1;
  }
  // Records stand one after another in band order without a header, so band 2 starts at twice the
  // record size.
  if (!ReadRecordAt(file->trailerFile, int64_t{band} * E7XI_TRAILER_LAN_SIZE, designs->trailerLAN, trailer.get(),
                    kReporter, 4, 5, err))
    return -1;
  if (std::memcmp(trailer->trword, kTrailWord, kTrailWordSize) != 0) {
    lower::Report(err, kReporter, 6, "Trailer file does not begin with the characters \"TRAIL74\"");
    return -1;
  }
  if (statistics) {
    // The record holds the extremes in two widths, and the packing of the image decides which pair
    // is valid for the caller.
    const bool wide = file->ipack == E7XI_PACK_16BIT;
    statistics->minimum = wide ? trailer->minval2 : trailer->minval1;
    statistics->maximum = wide ? trailer->maxval2 : trailer->maxval1;
    statistics->mean = trailer->rmean;
    statistics->median = trailer->rmed;
    statistics->mode = trailer->rmode;
    statistics->stddev = trailer->rstdev;
  }
  const int32_t entries = Entries(histogram);
  // Entries past the stored table are set to 0, so nothing of the caller's old contents remains.
  for (int32_t i = 0; i < entries; ++i)
    Entry(&histogram->histdata, i) = i < kTableEntries ? Rounded(trailer->histogram[i]) : 0;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t e7xi_WriteTrailerLAN(E7xi_File *file, int32_t band, const Esta_Statistics *statistics,
                             const Esta_Histogram *histogram, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_WriteTrailerLAN";
  lower::Clear(err);
  // Nothing to do for a null image or one of the GIS kind: this counts as success and leaves no
  // report.
  if (!file || !file->isLAN) return 0;
  if (band < 0 || band >= file->header.nbands) {
    lower::Report(err, kReporter, 1, "Invalid band %lld of %d", static_cast<long long>(band) + 1, int{file->header.nbands});
    return -1;
  }
  // From here on, a return without Keep() removes a companion that this call created.
  TrailerForWriting companion(*file);
  if (!companion.Ready()) {
    lower::Report(err, kReporter, 5, "The statistics file of \"%s\" cannot be written", file->path ? file->path : "");
    return -1;
  }
  lower::CalleeReport inner;
  lower::HeapPtr<E7xi_TrailerLAN> trailer(e7xi_CreateTrailerLAN(&inner));
  const Designs *designs = trailer ? FormatDesigns(kReporter, 2, &inner) : nullptr;
  if (!designs) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported by function e7xi_CreateTrailerLAN");
    return -1;
  }
  if (statistics) {
    // Both widths are filled whatever the packing. A maximum of 300 is stored as 300 in the wide
    // field and as 255 in the narrow one.
    const int32_t low = ClampedUp(statistics->minimum, 0, UINT16_MAX);
    const int32_t high = ClampedUp(statistics->maximum, 0, UINT16_MAX);
    trailer->minval2 = static_cast<uint16_t>(low);
    trailer->maxval2 = static_cast<uint16_t>(high);
    trailer->minval1 = static_cast<uint8_t>(std::min(low, 255));
    trailer->maxval1 = static_cast<uint8_t>(std::min(high, 255));
    trailer->rmean = static_cast<float>(statistics->mean);
    trailer->rmed = static_cast<float>(statistics->median);
    trailer->rmode = static_cast<float>(statistics->mode);
    trailer->rstdev = static_cast<float>(statistics->stddev);
  }
  // A histogram larger than the stored table is cut, and a shorter or missing one leaves the
  // remaining entries as the new record had them.
  const int32_t entries = std::min(Entries(histogram), kTableEntries);
  for (int32_t i = 0; i < entries; ++i) trailer->histogram[i] = static_cast<float>(EntryOf(&histogram->histdata, i));
  // The number inside the record counts from 1, while its position counts from 0.
  trailer->band = static_cast<uint8_t>(band + 1);
  if (efio_Seek(file->trailerFile, int64_t{band} * E7XI_TRAILER_LAN_SIZE, SEEK_SET, &inner) < 0) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function efio_Seek");
    return -1;
  }
  // Flushed before Keep(), so that a failure to get the bytes out also takes back a new companion.
  if (emif_ConvertToMIF(file->trailerFile, 0, designs->trailerLAN, trailer.get(), &inner) != 0 ||
      efio_Flush(file->trailerFile, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 4, "Error reported by function emif_ConvertToMIF");
    return -1;
  }
  companion.Keep();
  return 0;
} TAVIRON_GUARD(err, -1)

E7xi_DSCTableInfo *e7xi_DSCTableOpen(E7xi_File *file, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_DSCTableOpen";
  lower::Clear(err);
  if (!file || !file->dscFile) {
    lower::Report(err, kReporter, 1, "No descriptor file is open");
    return nullptr;
  }
  lower::CalleeReport inner;
  const Designs *designs = FormatDesigns(kReporter, 2, &inner);
  lower::HeapPtr<E7xi_DSCTableInfo> table(designs ? lower::HeapNew<E7xi_DSCTableInfo>() : nullptr);
  // Missing designs and a failed allocation share this message. The words matter:
  // e7xi_ReadTrailerGIS looks for them to tell a hard failure from a descriptor it can do without.
  if (!table) {
    lower::ReportChained(err, inner, kReporter, 4, "Out of memory");
    return nullptr;
  }
  // The early returns from here on free the table through its owner, while the descriptor stream
  // stays open in the image.
  if (!ReadRecordAt(file->dscFile, 0, designs->dscTable, &table->header, kReporter, 2, 2, err)) return nullptr;
  if (std::memcmp(table->header.dscid, kDescriptorWord, kDescriptorWordSize) != 0) {
    lower::Report(err, kReporter, 3, "Descriptor file does not begin with the characters \"DESCRIPTOR~\"");
    return nullptr;
  }
  // Borrowed from the shared designs, so closing the table must not free them.
  table->mifshort = designs->mifshort;
  table->miffloat = designs->miffloat;
  return table.release();
} TAVIRON_GUARD(err, nullptr)

void e7xi_DSCTableClose(E7xi_DSCTableInfo *table, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Frees the table alone; neither the designs it points to nor the image's descriptor stream is
  // touched.
  emsc_HeapFree(table);
} TAVIRON_GUARD_VOID(err)

int32_t e7xi_ReadTrailerGIS(E7xi_File *file, Esta_ColorTable *red, Esta_ColorTable *green, Esta_ColorTable *blue,
                            Esta_Histogram *histogram, Esta_ClassNames *names, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ReadTrailerGIS";
  lower::Clear(err);
  if (!file || file->isLAN) {
    lower::Report(err, kReporter, 1, "Cannot read .TRL or .DSC file for .LAN-type data");
    return -1;
  }
  lower::CalleeReport inner;
  const Designs *designs = FormatDesigns(kReporter, 3, &inner);
  if (!designs) {
    lower::PassOn(err, inner);
    return -1;
  }
  lower::HeapPtr<E7xi_TrailerGIS> trailer;
  if (file->trailerFile) {
    trailer.reset(CreateTrailerGIS(*designs, &inner));
    if (!trailer) {
      lower::ReportChained(err, inner, kReporter, 3, "Error reported by function emif_NewObject");
      return -1;
    }
    // Blanked for the same reason as in the LAN reader: a preset word would pass the comparison
    // even if the read had not replaced it.
    std::memset(trailer->trword1, ' ', kTrailWordSize);
    lower::CalleeReport read;
    if (!ReadRecordAt(file->trailerFile, 0, designs->trailerGIS, trailer.get(), kReporter, 2, 2, &read) ||
        std::memcmp(trailer->trword1, kTrailWord, kTrailWordSize) != 0) {
      // Exhausted memory says nothing about the file, so it ends the call, whereas an unreadable
      // trailer or a wrong word only rules the trailer out and lets the descriptor serve.
      if (OutOfMemory(read.Get())) {
        lower::PassOn(err, read);
        return -1;
      }
      read.Drop();
      // Goes into the caller's slot at once, so that it remains there if the descriptor turns out
      // to be unusable too.
      lower::Report(err, kReporter, 2, "Trailer file does not begin with the characters \"TRAIL74\"");
      trailer.reset();
    }
  }
  lower::Owned<E7xi_DSCTableInfo, e7xi_DSCTableClose> descriptor;
  if (file->dscFile) {
    lower::CalleeReport bad; // a bad descriptor counts as none; memory that runs out does not
    descriptor.reset(e7xi_DSCTableOpen(file, &bad));
    if (!descriptor && OutOfMemory(bad.Get())) {
      lower::ReportChained(err, bad, kReporter, 3, "Error reported by function e7xi_DSCTableOpen");
      return -1;
    }
  }
  if (!trailer && !descriptor) {
    Notice(err, kReporter, 4, "7.x .TRL and .DSC files do not exist");
    return -1;
  }
  // Where each object comes from.
  enum class Source { None, Trailer, Descriptor };
  // Colours prefer the trailer, while counts and names prefer the descriptor. With both present,
  // one call can therefore take colours from one file and names from the other.
  const Source colours = trailer                                   ? Source::Trailer
                         : descriptor && descriptor->header.colorflag == 1 ? Source::Descriptor
                                                                   : Source::None;
  // The second word marks a trailer that holds counts; e7xi_WriteTrailerGIS clears it when it is
  // given no histogram. For 16-bit images the trailer's counts are not used at all.
  const bool trailerCounts = trailer && std::memcmp(trailer->trword2, kTrailWord, kTrailWordSize) == 0 &&
                             file->ipack != E7XI_PACK_16BIT;
  const Source counts = descriptor && descriptor->header.histoflag == 1 ? Source::Descriptor
                        : trailerCounts                                 ? Source::Trailer
                                                                        : Source::None;
  const Source labels = descriptor ? Source::Descriptor : trailer ? Source::Trailer : Source::None;

  const int32_t classes = file->header.nclass;
  Esta_ColorTable *tables[3] = {red, green, blue};
  int32_t tableEntries[3];
  for (int32_t c = 0; c < 3; ++c) tableEntries[c] = Entries(tables[c], EGDA_TYPE_F64);
  const int32_t histogramEntries = Entries(histogram);
  const int32_t nameEntries = Entries(names, EGDA_TYPE_STRING);

  // What the descriptor's records and the trailer's names are read for: the classes asked for.
  const int32_t nameReads = std::min(classes, nameEntries);
  const int32_t countReads = std::min(classes, histogramEntries);
  DescriptorRecords records;
  if (descriptor && ((labels == Source::Descriptor && nameReads > 0) || (counts == Source::Descriptor && countReads > 0))) {
    const bool wantNames = labels == Source::Descriptor && nameReads > 0;
    const bool wantCounts = counts == Source::Descriptor && countReads > 0;
    // One pass serves both fields and runs to the larger number: for 10 names and 200 counts it
    // reads 200 records, and the extra names are simply not used.
    if (!ReadDescriptorRecords(file->dscFile, *descriptor, std::max(wantNames ? nameReads : 0, wantCounts ? countReads : 0),
                               wantNames, wantCounts, records, kReporter, err))
      return -1;
  }
  std::vector<char> trailerNames;
  // The last read from a file. All of them come before the first store into the caller's objects,
  // so a companion that cannot be read leaves those objects as they were.
  if (labels == Source::Trailer && nameReads > 0 &&
      !ReadTrailerNames(file->trailerFile, nameReads, trailerNames, kReporter, err))
    return -1;

  for (int32_t c = 0; c < 3; ++c) {
    if (!tables[c]) continue;
    // Each pointer is null when its file is absent, but is used only if that file was chosen as
    // the source of the colours.
    const uint8_t *stored8 = !trailer ? nullptr : c == 0 ? trailer->rtable : c == 1 ? trailer->gtable : trailer->btable;
    const int16_t *stored16 = !descriptor ? nullptr
                              : c == 0    ? descriptor->header.redclr
                              : c == 1    ? descriptor->header.greenclr
                                          : descriptor->header.blueclr;
    for (int32_t i = 0; i < tableEntries[c]; ++i) {
      double v = 0;
      // Classes beyond the colour table start over at its beginning, so class kTableEntries has
      // the colour of class 0. A stored 51 becomes 0.2. Entries past the class count become 0.
      if (i < classes && colours == Source::Trailer) v = stored8[i % kTableEntries] / 255.0;
      if (i < classes && colours == Source::Descriptor) v = stored16[i % kTableEntries] / 255.0;
      Entry(tables[c], i) = v;
    }
  }
  for (int32_t i = 0; i < histogramEntries; ++i) {
    double v = 0;
    // Unlike the colours, trailer counts do not repeat: classes past the stored table get 0.
    if (i < classes && counts == Source::Trailer && i < kTableEntries) v = Rounded(trailer->histogram[i]);
    // The index is in range because the records were read for the smaller of class count and
    // histogram size, and this loop with its test stays below both.
    if (i < classes && counts == Source::Descriptor) v = records.counts[static_cast<std::size_t>(i)];
    Entry(&histogram->histdata, i) = v;
  }
  // The names are made first, and stored only when all of them could be.
  std::vector<lower::Owned<char, emsc_HeapFree>> made(static_cast<std::size_t>(nameEntries));
  for (int32_t i = 0; i < nameEntries && i < classes && labels != Source::None; ++i) {
    if (labels == Source::Descriptor) {
      const std::string &text = records.names[static_cast<std::size_t>(i)];
      made[static_cast<std::size_t>(i)].reset(lower::HeapCopy(text.data(), text.size()));
    } else {
      // The limit keeps a name without "~" from running into the record of the next class.
      made[static_cast<std::size_t>(i)].reset(
          CutName(trailerNames.data() + static_cast<std::ptrdiff_t>(i) * E7XI_CLASS_NAME_SIZE, kNameLength));
    }
    if (!made[static_cast<std::size_t>(i)]) {
      lower::Report(err, kReporter, 3, "Out of memory");
      return -1;
    }
  }
  // Covers the whole table: slots past the class count lose their old string and become null.
  for (int32_t i = 0; i < nameEntries; ++i) SetName(names, i, made[static_cast<std::size_t>(i)].release());
  // A trailer that was no trailer beside a descriptor that served: the read succeeded, and a
  // success leaves no report (the one of the trailer went into the slot for a failure after it).
  if (err) eerr_DeleteErrorReportEx(err);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t e7xi_WriteTrailerGIS(E7xi_File *file, int32_t count, const Esta_ColorTable *red, const Esta_ColorTable *green,
                             const Esta_ColorTable *blue, const Esta_Histogram *histogram, const Esta_ClassNames *names,
                             Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_WriteTrailerGIS";
  lower::Clear(err);
  if (!file || file->isLAN) return 0;
  // Refused before the companion is opened, so a bad count leaves the files untouched.
  if (count < 0 || count > kMaxClasses) {
    lower::Report(err, kReporter, 1, "Invalid class count %d", count);
    return -1;
  }
  TrailerForWriting companion(*file);
  if (!companion.Ready()) {
    lower::Report(err, kReporter, 7, "The trailer file of \"%s\" cannot be written", file->path ? file->path : "");
    return -1;
  }
  lower::CalleeReport inner;
  const Designs *designs = FormatDesigns(kReporter, 2, &inner);
  lower::HeapPtr<E7xi_TrailerGIS> trailer(designs ? CreateTrailerGIS(*designs, &inner) : nullptr);
  if (!trailer) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported by function emif_NewObject");
    return -1;
  }
  const Esta_ColorTable *tables[3] = {red, green, blue};
  uint8_t *stored[3] = {trailer->rtable, trailer->gtable, trailer->btable};
  // The fixed tables have room for the first kTableEntries classes only; names are written for the
  // full count further down.
  const int32_t classes = std::min(count, kTableEntries);
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t entries = std::min(Entries(tables[c], EGDA_TYPE_F64), classes);
    // Stored as a byte from 0 to 255, which the reader divides by 255 again; 0.5 is stored as 128
    // and read back as about 0.502.
    for (int32_t i = 0; i < entries; ++i) stored[c][i] = Intensity(EntryOf(tables[c], i));
  }
  const int32_t counts = std::min(Entries(histogram), classes);
  for (int32_t i = 0; i < counts; ++i) trailer->histogram[i] = static_cast<float>(EntryOf(&histogram->histdata, i));
  // Tells e7xi_ReadTrailerGIS that the counts in this record are not to be used.
  if (!histogram) std::memset(trailer->trword2, 0, kTrailWordSize);
  if (efio_Seek(file->trailerFile, 0, SEEK_SET, &inner) < 0) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function efio_Seek");
    return -1;
  }
  if (emif_ConvertToMIF(file->trailerFile, 0, designs->trailerGIS, trailer.get(), &inner) != 0 ||
      efio_Flush(file->trailerFile, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 4, "Error reported by function emif_ConvertToMIF");
    return -1;
  }
  // Names already in an existing trailer stay as they are, since only the record in front of them
  // was written.
  if (!names) {
    companion.Keep();
    return 0;
  }
  // One record per class, then zeros to a multiple of 128 bytes.
  const std::size_t bytes = static_cast<std::size_t>(count) * E7XI_CLASS_NAME_SIZE;
  // Rounds up by whole-number division: 160 bytes give (160 + 127) / 128 = 2 blocks, so 256 bytes.
  // A count of 0 gives an empty buffer, and nothing is written after the trailer.
  std::vector<char> records((bytes + kClassNamePadding - 1) / kClassNamePadding * kClassNamePadding, '\0');
  const int32_t nameEntries = Entries(names, EGDA_TYPE_STRING);
  for (int32_t i = 0; i < count && i < nameEntries; ++i) {
    const char *name = Name(const_cast<Esta_ClassNames *>(names), i);
    // A class without a name keeps a record of zeros, which reads back as an empty name.
    if (!name) continue;
    char *record = records.data() + static_cast<std::ptrdiff_t>(i) * E7XI_CLASS_NAME_SIZE;
    const std::size_t length = strnlen(name, kNameLength);
    std::memcpy(record, name, length);
    // Always inside the record, because the length is at most one less than its size. A "~" within
    // the name itself would end it there when it is read back.
    record[length] = '~';
  }
  if (!records.empty() && !WriteAt(file->trailerFile, E7XI_TRAILER_GIS_SIZE, records.data(),
                                   static_cast<int32_t>(records.size()), kReporter, 5, err))
    return -1;
  // Reached only when both the trailer and the names have been written and flushed; a failure in
  // between takes back a new companion as a whole.
  companion.Keep();
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
