// Projections and projection pairs on PROJ: the PROJ definition of a record, transforms of
// points, and points projected with units.
#include "eprj.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "c_numbers.h"
#include "ecvt.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "eprj_internal.h"
#include "estr.h"
#include "inside_folder.h"
#include "internal.h"
#include "projection_pair.h"

namespace lower = taviron::lower;
using namespace taviron::eprj;

namespace {

// PROJ's names of the spheroids of the table, in its order; null: given by its axes.
constexpr const char *kProjEllipsoids[] = {
    "clrk66", "clrk80", "bessel", "new_intl", "intl",    "WGS72",   "evrst30",
    "WGS66",  "GRS80",  "airy",   "evrst48",  "mod_airy", "WGS84",  "SEasia",
    "aust_SA", "krass", "hough",  "fschr60",  "fschr68", nullptr,
};
// A position found in kSpheroids is used directly as an index here, so a spheroid added to one
// table must be added to the other at the same place. The assertion sees a difference in length,
// not one in order.
static_assert(std::size(kProjEllipsoids) == std::size(kSpheroids));

// These positions index kSpheroids and are compared with SpheroidChoice::index, so they must
// change along with the order of that table.
constexpr int32_t kWgs84 = 12;      // table index of WGS 84
constexpr int32_t kClarke1866 = 0;  // table index of Clarke 1866
constexpr int32_t kGrs1980 = 8;     // table index of GRS 1980

// A PROJ context of our own; PROJ's own logging is off (its errors reach our reports).
PJ_CONTEXT *NewContext() {
  PJ_CONTEXT *context = proj_context_create();
  if (context) proj_log_level(context, PJ_LOG_NONE); // the one place contexts are made
  return context;
}

// The text that names a projection in reports. The record's own name comes first, then the table's
// name for its number, then the bare number: without a name, proNumber -5 gives "number -5" in
// quotes. Numbers 1 and 2 add the zone, since the number alone does not tell which projection is
// meant.
std::string Label(const Eprj_ProParameters &p) {
  const char *name = Text(p.proName);
  // The length is capped at count - 1, so a stored name is not read past its own count.
  std::string label =
      name ? std::string(name, strnlen(name, static_cast<std::size_t>(p.proName.count - 1)))
      : p.proNumber >= 0 && p.proNumber < kProjectionCount ? kProjectionNames[p.proNumber]
                                                           : lower::Format("number %d", p.proNumber);
  label = "\"" + label + "\"";
  if (p.proNumber == 1 || p.proNumber == 2) label += lower::Format(" zone %d", p.proZone);
  return label;
}

// The earth model of one record. The axes serve the ellipsoidal projections and the radius those
// computed on a sphere; EarthTerms picks between them.
struct SpheroidChoice {
  std::string name;
  double a = 0, b = 0, radius = 0;
  int32_t index = -1; // table entry it matches, -1 for none
};

// The spheroid of the record: its own when it has axes, else the one parameters 1 and 2 name,
// else WGS 84 for geographic coordinates and Clarke 1866 for the others.
bool ChooseSpheroid(const Eprj_ProParameters &p, SpheroidChoice &out, std::string &error) {
  const Eprj_Spheroid &s = p.proSpheroid;
  // A positive first axis decides that the record brings its own spheroid. From then on a bad
  // second axis is an error, not a reason to try the parameters or the defaults. The second may
  // equal the first, which is a sphere, but not exceed it.
  if (s.a > 0 && std::isfinite(s.a)) {
    if (!(s.b > 0 && s.b <= s.a && std::isfinite(s.b))) {
      error = lower::Format("invalid spheroid axes %.17g, %.17g", s.a, s.b);
      return false;
    }
    out.a = s.a;
    out.b = s.b;
    // A missing or unusable radius is worked out from the axes, so the sphere projections have one
    // in either case.
    out.radius = s.radius > 0 && std::isfinite(s.radius) ? s.radius : SphereRadius(s.a, s.b);
    const char *name = Text(s.sphereName);
    out.name = name ? name : "";
  } else {
    // One value other than zero is enough: parameters 1 and 2 of 0 and 0 leave the choice to the
    // projection number.
    const bool parametersNameOne = p.proParams.data && p.proParams.count >= 2 &&
                                   (p.proParams.data[0] != 0 || p.proParams.data[1] != 0);
    if (parametersNameOne) {
      Eprj_Spheroid found{};
      lower::CalleeReport inner;
      if (!eprj_SpheroidByParms(nullptr, &p.proParams, &found, &inner)) {
        // The message is copied into error before Drop, because it belongs to the inner report.
        error = inner && inner->message ? inner->message : "parameters 1 and 2 name no spheroid";
        inner.Drop();
        FreeSpheroid(found);
        return false;
      }
      out.a = found.a;
      out.b = found.b;
      out.radius = found.radius;
      // Copied before FreeSpheroid, since the name is part of the found record.
      out.name = Text(found.sphereName) ? Text(found.sphereName) : "";
      FreeSpheroid(found);
    } else {
      const SpheroidEntry &e = kSpheroids[p.proNumber == 0 ? kWgs84 : kClarke1866];
      out.a = e.a;
      out.b = e.b;
      out.radius = SphereRadius(e.a, e.b);
      out.name = e.name;
    }
  }
  // The table entry of that name when the axes agree to a millimetre, else one with the same axes.
  for (int32_t i = 0; i < kSpheroidCount && out.index < 0; ++i)
    if (estr_Eqic(kSpheroids[i].name, out.name.c_str()) &&
        std::fabs(kSpheroids[i].a - out.a) <= 1e-3 && std::fabs(kSpheroids[i].b - out.b) <= 1e-3)
      out.index = i;
  // Without a name to support the match the axes must agree a thousand times more closely, to
  // 1e-6. If nothing matches, the index stays -1 and EarthTerms writes the axes out.
  for (int32_t i = 0; i < kSpheroidCount && out.index < 0; ++i)
    if (std::fabs(kSpheroids[i].a - out.a) <= 1e-6 && std::fabs(kSpheroids[i].b - out.b) <= 1e-6)
      out.index = i;
  return true;
}

// A number of a PROJ definition, as "%.17g" writes it in the C locale: PROJ reads a decimal point
// whatever the process's numeric locale, where printf would write a decimal comma.
std::string Num17(double v) { return lower::CNumber(v, std::chars_format::general, 17); }
// The records hold angles in radians and PROJ definitions take degrees: pi / 2 becomes 90.
std::string Degrees(double radians) { return Num17(radians * 180 / kPi); }

// The order of the tests matters. A sphere projection takes the radius even when the spheroid has
// a PROJ name. A named ellipsoid is written by name, and entry 19, which has none, falls through
// to its axes. Equal axes are written as one radius. The leading blank lets the result be appended
// to the projection's terms.
std::string EarthTerms(const SpheroidChoice &s, bool sphere) {
  if (sphere) return " +R=" + Num17(s.radius);
  if (s.index >= 0 && kProjEllipsoids[s.index]) return std::string(" +ellps=") + kProjEllipsoids[s.index];
  if (s.a == s.b) return " +R=" + Num17(s.a);
  return " +a=" + Num17(s.a) + " +b=" + Num17(s.b);
}

// Appends the datum terms to out. True with nothing appended means that the record has no datum;
// MakeCrs tells that case apart by comparing the length of the text before and after.
bool DatumTerms(const Eprj_Datum &d, std::string &out, std::string &error) {
  if (!Text(d.datumname) || d.type == EPRJ_DATUM_NONE) return true;
  if (d.type == EPRJ_DATUM_GRID) {
    const char *grid = Text(d.gridname);
    if (!grid) {
      error = "grid datum without a shift grid";
      return false;
    }
    // The name is the value of one term: a blank in it would end the term and start others of
    // the name's making (other units, another projection).
    for (const char *c = grid; *c; ++c)
      if (std::isspace(static_cast<unsigned char>(*c))) {
        error = lower::Format("the name of the shift grid \"%s\" holds a blank", grid);
        return false;
      }
    // Each grid of the list ("a.gsb,@b.gsb", "@" marking one that may be missing) is looked up in
    // PROJ's grid folders: a name from a file stays inside them (no absolute name, no ".." part,
    // no address of another place).
    for (std::string_view rest = grid; !rest.empty();) {
      // For "a.gsb,@b.gsb" the first round checks "a.gsb" and leaves "@b.gsb"; the second finds no
      // comma, checks "b.gsb" and empties the rest, which ends the loop.
      const std::size_t comma = rest.find(',');
      std::string_view one = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // The mark has to go before the tests below, or the first character they look at would be
      // "@" and not the start of the name.
      if (!one.empty() && one.front() == '@') one.remove_prefix(1);
      if (!one.empty() && (one.front() == '/' || lower::HasParentPart(one) || one.find(':') != std::string_view::npos)) {
        error = lower::Format("the shift grid \"%s\" lies outside the grid folders", grid);
        return false;
      }
    }
    out += std::string(" +nadgrids=") + grid;
    return true;
  }
  if (d.type != EPRJ_DATUM_PARAMETRIC || !d.params.data || d.params.count < 3) {
    error = "datum without its shift values";
    return false;
  }
  // PROJ's towgs84 takes three values (shifts) or seven (shifts, rotations and scale). Records
  // with four to six values use the first three, longer ones the first seven. Shifts of 1, 2 and 3
  // give " +towgs84=1,2,3".
  const int32_t n = d.params.count >= 7 ? 7 : 3;
  out += " +towgs84=";
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(d.params.data[i])) {
      error = "datum shift values are not finite";
      return false;
    }
    out += (i ? "," : "") + Num17(d.params.data[i]);
  }
  return true;
}

// Whether a NAD27 State Plane zone's conversion (EPSG code) is one: a projected coordinate system
// of PROJ's database on the Clarke 1866 ellipsoid (NAD27 and the local datums of its time) is
// built on it. Zones are known by the systems that use them, not by what their conversions are
// called (the Arizona and old Michigan ones are not called "CS27"). -1 when the database cannot
// answer.
int32_t UsedByNad27System(PJ_CONTEXT *context, int32_t code) {
  static const char *const kSql =
      "SELECT 1 FROM projected_crs p "
      "JOIN geodetic_crs g ON g.auth_name = p.geodetic_crs_auth_name AND g.code = p.geodetic_crs_code "
      "JOIN geodetic_datum d ON d.auth_name = g.datum_auth_name AND d.code = g.datum_code "
      "WHERE p.conversion_auth_name = 'EPSG' AND p.conversion_code = ?1 "
      "AND d.ellipsoid_auth_name = 'EPSG' AND d.ellipsoid_code IN ('7008', '7009') LIMIT 1";
  // The path comes from the same context that supplied the conversion, so both answers are drawn
  // from one database.
  const char *path = proj_context_get_database_path(context);
  sqlite3 *db = nullptr;
  sqlite3_stmt *query = nullptr;
  int32_t answer = -1;
  if (path && sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, kSql, -1, &query, nullptr) == SQLITE_OK) {
    // The code is bound as text, the form in which the database keeps its codes.
    const std::string text = std::to_string(code);
    sqlite3_bind_text(query, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(query);
    // A row means that such a system exists, and the end of the results that none does. Other
    // outcomes of the step are failures and keep the -1 that sends the caller to the names.
    answer = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
  }
  // Run on every path: SQLite accepts null for both calls, and a connection whose opening failed
  // still has to be closed.
  sqlite3_finalize(query);
  sqlite3_close(db);
  return answer;
}

// The PROJ terms of a State Plane zone (without earth and datum), from PROJ's database.
bool StatePlaneTerms(const Eprj_ProParameters &p, const SpheroidChoice &s, std::string &out,
                     std::string &error) {
  const char *datum = Text(p.proSpheroid.datum.datumname);
  // A named datum decides by itself, and a name other than these two is refused whatever the
  // ellipsoid. Without a name the ellipsoid decides: GRS 1980 stands for NAD83 and Clarke 1866 for
  // NAD27.
  bool nad83;
  if (datum && estr_Eqic(datum, "NAD83"))
    nad83 = true;
  else if (datum && estr_Eqic(datum, "NAD27"))
    nad83 = false;
  else if (!datum && s.index == kGrs1980)
    nad83 = true;
  else if (!datum && s.index == kClarke1866)
    nad83 = false;
  else {
    error = "State Plane needs the NAD27 or NAD83 datum";
    return false;
  }
  const int32_t zone = p.proZone;
  // Holds the zone to four-digit numbers before it is added to a code; a zone inside the range may
  // still not exist, which the lookup settles.
  if (zone < 101 || zone > 5999) {
    error = "unknown State Plane zone";
    return false;
  }
  // EPSG numbers its conversions after the zone codes: 10000 + zone for NAD27, 10030 + zone for
  // NAD83 in meters (Kentucky North came later).
  const int32_t code = nad83 ? (zone == 1601 ? 15303 : 10030 + zone) : 10000 + zone;
  PJ_CONTEXT *context = NewContext();
  if (!context) {
    error = "no PROJ context";
    return false;
  }
  const std::string codeText = std::to_string(code);
  // A zone is stored as a conversion, not as a coordinate system, hence the category. Zone 401
  // asks for code 10431 under NAD83 and for 10401 under NAD27.
  PJ *conversion = proj_create_from_database(context, "EPSG", codeText.c_str(),
                                             PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr);
  bool ok = false;
  if (conversion) {
    const char *name = proj_get_name(conversion);
    const std::string n = name ? name : "";
    // A code worked out from a zone can belong to some other EPSG operation, so finding one is not
    // enough; it also has to be a State Plane conversion of the right datum.
    bool matches;
    if (nad83) {
      // The search at position 0 makes this a test of how the name begins. The unit is tested as
      // well, because the definition is completed with meters in MakeCrs.
      matches = n.rfind("SPCS83 ", 0) == 0 && n.find("(meters)") != std::string::npos;
    } else {
      const int32_t used = UsedByNad27System(context, code);
      // (A database PROJ no longer lays out that way: the zones' usual names.)
      matches = used < 0 ? n.find("CS27") != std::string::npos : used == 1;
    }
    // A conversion that does not match leaves text null, and the zone is reported as unknown
    // below.
    const char *text = matches ? proj_as_proj_string(context, conversion, PJ_PROJ_5, nullptr) : nullptr;
    if (text) {
      // Copied before proj_destroy, since PROJ owns the string and ties it to the conversion. Line
      // breaks and tabs become blanks so that more terms can follow on one line. MakeCrs removes
      // the blank put in front.
      out = " ";
      for (const char *c = text; *c; ++c) out += (*c == '\n' || *c == '\t') ? ' ' : *c;
      ok = true;
    }
    proj_destroy(conversion);
  }
  proj_context_destroy(context);
  if (!ok) error = lower::Format("State Plane zone %d (%s) is unknown", zone, nad83 ? "NAD83" : "NAD27");
  return ok;
}

// Pairs made by eprj_ProjectionPairCreate and not yet initialised, by the thread that made them.
// Kept in one guarded table (not per thread) so that freeing a pair on any thread forgets it.
struct PendingPairs {
  // Guards entries; each method takes it for itself, so none of them may call another while
  // holding it.
  std::mutex lock;
  std::vector<std::pair<std::thread::id, _eprj_ProjectionPair *>> entries;

  // A thread has at most one pending pair. A later one takes the place of the earlier in the
  // table, but the earlier pair is not freed: it still belongs to whoever created it.
  void Set(_eprj_ProjectionPair *pair) {
    std::lock_guard guard(lock);
    std::erase_if(entries, [](const auto &e) { return e.first == std::this_thread::get_id(); });
    entries.emplace_back(std::this_thread::get_id(), pair);
  }
  // Null when this thread has no pending pair. The entry stays in the table, so that an
  // initialisation that fails can be tried again on the same pair; InitPair calls Forget once it
  // has succeeded.
  _eprj_ProjectionPair *Mine() {
    std::lock_guard guard(lock);
    for (const auto &e : entries)
      if (e.first == std::this_thread::get_id()) return e.second;
    return nullptr;
  }
  // Looks for the pair, not the thread, because a pair may be freed on another thread than the one
  // that made it.
  void Forget(const _eprj_ProjectionPair *pair) {
    std::lock_guard guard(lock);
    std::erase_if(entries, [pair](const auto &e) { return e.second == pair; });
  }
};

PendingPairs &Pending() {
  static PendingPairs *pending = new PendingPairs; // never destroyed: used until the process ends
  return *pending;
}

} // namespace

namespace taviron::eprj {

// These are unit names for UnitScale as well as results of eprj_ProjectionPairUnits, which can
// hand them out because string literals live as long as the program.
const char *NativeUnits(bool geographic) { return geographic ? "dd" : "meters"; }

// The PROJ definition of a record; false with the reason in error.
bool MakeCrs(const Eprj_ProParameters &p, Crs &crs, std::string &error) {
  // Set before the first check, so that a caller can name the projection in its report even when
  // this fails.
  crs.label = Label(p);
  if (p.proType != EPRJ_INTERNAL) {
    error = "only the numbered projections are supported";
    return false;
  }
  const int32_t n = p.proNumber;
  if (n < 0 || n >= kProjectionCount) {
    error = "not a numbered projection";
    return false;
  }
  // Numbers 0 to 2 are built without the parameter list, so it may be missing for them. The others
  // read values by fixed position and need the full fifteen.
  if (n >= 3 && (!p.proParams.data || p.proParams.count < 15)) {
    error = "fifteen parameters are needed";
    return false;
  }
  // May be null for numbers 0 to 2, whose cases below do not read it.
  const double *v = p.proParams.data;
  if (n >= 3)
    for (int32_t i = 2; i < 15; ++i)
      if (!std::isfinite(v[i])) {
        // Parameters are counted from 1 in messages and from 0 in the code: v[4] is reported as
        // parameter 5. The check begins with the third, as the first two concern the spheroid.
        error = lower::Format("parameter %d is not finite", i + 1);
        return false;
      }
  SpheroidChoice s;
  if (!ChooseSpheroid(p, s, error)) return false;
  // The argument is the index from 0, so D(4) is the fifth parameter in degrees. The offsets are
  // passed on as numbers without conversion, since they are lengths.
  auto D = [&](int32_t i) { return Degrees(v[i]); };
  auto offsets = [&] { return " +x_0=" + Num17(v[6]) + " +y_0=" + Num17(v[7]); };
  auto centre = [&] { return " +lon_0=" + D(4) + " +lat_0=" + D(5); };
  std::string t;
  // Set by the cases whose projection is computed on a sphere; it makes EarthTerms write the
  // radius and rules out onWgs84.
  bool sphere = false;
  switch (n) {
  case 0: t = "+proj=longlat"; break;
  case 1: {
    // The magnitude in 64 bits: the most negative zone has no 32-bit opposite.
    const int64_t zone = p.proZone < 0 ? -int64_t{p.proZone} : p.proZone;
    if (zone < 1 || zone > 60) {
      error = "UTM zone must be 1 to 60 (negative for the southern hemisphere)";
      return false;
    }
    // PROJ takes the zone without a sign and the hemisphere as a term of its own: zone -33 becomes
    // "+proj=utm +zone=33 +south".
    t = lower::Format("+proj=utm +zone=%d", static_cast<int>(zone)) + (p.proZone < 0 ? " +south" : "");
    break;
  }
  case 2:
    if (!StatePlaneTerms(p, s, t, error)) return false;
    // Takes off the blank that StatePlaneTerms puts first, so that the definition begins with its
    // first term as in the other cases.
    t.erase(0, 1);
    break;
  case 3: t = "+proj=aea +lat_1=" + D(2) + " +lat_2=" + D(3) + centre() + offsets(); break;
  case 4: t = "+proj=lcc +lat_1=" + D(2) + " +lat_2=" + D(3) + centre() + offsets(); break;
  case 5: t = "+proj=merc +lon_0=" + D(4) + " +lat_ts=" + D(5) + offsets(); break;
  // The sign of the sixth parameter picks the pole, with 0 counting as north, and its value is the
  // latitude of true scale.
  case 6:
    t = std::string("+proj=stere +lat_0=") + (v[5] < 0 ? "-90" : "90") + " +lat_ts=" + D(5) +
        " +lon_0=" + D(4) + offsets();
    break;
  case 7: t = "+proj=poly" + centre() + offsets(); break;
  // A ninth parameter of 0 means one standard parallel, written by giving PROJ the same latitude
  // twice.
  case 8:
    t = "+proj=eqdc +lat_1=" + D(2) + " +lat_2=" + (v[8] == 0 ? D(2) : D(3)) + centre() + offsets();
    break;
  case 9: t = "+proj=tmerc +k_0=" + Num17(v[2]) + centre() + offsets(); break;
  case 10: t = "+proj=stere" + centre() + offsets(); sphere = true; break;
  case 11: t = "+proj=laea" + centre() + offsets(); sphere = true; break;
  case 12: t = "+proj=aeqd" + centre() + offsets(); sphere = true; break;
  case 13: t = "+proj=gnom" + centre() + offsets(); sphere = true; break;
  case 14: t = "+proj=ortho" + centre() + offsets(); sphere = true; break;
  case 15: t = "+proj=nsper +h=" + Num17(v[2]) + centre() + offsets(); sphere = true; break;
  case 16: t = "+proj=sinu +lon_0=" + D(4) + offsets(); sphere = true; break;
  case 17: t = "+proj=eqc +lat_ts=" + D(5) + " +lon_0=" + D(4) + offsets(); sphere = true; break;
  case 18: t = "+proj=mill +lon_0=" + D(4) + offsets(); sphere = true; break;
  case 19: t = "+proj=vandg +lon_0=" + D(4) + offsets(); sphere = true; break;
  case 20:
    // The central line is given in one of two ways. With v[12] at 0 it runs through two points,
    // v[8] to v[11]; otherwise it is set by an azimuth, v[3], and the longitude of the center,
    // v[4].
    t = "+proj=omerc +k_0=" + Num17(v[2]) + " +lat_0=" + D(5);
    t += v[12] == 0 ? " +lon_1=" + D(8) + " +lat_1=" + D(9) + " +lon_2=" + D(10) + " +lat_2=" + D(11)
                    : " +alpha=" + D(3) + " +lonc=" + D(4);
    t += offsets();
    break;
  }
  t += EarthTerms(s, sphere);
  // The length before the datum is kept so that shifted can be read off from whether DatumTerms
  // added something, without repeating its rules.
  const std::size_t earthEnd = t.size();
  if (!DatumTerms(p.proSpheroid.datum, t, error)) return false;
  crs.shifted = t.size() > earthEnd;
  const Eprj_Datum &datum = p.proSpheroid.datum;
  // Marks an ellipsoidal WGS 84 side that names no datum. PairTransform adds a zero shift to such
  // a side when the other one carries a datum shift.
  crs.onWgs84 = !sphere && s.index == kWgs84 && (!Text(datum.datumname) || datum.type == EPRJ_DATUM_NONE);
  crs.geographic = n == 0;
  // Geographic coordinates are left in degrees.
  if (!crs.geographic) t += " +units=m";
  // PairTransform looks for " +no_defs" to place a further datum term before it, so the two must
  // change together. With "+type=crs" PROJ builds a coordinate system from the text, not a bare
  // operation.
  t += " +no_defs +type=crs";
  crs.definition = t;
  // Let PROJ judge the values.
  PJ_CONTEXT *context = NewContext();
  if (!context) {
    error = "no PROJ context";
    return false;
  }
  PJ *made = proj_create(context, t.c_str());
  // The message is fetched while the context still exists. After the two destroy calls the pointer
  // serves just for the comparison with null.
  if (!made) error = std::string("PROJ refuses it: ") + proj_context_errno_string(context, proj_context_errno(context));
  proj_destroy(made);
  proj_context_destroy(context);
  return made != nullptr;
}

Eprj_ProjectionPair *InitPair(const Eprj_ProParameters *source, const Eprj_ProParameters *destination,
                              bool takePending, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProjectionPairInit";
  lower::Clear(err);
  if (!source || !destination) {
    lower::Report(err, kReporter, 1, "Invalid input: source and destination parameters are needed");
    return nullptr;
  }
  // Both definitions are built before a pair is touched, so records that are refused leave a
  // pending pair unchanged and still pending.
  Crs a, b;
  std::string why;
  if (!MakeCrs(*source, a, why)) {
    lower::Report(err, kReporter, 2, "Source projection %s cannot be used: %s", a.label.c_str(), why.c_str());
    return nullptr;
  }
  if (!MakeCrs(*destination, b, why)) {
    lower::Report(err, kReporter, 3, "Destination projection %s cannot be used: %s", b.label.c_str(),
                  why.c_str());
    return nullptr;
  }
  // With takePending the pair this thread created earlier is completed, and the caller gets the
  // same pointer back. Without it, or with none waiting, a new pair is made.
  _eprj_ProjectionPair *pair = takePending ? Pending().Mine() : nullptr;
  // A pair made here is freed should the filling fail or throw.
  lower::HeapPtr<_eprj_ProjectionPair> made(pair ? nullptr : lower::HeapNew<_eprj_ProjectionPair>());
  if (made) pair = made.get();
  if (!pair || !FillPair(*pair, *source, a, *destination, b)) {
    lower::Report(err, kReporter, 4, "Out of memory");
    return nullptr;
  }
  // Ownership of a new pair passes to the caller here. A pending pair never entered made, so when
  // filling it fails it stays with the one who created it.
  if (made) return made.release();
  // Once initialised the pair must leave the table, or the next initialisation on this thread
  // would fill it again with other projections.
  Pending().Forget(pair);
  return pair;
} catch (...) {
  // Its callers in the layer hold records of their own to free: nothing is thrown at them.
  lower::ReportException(err, "eprj_ProjectionPairInit");
  return nullptr;
}

// Heap objects with C++ members live in emsc heap blocks.

// Fills an empty pair from copies of the records; false when out of memory.
bool FillPair(_eprj_ProjectionPair &pair, const Eprj_ProParameters &source, const Crs &sourceCrs,
              const Eprj_ProParameters &destination, const Crs &destinationCrs) {
  // Both copies are made before the pair is changed, so running out of memory leaves its former
  // contents whole.
  Eprj_ProParameters a, b;
  if (!CopyProParameters(source, a)) return false;
  if (!CopyProParameters(destination, b)) {
    FreeProParametersContents(a);
    return false;
  }
  std::lock_guard guard(pair.lock);
  // PairTransform builds its operation only when there is none, so one left over from earlier
  // definitions would go on being used for the new ones.
  pair.Release();
  FreeProParametersContents(pair.source);
  FreeProParametersContents(pair.destination);
  // The plain assignments hand the copied contents over to the pair, which is why a and b are not
  // freed here.
  pair.source = a;
  pair.destination = b;
  pair.sourceCrs = sourceCrs;
  pair.destinationCrs = destinationCrs;
  pair.initialised = true;
  return true;
}

// Transforms n points (x0, y0, ...) in place. Without `partial` a point that fails is reported and
// nothing changes; with it, failed points become NaN and the call succeeds.
bool PairTransform(_eprj_ProjectionPair &pair, bool inverse, int32_t n, double *xy, bool partial,
                   const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (!pair.initialised) {
    lower::Report(err, reporter, code, "The projection pair is not initialised");
    return false;
  }
  // No points succeed at once, before PROJ is set up, so a pair that PROJ could not serve is not
  // noticed by an empty call.
  if (n <= 0) return true;
  // The labels follow the direction of the call, so that a report names the projection the point
  // came from first.
  const std::string &from = inverse ? pair.destinationCrs.label : pair.sourceCrs.label;
  const std::string &to = inverse ? pair.sourceCrs.label : pair.destinationCrs.label;
  // A PROJ context and its operation must not be used by two threads at once. The lock also covers
  // the first use, where both are created.
  std::lock_guard guard(pair.lock);
  // Built at the first transform and kept for later ones, as working out an operation costs far
  // more than applying it.
  if (!pair.operation) {
    if (!pair.context) pair.context = NewContext();
    // A side on WGS 84 without a datum is named the WGS 84 datum toward a side shifted to it (the
    // definitions of other pairs are taken as they stand).
    const auto named = [](const Crs &crs) {
      // The term goes before " +no_defs": "+proj=longlat +ellps=WGS84 +no_defs +type=crs" becomes
      // "+proj=longlat +ellps=WGS84 +towgs84=0,0,0 +no_defs +type=crs". The stored definition is
      // left alone, because equality and the cache compare it.
      std::string definition = crs.definition;
      const std::size_t end = definition.find(" +no_defs");
      definition.insert(end == std::string::npos ? definition.size() : end, " +towgs84=0,0,0");
      return definition;
    };
    const bool sourceNamed = pair.sourceCrs.onWgs84 && pair.destinationCrs.shifted;
    const bool destinationNamed = pair.destinationCrs.onWgs84 && pair.sourceCrs.shifted;
    const std::string source = sourceNamed ? named(pair.sourceCrs) : std::string();
    const std::string destination = destinationNamed ? named(pair.destinationCrs) : std::string();
    PJ *operation =
        pair.context
            ? proj_create_crs_to_crs(pair.context, sourceNamed ? source.c_str() : pair.sourceCrs.definition.c_str(),
                                     destinationNamed ? destination.c_str() : pair.destinationCrs.definition.c_str(),
                                     nullptr)
            : nullptr;
    if (operation) {
      // The normalised operation takes x, y order (longitude before latitude) whatever the axis
      // order of the systems. It is a new object, so the first one is destroyed afterwards.
      pair.operation = proj_normalize_for_visualization(pair.context, operation);
      proj_destroy(operation);
    }
    if (!pair.operation) {
      lower::Report(err, reporter, code, "Cannot reproject from projection %s to projection %s: %s",
                    pair.sourceCrs.label.c_str(), pair.destinationCrs.label.c_str(),
                    pair.context ? proj_context_errno_string(pair.context, proj_context_errno(pair.context))
                                 : "no PROJ context");
      return false;
    }
  }
  // The work is done on a copy. When a point fails, the caller's values are still whole, and the
  // report can quote the point as it was given.
  std::vector<double> work(xy, xy + 2 * static_cast<std::size_t>(n));
  // PROJ keeps its last error, so without the reset a report could show the reason of an earlier
  // call.
  proj_errno_reset(pair.operation);
  // Both coordinates sit in one array, so x and y each advance 16 bytes from point to point, with
  // y starting one double later. Heights and times are passed as absent.
  const std::size_t stride = 2 * sizeof(double);
  proj_trans_generic(pair.operation, inverse ? PJ_INV : PJ_FWD, work.data(), stride,
                     static_cast<std::size_t>(n), work.data() + 1, stride,
                     static_cast<std::size_t>(n), nullptr, 0, 0, nullptr, 0, 0);
  for (int32_t k = 0; k < n; ++k) {
    double &x = work[2 * static_cast<std::size_t>(k)], &y = work[2 * static_cast<std::size_t>(k) + 1];
    // PROJ marks a failed point with an infinite value. The limit of 1e30 also turns down huge
    // finite results.
    if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e30 && std::fabs(y) < 1e30) continue;
    if (partial) {
      // Both coordinates are cleared, so a caller may test either of them.
      x = y = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const int error = proj_errno(pair.operation);
    lower::Report(err, reporter, code,
                  "Point %d (%.17g, %.17g) cannot be reprojected from projection %s to projection %s%s%s",
                  k, xy[2 * k], xy[2 * k + 1], from.c_str(), to.c_str(), error ? ": " : "",
                  error ? proj_context_errno_string(pair.context, error) : "");
    return false;
  }
  std::copy(work.begin(), work.end(), xy);
  return true;
}

// Scale and offset taking values in unit `from` to unit `to` (null or equal names: none).
bool UnitScale(const char *from, const char *to, double &scale, double &offset, const char *reporter,
               int32_t code, Eerr_ErrorReport **err) {
  scale = 1;
  offset = 0;
  if (!from || !to || estr_Eqic(from, to)) return true;
  // A linear conversion is fixed by what it makes of 0 and 1. If they come back as 32 and 33.8,
  // the offset is 32 and the scale 1.8. Callers then convert points with Scale and need no further
  // lookup of unit names.
  const double values[2] = {0, 1};
  double results[2];
  lower::CalleeReport inner;
  if (ecvt_UnitsConvertByName(values, from, results, to, 2, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, code, "ecvt_UnitsConvertByName");
    return false;
  }
  inner.Drop(); // "other" units pass unchanged
  offset = results[0];
  scale = results[1] - results[0];
  return true;
}

void Scale(double *xy, int32_t n, double scale, double offset) {
  // Leaves values that need no conversion bit for bit as they were.
  if (scale == 1 && offset == 0) return;
  for (int32_t i = 0; i < 2 * n; ++i) xy[i] = xy[i] * scale + offset;
}

// The pair from `from` to `to`, kept by `from` (whose lock the caller holds); null with a report.
_eprj_ProjectionPair *CachedPair(_eprj_MapProjection &from, const _eprj_MapProjection &to,
                                 const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  // Comparing the destination is enough, because the cached pair is built from the parameters of
  // `from` itself.
  if (from.cached && from.cached->destinationCrs.definition == to.crs.definition)
    return from.cached;
  // There is one slot for each projection, so a new destination throws out the last pair. A
  // pointer returned earlier is dead from here on, which is why callers keep the lock for as long
  // as they use theirs.
  lower::HeapDelete(from.cached);
  from.cached = lower::HeapNew<_eprj_ProjectionPair>();
  if (!from.cached || !FillPair(*from.cached, from.parameters, from.crs, to.parameters, to.crs)) {
    lower::HeapDelete(from.cached);
    from.cached = nullptr;
    lower::Report(err, reporter, code, "Out of memory");
    return nullptr;
  }
  return from.cached;
}

} // namespace taviron::eprj

extern "C" {

Eprj_MapProjection *eprj_ProjectionInit(Eint_InitToolkitData * /*init*/,
                                        const Eprj_ProParameters *parameters,
                                        Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProjectionInit";
  lower::Clear(err);
  if (!parameters) {
    lower::Report(err, kReporter, 1, "Invalid input projection parameters");
    return nullptr;
  }
  // The definition is tried before memory is taken, so a refused record leaves nothing to free.
  Crs crs;
  std::string why;
  if (!MakeCrs(*parameters, crs, why)) {
    lower::Report(err, kReporter, 2, "Projection %s cannot be used: %s", crs.label.c_str(), why.c_str());
    return nullptr;
  }
  _eprj_MapProjection *projection = lower::HeapNew<_eprj_MapProjection>();
  if (!projection || !CopyProParameters(*parameters, projection->parameters)) {
    lower::HeapDelete(projection);
    lower::Report(err, kReporter, 3, "Out of memory");
    return nullptr;
  }
  // The object keeps its own copy of the parameters, so the caller may free its record after the
  // call.
  projection->crs = crs;
  return projection;
} TAVIRON_GUARD(err, nullptr)

void eprj_ProjectionQuit(Eprj_MapProjection *projection) try {
  if (!projection) return;
  // Drops just the cached pair. The projection itself stays usable, and the next CachedPair builds
  // the pair anew.
  std::lock_guard guard(projection->lock);
  lower::HeapDelete(projection->cached);
  projection->cached = nullptr;
} TAVIRON_GUARD_QUIET_VOID

void eprj_ProjectionFree(Eprj_MapProjection **projection) try {
  if (!projection || !*projection) return;
  lower::HeapDelete(*projection);
  *projection = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eprj_ProParameters *eprj_MapProjectionCSRGet(const Eprj_MapProjection *projection,
                                             const char *className) try {
  // One class name is known here; others give null. The record returned is the projection's own,
  // so the caller must not free it.
  if (!projection || !className || std::strcmp(className, "Eprj_ProParameters") != 0) return nullptr;
  return const_cast<Eprj_ProParameters *>(&projection->parameters);
} TAVIRON_GUARD_QUIET(nullptr)

char16_t *eprj_MapProjectionToUNICODE(const Eprj_MapProjection *projection,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!projection) {
    lower::Report(err, "eprj_MapProjectionToUNICODE", 1, "Invalid input projection");
    return nullptr;
  }
  const std::string &text = projection->crs.definition;
  auto *out = static_cast<char16_t *>(emsc_HeapMalloc((text.size() + 1) * sizeof(char16_t)));
  if (!out) {
    lower::Report(err, "eprj_MapProjectionToUNICODE", 2, "Out of memory");
    return nullptr;
  }
  // Widened by way of unsigned char, so that a byte above 127 does not turn into a negative value
  // and from there into a different character.
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
} TAVIRON_GUARD(err, nullptr)

int32_t eprj_ProjectionsEqual(const Eprj_MapInfo *infoA, const Eprj_ProParameters *parametersA,
                              const Eprj_MapInfo *infoB, const Eprj_ProParameters *parametersB,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Records are compared by the PROJ definition they lead to, so two that differ in name but
  // describe the same projection are equal. If either cannot be built, the records themselves are
  // compared.
  if (parametersA && parametersB) {
    Crs a, b;
    std::string why;
    if (MakeCrs(*parametersA, a, why) && MakeCrs(*parametersB, b, why))
      return a.definition == b.definition;
    return eprj_ProParametersEqual(parametersA, parametersB, nullptr);
  }
  // A projection on one side only is unequal. With none on both sides the names of the map
  // information decide, a missing name counting as kUnknownName.
  if (parametersA || parametersB) return 0;
  const char *a = infoA ? Text(infoA->proName) : nullptr;
  const char *b = infoB ? Text(infoB->proName) : nullptr;
  return estr_Eqic(a ? a : kUnknownName, b ? b : kUnknownName) != 0;
} TAVIRON_GUARD(err, 0)

Eprj_ProjectionPair *eprj_ProjectionPairCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  _eprj_ProjectionPair *pair = lower::HeapNew<_eprj_ProjectionPair>();
  if (!pair) {
    lower::Report(err, "eprj_ProjectionPairCreate", 1, "Out of memory");
    return nullptr;
  }
  // The pair is remembered under this thread, so eprj_ProjectionPairInit has to be called on the
  // same thread to complete it.
  Pending().Set(pair);
  return pair;
} TAVIRON_GUARD(err, nullptr)

Eprj_ProjectionPair *eprj_ProjectionPairInit(Eint_InitToolkitData * /*init*/,
                                             const Eprj_ProParameters *source,
                                             const Eprj_ProParameters *destination,
                                             Eerr_ErrorReport **err) try {
  return InitPair(source, destination, true, err);
} TAVIRON_GUARD(err, nullptr)

void eprj_ProjectionPairFree(Eprj_ProjectionPair **pair) try {
  if (!pair || !*pair) return;
  // Must come before the delete, or a later initialisation on the creating thread would be handed
  // a pointer to freed memory.
  Pending().Forget(*pair);
  lower::HeapDelete(*pair);
  *pair = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eprj_ProjectionPair *eprj_ProjectionPairCopy(const Eprj_ProjectionPair *pair,
                                             Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProjectionPairCopy";
  lower::Clear(err);
  if (!pair || !pair->initialised) {
    lower::Report(err, kReporter, 1, "Invalid input: an initialised projection pair is needed");
    return nullptr;
  }
  lower::HeapPtr<_eprj_ProjectionPair> copy(lower::HeapNew<_eprj_ProjectionPair>()); // freed should filling throw
  // The copy receives the records and their definitions but not the PROJ operation; it builds its
  // own at its first transform, so the two can work on different threads.
  if (!copy || !FillPair(*copy, pair->source, pair->sourceCrs, pair->destination, pair->destinationCrs)) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  return copy.release();
} TAVIRON_GUARD(err, nullptr)

const Eprj_ProParameters *eprj_ProjectionPairParameters(const Eprj_ProjectionPair *pair,
                                                        int32_t which) try {
  if (!pair || !pair->initialised) return nullptr;
  // Values of which other than 0 mean the destination. The record belongs to the pair and is not
  // to be freed by the caller.
  return which == 0 ? &pair->source : &pair->destination;
} TAVIRON_GUARD_QUIET(nullptr)

const char *eprj_ProjectionPairUnits(const Eprj_ProjectionPair *pair, int32_t which) try {
  if (!pair || !pair->initialised) return nullptr;
  return NativeUnits(which == 0 ? pair->sourceCrs.geographic : pair->destinationCrs.geographic);
} TAVIRON_GUARD_QUIET(nullptr)

int32_t eprj_ProjectionPairTransform(Eprj_ProjectionPair *pair, int32_t inverse, int32_t count,
                                     double *xy, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProjectionPairTransform";
  lower::Clear(err);
  // Null points are accepted together with a count of 0.
  if (!pair || count < 0 || (count > 0 && !xy)) {
    lower::Report(err, kReporter, 1, "Invalid input: pair, count or points");
    return -1;
  }
  // Converts in place, in the native units that eprj_ProjectionPairUnits names. One point that
  // fails makes the whole call fail and leaves the array unchanged.
  return PairTransform(*pair, inverse != 0, count, xy, false, kReporter, 2, err) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

Eprj_Points *eprj_PointsCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (count < 0) {
    lower::Report(err, "eprj_PointsCreate", 1, "Invalid point count %d", count);
    return nullptr;
  }
  auto *points = static_cast<Eprj_Points *>(emsc_HeapMalloc(sizeof(Eprj_Points)));
  if (points && count > 0) {
    // Points that would pass the largest block are refused as memory that runs out.
    points->points = lower::HeapNewArray<Eprj_Coordinate>(count);
    if (!points->points) {
      emsc_HeapFree(points);
      points = nullptr;
    }
  }
  if (!points) {
    lower::Report(err, "eprj_PointsCreate", 2, "Out of memory for %d points", count);
    return nullptr;
  }
  points->count = count;
  return points;
} TAVIRON_GUARD(err, nullptr)

void eprj_PointsFree(Eprj_Points **points) try {
  if (!points || !*points) return;
  emsc_HeapFree((*points)->points);
  emsc_HeapFree(*points);
  *points = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eprj_Points *eprj_ProjectWithUnits(const char *fromUnits, Eprj_MapProjection *from,
                                   const char *toUnits, Eprj_MapProjection *to,
                                   const Eprj_Points *in, Eprj_Points *out,
                                   Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProjectWithUnits";
  lower::Clear(err);
  if (!from || !to) {
    lower::Report(err, kReporter, 1, "Invalid input: both projections are needed");
    return nullptr;
  }
  // An output set is optional, but one that is given must be consistent, since its block may be
  // freed and replaced below.
  if (!in || in->count < 0 || (in->count > 0 && !in->points) ||
      (out && (out->count < 0 || (out->count > 0 && !out->points)))) {
    lower::Report(err, kReporter, 2, "Invalid point set");
    return nullptr;
  }
  double inScale, inOffset, outScale, outOffset;
  // The first conversion leads into the native units of `from`, the second out of the native units
  // of `to`; the projection runs between them.
  if (!UnitScale(fromUnits, NativeUnits(from->crs.geographic), inScale, inOffset, kReporter, 3, err) ||
      !UnitScale(NativeUnits(to->crs.geographic), toUnits, outScale, outOffset, kReporter, 3, err))
    return nullptr;
  const int32_t n = in->count;
  // Works on a copy, so in and out may be the same set, and out keeps its old points if a step
  // before the end fails.
  std::vector<double> xy(2 * static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    xy[2 * k] = in->points[k].x;
    xy[2 * k + 1] = in->points[k].y;
  }
  Scale(xy.data(), n, inScale, inOffset);
  // Equal definitions need no PROJ call, so the points then change by their units alone.
  if (from->crs.definition != to->crs.definition) {
    // Held while the pair is in use, because the pair belongs to `from` and another thread could
    // replace it.
    std::lock_guard guard(from->lock);
    _eprj_ProjectionPair *pair = CachedPair(*from, *to, kReporter, 4, err);
    if (!pair || !PairTransform(*pair, false, n, xy.data(), false, kReporter, 5, err)) return nullptr;
  }
  Scale(xy.data(), n, outScale, outOffset);
  Eprj_Points *result = out;
  if (!result) {
    lower::CalleeReport inner;
    result = eprj_PointsCreate(n, &inner);
    if (!result) {
      lower::ReportCallee(err, inner, kReporter, 6, "eprj_PointsCreate");
      return nullptr;
    }
  } else if (result->count != n) {
    // The new block is allocated before the old one is freed, so a failure leaves the caller's set
    // as it was. For no points the block stays null and the old one is still freed.
    Eprj_Coordinate *block = nullptr;
    if (n > 0) {
      block = static_cast<Eprj_Coordinate *>(
          emsc_HeapMalloc(static_cast<std::size_t>(n) * sizeof(Eprj_Coordinate)));
      if (!block) {
        lower::Report(err, kReporter, 6, "Out of memory for %d points", n);
        return nullptr;
      }
    }
    emsc_HeapFree(result->points);
    result->points = block;
    result->count = n;
  }
  for (int32_t k = 0; k < n; ++k) result->points[k] = Eprj_Coordinate{xy[2 * k], xy[2 * k + 1]};
  return result;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"

Eprj_ProjectionPair *taviron::lower::NewProjectionPair(const Eprj_ProParameters *source,
                                                       const Eprj_ProParameters *destination, Eerr_ErrorReport **err) {
  // Passing false keeps a pair that the user created on this thread, and has not initialised yet,
  // from being taken for a purpose inside the layer.
  return InitPair(source, destination, false, err);
}
