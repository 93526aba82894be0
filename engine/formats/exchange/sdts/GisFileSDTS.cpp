/*
 * Reads an SDTS transfer, a set of ISO 8211 modules listed in a catalog module. Open reads the
 * catalog and record counts first, then the internal reference, then the global modules
 * (identification, spatial domain, data dictionary). The first internal reference then scales and
 * shifts every spatial address read afterwards. TGIS_FileSDTS_RPE builds on that state to read one
 * raster layer into a float grid (Cells). TGIS_FileSDTS_TVP reads point, line, polygon and
 * attribute modules and reports progress through OnBusy. The OpenInfo passed to Open is kept by
 * pointer and used for every later module read.
 */
#include "engine/formats/exchange/sdts/GisFileSDTS.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <endian.h>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

// Upper-cases through the engine helper, for the case-free domain lookups below.
std::string upper(std::string_view t) { return GisUpperCase(t); }

// Assigns only when the subfield exists, so a missing label keeps the member's default.
void text(const TGIS_FileSDTS_Occurrence& o, std::string_view label, std::string& out) {
  if (o.Find(label) >= 0) out = o.Text(label);
}
void integer(const TGIS_FileSDTS_Occurrence& o, std::string_view label, int32_t& out) {
  o.Integer(label, out);
}
void real(const TGIS_FileSDTS_Occurrence& o, std::string_view label, double& out) { o.Real(label, out); }

// Reads a module name and record id pair; the name is trimmed so it compares equal to trimmed
// catalog and attribute names.
TGIS_FileSDTS_ExtRef extRef(const TGIS_FileSDTS_Occurrence& o) {
  TGIS_FileSDTS_ExtRef r;
  r.MODN = GisTrimBlanks(o.Text("MODN"));
  o.Integer("RCID", r.RCID);
  return r;
}

std::vector<TGIS_FileSDTS_ExtRef> extRefs(const std::vector<TGIS_FileSDTS_Occurrence>& occ) {
  std::vector<TGIS_FileSDTS_ExtRef> out;
  for (const auto& o : occ) {
    TGIS_FileSDTS_ExtRef r = extRef(o);
    // A blank reference refers to nothing.
    if (!r.MODN.empty()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Uses the first directory entry with the tag. If that tag has no field description, the result is
// an empty occurrence rather than a search of later entries; callers detect this through an empty
// Raw.
TGIS_FileSDTS_Occurrence GisSDTSField(const TGIS_FileSDTS_ISO8211& r,
                                      const std::vector<TGIS_FileSDTS_DirEntry>& fields, std::string_view tag) {
  for (const auto& f : fields)
    if (f.Tag == tag) {
      const TGIS_FileSDTS_DDAEntry* dda = r.FindDDA(tag);
      if (dda) return TGIS_FileSDTS_ISO8211::parseSingle(*dda, f.Data);
      break;
    }
  return {};
}

// Same lookup as GisSDTSField, but splits a repeating field into one occurrence per repetition.
std::vector<TGIS_FileSDTS_Occurrence> GisSDTSFields(const TGIS_FileSDTS_ISO8211& r,
                                                    const std::vector<TGIS_FileSDTS_DirEntry>& fields,
                                                    std::string_view tag) {
  for (const auto& f : fields)
    if (f.Tag == tag) {
      const TGIS_FileSDTS_DDAEntry* dda = r.FindDDA(tag);
      if (dda) return TGIS_FileSDTS_ISO8211::parseMultiple(*dda, f.Data);
      break;
    }
  return {};
}

// ------------------------------------------------------------- transfer

void TGIS_FileSDTS::readModule(const std::string& file, const RecordFunc& each,
                               const std::function<void(TGIS_FileSDTS_ISO8211&)>& prepare) const {
  // Tries the name inside the opened folder first, otherwise joins it to the folder of the opened
  // file. prepare runs once, before the first record, so it can adjust field conversions that the
  // record parsing then uses.
  const std::string name = GisTrimBlanks(file);
  const std::optional<std::string> found = info_->InFolder(name);
  const std::string path = found ? *found : cc::files::FolderOf(info_->Path()) + name;
  // The module is read a window at a time, through the file the factory
  // opened when it is that one.
  std::optional<TGIS_FileSDTS_ISO8211> module;
  // Opening the catalog's own file a second time is avoided by handing over the factory's stream.
  // Every other module is opened under the whole-file size limit.
  if (found && info_->HasFile() && *found == info_->Path())
    module.emplace(path, info_->File());
  else
    module.emplace(path, GisOpenThrough(*info_, path, cc::limits::MaxWholeFileBytes));
  TGIS_FileSDTS_ISO8211& r = *module;
  if (prepare) prepare(r);
  std::vector<TGIS_FileSDTS_DirEntry> fields;
  while (r.ReadNextRecord(fields)) each(r, fields);
}

void TGIS_FileSDTS::readModuleEntry(const std::string& name, const RecordFunc& each,
                                    const std::function<void(TGIS_FileSDTS_ISO8211&)>& prepare) const {
  // An absent module is not an error: nothing is read and each is never called.
  const int32_t i = findCatalog(name);
  if (i >= 0) readModule(Catalog[size_t(i)].FILE, each, prepare);
}

// Entries flagged external (EXTR "Y") are skipped; the first matching local entry wins.
int32_t TGIS_FileSDTS::findCatalog(const std::string& name) const {
  for (size_t i = 0; i < Catalog.size(); ++i)
    if (Catalog[i].NAME == name && Catalog[i].EXTR != "Y") return int32_t(i);
  return -1;
}

void TGIS_FileSDTS::readCatalog() {
  // The catalog: the first four characters of the file's name + "CATD".
  const std::string name = cc::files::NameOf(info_->Path());
  // Example: a transfer opened as SC01LE01.DDF has the catalog SC01CATD.DDF.
  const std::string catd = name.substr(0, std::min<size_t>(4, name.size())) + "CATD.DDF";
  Catalog.clear();
  readModule(catd, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "CATD");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_CatDir c;
    text(o, "MODN", c.MODN);
    integer(o, "RCID", c.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"NAME", &c.NAME}, {"TYPE", &c.TYPE},
                                 {"VOLM", &c.VOLM}, {"FILE", &c.FILE}, {"RECD", &c.RECD}, {"EXTR", &c.EXTR},
                                 {"MVER", &c.MVER}, {"COMT", &c.COMT}})
      text(o, label, *member);
    c.NAME = GisTrimBlanks(c.NAME);
    c.FILE = GisTrimBlanks(c.FILE);
    // A blank EXTR counts as local, so later tests only need to compare against "N" and "Y".
    if (GisTrimBlanks(c.EXTR).empty()) c.EXTR = "N";
    Catalog.push_back(std::move(c));
  });
  // Re-reading the catalog forgets which modules were read before.
  ModulesRead.clear();
}

void TGIS_FileSDTS::readSTAT() {
  const int32_t i = findCatalog("STAT");
  if (i < 0) return;
  // Every occurrence of every record (a record may repeat its STAT field,
  // one per module), then each catalog entry takes the counts of the first
  // one naming it; an entry that none names keeps 0.
  struct Slot {
    std::string MNRF;
    int32_t NREC = 0, NSAD = 0;
  };
  std::vector<Slot> slots;
  readModule(Catalog[size_t(i)].FILE, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    for (const TGIS_FileSDTS_Occurrence& o : GisSDTSFields(r, f, "STAT")) {
      Slot s;
      s.MNRF = GisTrimBlanks(o.Text("MNRF"));
      // A count naming no module is dropped; NREC later sizes the vector progress total.
      if (s.MNRF.empty()) continue;
      o.Integer("NREC", s.NREC);
      o.Integer("NSAD", s.NSAD);
      slots.push_back(std::move(s));
    }
  });
  for (auto& c : Catalog)
    for (const Slot& s : slots)
      if (s.MNRF == c.NAME) {
        c.NREC = s.NREC;
        c.NSAD = s.NSAD;
        break;
      }
  ModulesRead.insert(gisFileSDTS_STAT);
}

// Ident is filled in place, so each IDEN record overwrites the subfields it carries; the ATID list
// is replaced whole.
void TGIS_FileSDTS::readIDEN(const std::string& file) {
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "IDEN");
    TGIS_FileSDTS_Ident& d = Ident;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] :
         {std::pair<const char*, std::string*>{"STID", &d.STID}, {"STVS", &d.STVS}, {"DOCU", &d.DOCU},
          {"PRID", &d.PRID}, {"PRVS", &d.PRVS}, {"PDOC", &d.PDOC}, {"TITL", &d.TITL}, {"DAID", &d.DAID},
          {"DAST", &d.DAST}, {"MPDT", &d.MPDT}, {"DCDT", &d.DCDT}, {"COMT", &d.COMT}})
      text(o, label, *member);
    integer(o, "SCAL", d.SCAL);
    const TGIS_FileSDTS_Occurrence c = GisSDTSField(r, f, "CONF");
    for (auto [label, member] : {std::pair<const char*, std::string*>{"FFYN", &d.FFYN}, {"VGYN", &d.VGYN},
                                 {"GTYN", &d.GTYN}, {"RCYN", &d.RCYN}, {"NGDM", &d.NGDM}})
      text(c, label, *member);
    integer(c, "EXSP", d.EXSP);
    integer(c, "FTLV", d.FTLV);
    integer(c, "CDLV", d.CDLV);
    d.ATID = extRefs(GisSDTSFields(r, f, "ATID"));
  });
  ModulesRead.insert(gisFileSDTS_IDEN);
}

// Several IREF records may exist, but the scaling and binary formats use only the first.
void TGIS_FileSDTS::readIREF(const std::string& file) {
  IntRefs.clear();
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "IREF");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_IntRef d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"COMT", &d.COMT}, {"SATP", &d.SATP},
                                 {"XLBL", &d.XLBL}, {"YLBL", &d.YLBL}, {"HFMT", &d.HFMT}, {"VFMT", &d.VFMT}})
      text(o, label, *member);
    for (auto [label, member] : {std::pair<const char*, double*>{"SFAX", &d.SFAX}, {"SFAY", &d.SFAY},
                                 {"SFAZ", &d.SFAZ}, {"XORG", &d.XORG}, {"YORG", &d.YORG}, {"ZORG", &d.ZORG},
                                 {"XHRS", &d.XHRS}, {"YHRS", &d.YHRS}, {"VRES", &d.VRES}})
      real(o, label, *member);
    d.HFMT = GisTrimBlanks(d.HFMT);
    d.VFMT = GisTrimBlanks(d.VFMT);
    d.DMID = extRefs(GisSDTSFields(r, f, "DMID"));
    IntRefs.push_back(std::move(d));
  });
  if (!IntRefs.empty()) ModulesRead.insert(gisFileSDTS_IREF);
}

void TGIS_FileSDTS::readXREF(const std::string& file) {
  ExtRefs.clear();
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "XREF");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_ExtSpRef d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"COMT", &d.COMT}, {"RDOC", &d.RDOC},
                                 {"RSNM", &d.RSNM}, {"VDAT", &d.VDAT}, {"SDAT", &d.SDAT}, {"HDAT", &d.HDAT},
                                 {"ZONE", &d.ZONE}, {"PROJ", &d.PROJ}})
      text(o, label, *member);
    d.ATID = extRefs(GisSDTSFields(r, f, "ATID"));
    // Each vertical or horizontal datum attribute is kept as four raw texts, in the order read.
    for (const auto& v : GisSDTSFields(r, f, "VATT"))
      d.VATT.push_back({v.Text("VDAT"), v.Text("VEM"), v.Text("ATLB"), v.Text("AUTH")});
    for (const auto& v : GisSDTSFields(r, f, "SATT"))
      d.SATT.push_back({v.Text("SDAT"), v.Text("SEM"), v.Text("ATLB"), v.Text("AUTH")});
    ExtRefs.push_back(std::move(d));
  });
  if (!ExtRefs.empty()) ModulesRead.insert(gisFileSDTS_XREF);
}

void TGIS_FileSDTS::readSPDM(const std::string& file) {
  SpDomains.clear();
  readModule(
      file,
      [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
        const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "SPDM");
        if (o.Raw.empty()) return;
        TGIS_FileSDTS_SpDomain d;
        text(o, "MODN", d.MODN);
        integer(o, "RCID", d.RCID);
        text(o, "DTYP", d.DTYP);
        text(o, "DSTP", d.DSTP);
        text(o, "COMT", d.COMT);
        // The prepare step below installs the IREF binary formats before any DMSA point is parsed.
        // The points are stored already transformed, so getOrigin uses them directly.
        for (const auto& p : GisSDTSFields(r, f, "DMSA")) d.Points.push_back(applyIREF(sadrPoint(p)));
        SpDomains.push_back(std::move(d));
      },
      [&](TGIS_FileSDTS_ISO8211& r) { setSADRConversions(r); });
}

void TGIS_FileSDTS::readCATS(const std::string& file) {
  CatSpat.clear();
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "CATS");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_CatSpat d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"NAME", &d.NAME}, {"TYPE", &d.TYPE},
                                 {"DOMN", &d.DOMN}, {"MAP", &d.MAP}, {"THEM", &d.THEM}, {"AGOB", &d.AGOB},
                                 {"AGTP", &d.AGTP}, {"COMT", &d.COMT}})
      text(o, label, *member);
    CatSpat.push_back(std::move(d));
  });
  ModulesRead.insert(gisFileSDTS_CATS);
}

void TGIS_FileSDTS::readDDDF(const std::string& file) {
  DDDF.clear();
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "DDDF");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_DataDirDef d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"EORA", &d.EORA}, {"EALB", &d.EALB},
                                 {"SRCE", &d.SRCE}, {"DFIN", &d.DFIN}, {"AUTH", &d.AUTH}, {"ADSC", &d.ADSC}})
      text(o, label, *member);
    DDDF.push_back(std::move(d));
  });
}

void TGIS_FileSDTS::readDDOM(const std::string& file) {
  DDOM.clear();
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "DDOM");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_DataDirDom d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"ATLB", &d.ATLB}, {"AUTH", &d.AUTH},
                                 {"ATYP", &d.ATYP}, {"ADVF", &d.ADVF}, {"ADMU", &d.ADMU}, {"RAVA", &d.RAVA},
                                 {"DVDF", &d.DVDF}})
      text(o, label, *member);
    const int32_t i = o.Find("DVAL");
    // DVAL is parsed as a real from its raw text, whatever its declared format. This gives the
    // numeric FILL, VOID, MIN and MAX values.
    if (i >= 0) TGIS_FileSDTS_ISO8211::convertFMT(o.Raw[size_t(i)], "R", d.DVAL);
    DDOM.push_back(std::move(d));
  });
}

void TGIS_FileSDTS::readDDSH(const std::string& file) {
  DDSH.clear();
  readModule(file, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "DDSH");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_DataDirSch d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    for (auto [label, member] : {std::pair<const char*, std::string*>{"NAME", &d.NAME}, {"TYPE", &d.TYPE},
                                 {"ETLB", &d.ETLB}, {"EUTH", &d.EUTH}, {"ATLB", &d.ATLB}, {"AUTH", &d.AUTH},
                                 {"FMT", &d.FMT}, {"UNIT", &d.UNIT}, {"KEY", &d.KEY}})
      text(o, label, *member);
    // Trimmed because NAME is matched against layer names, FMT against the cell format table, and
    // UNIT against "FEET" and "METERS".
    d.NAME = GisTrimBlanks(d.NAME);
    d.FMT = GisTrimBlanks(d.FMT);
    d.UNIT = GisTrimBlanks(d.UNIT);
    real(o, "PREC", d.PREC);
    integer(o, "MXLN", d.MXLN);
    DDSH.push_back(std::move(d));
  });
}

// A light open: the catalog plus the identification module only, enough for IsSTVP, IsSRPE and
// GetFullInfo.
void TGIS_FileSDTS::OpenIdentification(const cc::files::OpenInfo& info) {
  info_ = &info;
  Path = info.Path();
  readCatalog();
  for (const auto& c : Catalog)
    if (c.EXTR == "N" && c.NAME == "IDEN") readIDEN(c.FILE);
}

void TGIS_FileSDTS::Open(const cc::files::OpenInfo& info) {
  info_ = &info;
  Path = info.Path();
  readCatalog();
  // STAT and IREF come before the loop, so record counts are set and SPDM points are scaled by the
  // time the global modules are read.
  readSTAT();
  const int32_t iref = findCatalog("IREF");
  if (iref >= 0) readIREF(Catalog[size_t(iref)].FILE);
  for (const auto& c : Catalog) {
    if (c.EXTR != "N") continue;
    if (c.NAME == "IDEN") readIDEN(c.FILE);
    else if (c.NAME == "CATS") readCATS(c.FILE);
    else if (c.NAME == "XREF") readXREF(c.FILE);
    else if (c.NAME == "DDDF") readDDDF(c.FILE);
    else if (c.NAME == "SPDM") readSPDM(c.FILE);
    else if (c.NAME == "DDOM") readDDOM(c.FILE);
    else if (c.NAME == "DDSH") readDDSH(c.FILE);
  }
}

// True when vector geometry or topology is present and raster is explicitly absent.
bool TGIS_FileSDTS::IsSTVP() const {
  return (Ident.VGYN == "Y" || Ident.GTYN == "Y") && Ident.RCYN == "N";
}

// True only for a transfer that declares raster data and nothing else.
bool TGIS_FileSDTS::IsSRPE() const {
  return Ident.FFYN == "N" && Ident.VGYN == "N" && Ident.GTYN == "N" && Ident.RCYN == "Y";
}

// Joins identification texts with CRLF; untrimmed texts keep their padding.
std::string TGIS_FileSDTS::GetFullInfo() const {
  return Ident.STID + "\r\n" + Ident.PRID + "\r\n" + Ident.PRVS + " " + Ident.DAST + "\r\n" + Ident.TITL +
         "\r\n" + Ident.DAID + "\r\n";
}

// Decided by the first schema entry alone; any unit other than these two is undefined.
TGIS_UnitsType TGIS_FileSDTS::getUnitType() const {
  if (DDSH.empty()) return gisUnitsTypeUndefined;
  if (DDSH[0].UNIT == "FEET") return gisUnitsTypeFootUS;
  if (DDSH[0].UNIT == "METERS") return gisUnitsTypeMeter;
  return gisUnitsTypeUndefined;
}

int32_t TGIS_FileSDTS::findDDSHIndex(const std::string& name) const {
  for (size_t i = 0; i < DDSH.size(); ++i)
    if (DDSH[i].NAME == name) return int32_t(i);
  return -1;
}

// Substring match on the upper-cased description, so word must be upper case; the first entry
// containing it wins.
int32_t TGIS_FileSDTS::findDDOMIndexByDVDF(const std::string& word) const {
  for (size_t i = 0; i < DDOM.size(); ++i)
    if (upper(DDOM[i].DVDF).find(word) != std::string::npos) return int32_t(i);
  return -1;
}

int32_t TGIS_FileSDTS::findDDOMIndexByRAVA(const std::string& t) const {
  for (size_t i = 0; i < DDOM.size(); ++i)
    if (upper(GisTrimBlanks(DDOM[i].RAVA)) == t) return int32_t(i);
  return -1;
}

// Binary coordinate subfields take the IREF horizontal format, and the one labelled Z takes the
// vertical format. A format whose bit length is 0 (empty or unknown) falls back to "BI32".
void TGIS_FileSDTS::setSADRConversions(TGIS_FileSDTS_ISO8211& r) const {
  std::string h = IntRefs.empty() ? std::string() : IntRefs[0].HFMT;
  std::string v = IntRefs.empty() ? std::string() : IntRefs[0].VFMT;
  if (TGIS_FileSDTS_ISO8211::bitLength(h) == 0) h = "BI32";
  if (TGIS_FileSDTS_ISO8211::bitLength(v) == 0) v = "BI32";
  for (const char* tag : {"SADR", "DMSA"})
    if (TGIS_FileSDTS_DDAEntry* e = r.FindDDA(tag))
      for (auto& f : e->Fields)
        if (f.Format == 'B') f.Conversion = f.Label == "Z" ? v : h;
}

// Labels are preferred, with the first two values as a fallback for X and Y; Z is read only by
// label and otherwise keeps its constructed value.
TGIS_Point3D TGIS_FileSDTS::sadrPoint(const TGIS_FileSDTS_Occurrence& o) {
  TGIS_Point3D p;
  if (!o.Real("X", p.X)) o.RealAt(0, p.X);
  if (!o.Real("Y", p.Y)) o.RealAt(1, p.Y);
  o.Real("Z", p.Z);
  return p;
}

// A zero scale counts as 1. Example: X 1000 with SFAX 0.01 and XORG 500000 gives 500010.
TGIS_Point3D TGIS_FileSDTS::applyIREF(const TGIS_Point3D& p) const {
  if (IntRefs.empty()) return p;
  const TGIS_FileSDTS_IntRef& i = IntRefs[0];
  TGIS_Point3D q = p;
  q.X = p.X * (i.SFAX != 0 ? i.SFAX : 1) + i.XORG;
  q.Y = p.Y * (i.SFAY != 0 ? i.SFAY : 1) + i.YORG;
  q.Z = p.Z * (i.SFAZ != 0 ? i.SFAZ : 1) + i.ZORG;
  return q;
}

// ---------------------------------------------------------------- raster

TGIS_FileSDTS_RPE::TGIS_FileSDTS_RPE(const TGIS_FileSDTS& source) : TGIS_FileSDTS(source) {}

// "I" and "R" are text formats, mapped to the type their values are stored as. An unknown format
// yields the nil type with 0 bytes, which LoadRasterData refuses.
TGIS_FileSDTS_DSpDataType TGIS_FileSDTS_RPE::dataTypeOf(const std::string& fmt, int32_t& bytes) {
  static const struct {
    const char* fmt;
    TGIS_FileSDTS_DSpDataType type;
    int32_t bytes;
  } table[] = {{"I", gisFileSDTS_dspInt32, 4},       {"BI32", gisFileSDTS_dspInt32, 4},
               {"BUI32", gisFileSDTS_dspUInt32, 4},  {"BFP32", gisFileSDTS_dspFloat32, 4},
               {"BI16", gisFileSDTS_dspInt16, 2},    {"BUI16", gisFileSDTS_dspUInt16, 2},
               {"BI8", gisFileSDTS_dspInt8, 1},      {"BUI8", gisFileSDTS_dspUInt8, 1},
               {"R", gisFileSDTS_dspFloat64, 8}};
  for (const auto& t : table)
    if (fmt == t.fmt) {
      bytes = t.bytes;
      return t.type;
    }
  bytes = 0;
  return gisFileSDTS_dspNil;
}

double TGIS_FileSDTS_RPE::getXSize() const {
  if (IntRefs.empty()) return 0;
  // Takes the resolution of the IREF record that the raster's ISID names; an unmatched reference
  // (-1) falls back to the first record.
  int32_t i = Rasters.empty() ? -1 : findRCIDIndex(IntRefs, Rasters[0].ISID.RCID);
  return IntRefs[size_t(std::max(i, 0))].XHRS;
}

double TGIS_FileSDTS_RPE::getYSize() const {
  if (IntRefs.empty()) return 0;
  int32_t i = Rasters.empty() ? -1 : findRCIDIndex(IntRefs, Rasters[0].ISID.RCID);
  return IntRefs[size_t(std::max(i, 0))].YHRS;
}

// v is left untouched when no domain entry matches, so the getters below report NaN for a missing
// value.
bool TGIS_FileSDTS_RPE::domainValue(const std::string& word, double& v) const {
  const int32_t i = findDDOMIndexByDVDF(word);
  if (i < 0) return false;
  v = DDOM[size_t(i)].DVAL;
  return true;
}

bool TGIS_FileSDTS_RPE::getOrigin(double& x, double& y) const {
  if (Rasters.empty()) return false;
  if (Rasters[0].HasOrigin) {
    // The raster's origin is stored raw by readRSDF and transformed only here.
    const TGIS_Point3D p = applyIREF({Rasters[0].X, Rasters[0].Y, Rasters[0].Z, 0});
    x = p.X, y = p.Y;
    return true;
  }
  // Without an origin: the upper-left of the spatial domain.
  if (SpDomains.empty() || SpDomains[0].Points.empty()) return false;
  x = SpDomains[0].Points[0].X, y = SpDomains[0].Points[0].Y;
  // Smallest X and largest Y: the upper-left corner for a grid whose Y grows northward.
  for (const auto& p : SpDomains[0].Points) x = std::min(x, p.X), y = std::max(y, p.Y);
  return true;
}

void TGIS_FileSDTS_RPE::readRSDF() {
  Rasters.clear();
  readModuleEntry(
      "RSDF",
      [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
        const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "RSDF");
        if (o.Raw.empty()) return;
        TGIS_FileSDTS_RasterDef d;
        text(o, "MODN", d.MODN);
        integer(o, "RCID", d.RCID);
        text(o, "OBRP", d.OBRP);
        integer(o, "RWXT", d.RWXT);
        integer(o, "CLXT", d.CLXT);
        integer(o, "NLAY", d.NLAY);
        const TGIS_FileSDTS_Occurrence isid = GisSDTSField(r, f, "ISID");
        if (!isid.Raw.empty()) d.ISID = extRef(isid);
        const TGIS_FileSDTS_Occurrence sadr = GisSDTSField(r, f, "SADR");
        // The origin is optional; HasOrigin tells getOrigin whether to fall back to the spatial
        // domain.
        if (!sadr.Raw.empty()) {
          const TGIS_Point3D p = sadrPoint(sadr);
          d.HasOrigin = true;
          d.X = p.X, d.Y = p.Y, d.Z = p.Z;
        }
        d.LYID = extRefs(GisSDTSFields(r, f, "LYID"));
        Rasters.push_back(std::move(d));
      },
      [&](TGIS_FileSDTS_ISO8211& r) { setSADRConversions(r); });
  if (!Rasters.empty()) ModulesRead.insert(gisFileSDTS_RSDF);
}

void TGIS_FileSDTS_RPE::readLDEF() {
  Layers.clear();
  readModuleEntry("LDEF", [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "LDEF");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_LayerDef d;
    text(o, "MODN", d.MODN);
    integer(o, "RCID", d.RCID);
    text(o, "CMNM", d.CMNM);
    text(o, "LLBL", d.LLBL);
    text(o, "CODE", d.CODE);
    text(o, "INTR", d.INTR);
    integer(o, "NROW", d.NROW);
    integer(o, "NCOL", d.NCOL);
    integer(o, "SORI", d.SORI);
    integer(o, "SOCI", d.SOCI);
    // CMNM names the cell module in both the catalog and the schema, so it must be trimmed before
    // those lookups.
    d.CMNM = GisTrimBlanks(d.CMNM);
    d.INTR = GisTrimBlanks(d.INTR);
    Layers.push_back(std::move(d));
  });
  ModulesRead.insert(gisFileSDTS_LDEF);
}

void TGIS_FileSDTS_RPE::LoadRasterData() {
  readRSDF();
  readLDEF();
  if (Rasters.empty() || Layers.empty()) GisRaiseBadFormat(Path);
  const TGIS_FileSDTS_RasterDef& ras = Rasters[0];
  // The layer is the one the raster's first LYID names, or the first layer when that reference is
  // absent or unmatched.
  layer_ = ras.LYID.empty() ? 0 : findRCIDIndex(Layers, ras.LYID[0].RCID);
  if (layer_ < 0) layer_ = 0;
  const int32_t rows = ras.RWXT, cols = ras.CLXT;
  if (rows < 1 || cols < 1) GisRaiseBadFormat(Path);
  // The cell format from the dictionary schema of the cell module.
  const int32_t sch = findDDSHIndex(Layers[size_t(layer_)].CMNM);
  if (sch < 0) GisRaiseBadFormat(Path);
  dataType_ = dataTypeOf(DDSH[size_t(sch)].FMT, dataSize_);
  // A cell format the reader does not know is refused (its cells would
  // take no bytes).
  if (dataSize_ == 0) GisRaiseBadFormat(Path);
  double v;
  // Without a VOID domain value, VoidValue keeps whatever it already held; it fills cells that no
  // record writes.
  if (domainValue("VOID", v)) VoidValue = float(v);
  // convert_ must be settled before readRaster, because storeCells consults it for every cell.
  convertRaster();
  readRaster(rows, cols);
}

void TGIS_FileSDTS_RPE::convertRaster() {
  const double fill = getNullValue(), none = getMissingValue();
  // Conversion happens only when both FILL and VOID are defined and differ as floats. Example:
  // FILL -32767 and VOID -32768 make every stored -32767 become -32768.
  convert_ = !(std::isnan(fill) || std::isnan(none) || float(fill) == float(none));
  fill_ = float(fill), none_ = float(none);
  // Cells read already; later ones are replaced as they are read.
  if (convert_)
    for (float& c : Cells)
      if (c == fill_) c = none_;
}

double TGIS_FileSDTS_RPE::getNullValue() const {
  double v = std::nan("");
  domainValue("FILL", v);
  return v;
}

double TGIS_FileSDTS_RPE::getMissingValue() const {
  double v = std::nan("");
  domainValue("VOID", v);
  return v;
}

double TGIS_FileSDTS_RPE::getMinValue() const {
  double v = std::nan("");
  domainValue("MIN", v);
  return v;
}

double TGIS_FileSDTS_RPE::getMaxValue() const {
  double v = std::nan("");
  domainValue("MAX", v);
  return v;
}

double TGIS_FileSDTS_RPE::getOriginX() const {
  double x = 0, y = 0;
  getOrigin(x, y);
  return x;
}

double TGIS_FileSDTS_RPE::getOriginY() const {
  double x = 0, y = 0;
  getOrigin(x, y);
  return y;
}

void TGIS_FileSDTS_RPE::readRaster(int32_t rows, int32_t cols) {
  const TGIS_FileSDTS_LayerDef& l = Layers[size_t(layer_)];
  const int32_t cat = findCatalog(l.CMNM);
  if (cat < 0) GisRaiseBadFormat(Path);
  // Cells are held in memory: the module must hold at least one byte per
  // cell, so a header claiming more cells than the file holds allocates
  // nothing.
  Cells.clear();
  // The schema index is valid here because LoadRasterData already refused a layer whose CMNM has
  // no schema entry.
  const std::string fmt = DDSH[size_t(findDDSHIndex(l.CMNM))].FMT;
  bool sized = false;
  readModule(
      Catalog[size_t(cat)].FILE,
      [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
        readCELLRecord(r, f, rows, cols);
      },
      [&](TGIS_FileSDTS_ISO8211& r) {
        TGIS_FileSDTS_DDAEntry* e = r.FindDDA("CVLS");
        const bool binary = e && !e->Fields.empty() && e->Fields[0].Format == 'B';
        if (binary) {
          // A binary CVLS subfield is decoded with the schema's cell format and its width in bits.
          e->Fields[0].Conversion = fmt;
          // The width comes from the conversion form.
          e->Fields[0].Width = TGIS_FileSDTS_ISO8211::bitLength(fmt);
          if (e->Fields[0].Width == 0) GisRaiseBadFormat(r.Path());
        }
        // The grid is allocated once the module's size is known: binary
        // cells take their size each, text cells ("R", "I") at least one
        // byte (a digit or the delimiter of an empty value).
        if (!sized) {
          sized = true;
          const double bytesPerCell = binary ? double(dataSize_) : 1.0;
          // Example: 1000 by 1000 BI16 cells need at least 2,000,000 bytes; a smaller module is
          // refused before any allocation.
          if (double(rows) * double(cols) * bytesPerCell > double(r.Size())) GisRaiseBadFormat(r.Path());
          // Every cell starts as VoidValue, so cells that no record covers read as void.
          Cells.assign(size_t(rows) * size_t(cols), VoidValue);
        }
      });
  ModulesRead.insert(gisFileSDTS_CELL);
}

namespace {

// Copies through memcpy because field bytes have no alignment guarantee, then converts from
// big-endian.
uint32_t be16(const uint8_t* q) {
  uint16_t v;
  std::memcpy(&v, q, 2);
  return be16toh(v);
}
uint32_t be32(const uint8_t* q) {
  uint32_t v;
  std::memcpy(&v, q, 4);
  return be32toh(v);
}

}  // namespace

// Vectorised: these loops are nearly all of the reading.
template <int Bytes, class Decode>
[[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]] void TGIS_FileSDTS_RPE::storeCells(const uint8_t* p, size_t n, float* out, Decode decode) const {
  // Bytes is the stride between cells. With conversion off, decoded values are stored unchanged.
  if (!convert_) {
    for (size_t i = 0; i < n; ++i) out[i] = decode(p + i * Bytes);
    return;
  }
  const float fill = fill_, none = none_;
  for (size_t i = 0; i < n; ++i) {
    const float v = decode(p + i * Bytes);
    out[i] = v == fill ? none : v;
  }
}

void TGIS_FileSDTS_RPE::readCELLRecord(const TGIS_FileSDTS_ISO8211& r,
                                       const std::vector<TGIS_FileSDTS_DirEntry>& f, int32_t rows, int32_t cols) {
  const TGIS_FileSDTS_Occurrence cell = GisSDTSField(r, f, "CELL");
  if (cell.Raw.empty()) return;
  int32_t row = 0, col = 0;
  // Both row and column indices are required; a record lacking either fails the whole read.
  if (!cell.Integer("ROWI", row) || !cell.Integer("COLI", col)) GisRaiseBadFormat(r.Path());
  // Rows and columns are numbered from the layer definition's scan origin
  // (SORI, SOCI: 0 or 1), as GDAL reads them.
  const TGIS_FileSDTS_LayerDef& l = Layers[size_t(layer_)];
  // Example: SORI 1 and ROWI 1 give grid row 0. Indices are widened to 64 bits before the bounds
  // test, so the subtraction cannot overflow.
  const int64_t r0 = int64_t(row) - l.SORI, c0 = int64_t(col) - l.SOCI;
  if (r0 < 0 || r0 >= rows || c0 < 0 || c0 >= cols) GisRaiseBadFormat(r.Path());
  float* out = Cells.data() + size_t(r0) * size_t(cols) + size_t(c0);
  // A record may fill only the rest of its own row; room is the number of cells from c0 to the
  // row's end.
  const size_t room = size_t(cols) - size_t(c0);
  // Binary cells (the usual case) are decoded straight from the field's
  // bytes, most significant byte first.
  const TGIS_FileSDTS_DDAEntry* cvls = r.FindDDA("CVLS");
  const auto field = std::find_if(f.begin(), f.end(), [](const TGIS_FileSDTS_DirEntry& e) { return e.Tag == "CVLS"; });
  // The fast path needs a single binary subfield and a type of up to 4 bytes. Float64 and text
  // cells go through the occurrence path below.
  if (cvls && field != f.end() && cvls->Fields.size() == 1 && cvls->Fields[0].Format == 'B' &&
      (dataType_ == gisFileSDTS_dspInt16 || dataType_ == gisFileSDTS_dspUInt16 ||
       dataType_ == gisFileSDTS_dspInt32 || dataType_ == gisFileSDTS_dspUInt32 ||
       dataType_ == gisFileSDTS_dspFloat32 || dataType_ == gisFileSDTS_dspInt8 || dataType_ == gisFileSDTS_dspUInt8)) {
    const uint8_t* p = field->Data.data();
    size_t len = field->Data.size();
    if (len > 0 && p[len - 1] == GisISO8211FieldTerminator) --len;
    // A trailing partial cell, if any, is dropped by the integer division.
    const size_t w = size_t(dataSize_), n = len / w;
    // Every cell must lie inside the grid.
    if (n > room) GisRaiseBadFormat(r.Path());
    // One loop per cell type (the type's size is the cell size); fill
    // values become the void value as they are stored.
    switch (dataType_) {
      case gisFileSDTS_dspInt8: storeCells<1>(p, n, out, [](const uint8_t* q) { return float(int8_t(q[0])); }); break;
      case gisFileSDTS_dspUInt8: storeCells<1>(p, n, out, [](const uint8_t* q) { return float(q[0]); }); break;
      case gisFileSDTS_dspInt16: storeCells<2>(p, n, out, [](const uint8_t* q) { return float(int16_t(be16(q))); }); break;
      case gisFileSDTS_dspUInt16: storeCells<2>(p, n, out, [](const uint8_t* q) { return float(be16(q)); }); break;
      case gisFileSDTS_dspInt32: storeCells<4>(p, n, out, [](const uint8_t* q) { return float(int32_t(be32(q))); }); break;
      case gisFileSDTS_dspFloat32:
        storeCells<4>(p, n, out, [](const uint8_t* q) {
          const uint32_t u = be32(q);
          float v;
          std::memcpy(&v, &u, 4);
          return v;
        });
        break;
      // The remaining type here is the unsigned 32-bit one.
      default: storeCells<4>(p, n, out, [](const uint8_t* q) { return float(be32(q)); });
    }
    return;
  }
  // Text cells: each repetition of CVLS is one cell, and an unparsable value becomes VoidValue.
  const std::vector<TGIS_FileSDTS_Occurrence> values = GisSDTSFields(r, f, "CVLS");
  // Every cell must lie inside the grid.
  if (values.size() > room) GisRaiseBadFormat(r.Path());
  for (const auto& o : values) {
    double v;
    const float c = o.RealAt(0, v) ? float(v) : VoidValue;
    *out++ = convert_ && c == fill_ ? none_ : c;
  }
}

// ---------------------------------------------------------------- vector

TGIS_FileSDTS_TVP::TGIS_FileSDTS_TVP(const TGIS_FileSDTS& source) : TGIS_FileSDTS(source) {}

// Totals the STAT record counts of exactly the modules that LoadVectorData and LoadVectorAttr
// report on; a negative count adds nothing.
void TGIS_FileSDTS_TVP::InitializeBusy() {
  busyTotal_ = 0;
  busyPosition_ = 0;
  for (const auto& c : Catalog) {
    if (c.EXTR == "Y" || c.NAME.empty()) continue;
    const char k = c.NAME[0];
    if (k == 'N' || (k == 'L' && c.NAME != "LDEF") || k == 'P' || k == 'A' || k == 'B')
      busyTotal_ += std::max(c.NREC, 0);
  }
}

// Negative steps are ignored, so the position never goes backwards.
void TGIS_FileSDTS_TVP::busy(int32_t grow) {
  busyPosition_ += std::max(grow, 0);
  if (OnBusy) OnBusy(busyPosition_, busyTotal_);
}

void TGIS_FileSDTS_TVP::LoadVectorData() {
  busy(0);
  for (const auto& c : Catalog) {
    if (c.EXTR == "Y" || c.NAME.empty()) continue;
    // Modules are picked by the first letter of their name: N for points, L (except LDEF) for
    // lines, P for polygons. Others are skipped without advancing progress.
    if (c.NAME[0] == 'N') readPNTS(c);
    else if (c.NAME[0] == 'L' && c.NAME != "LDEF") readLINE(c);
    else if (c.NAME[0] == 'P') readPOLY(c);
    else continue;
    busy(c.NREC);
  }
}

// The primary and secondary lists are appended to, not cleared.
void TGIS_FileSDTS_TVP::LoadVectorAttr() {
  // Primary ("A...") and secondary ("B...") attribute modules: features
  // refer to records of both.
  busy(0);
  for (const auto& c : Catalog)
    if (c.EXTR != "Y" && !c.NAME.empty() && (c.NAME[0] == 'A' || c.NAME[0] == 'B')) {
      readATPR(c, c.NAME[0] == 'B');
      busy(c.NREC);
    }
}

// Points from every point module are appended, with coordinates already transformed by the first
// IREF.
void TGIS_FileSDTS_TVP::readPNTS(const TGIS_FileSDTS_CatDir& c) {
  readModule(
      c.FILE,
      [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
        const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "PNTS");
        if (o.Raw.empty()) return;
        TGIS_FileSDTS_Point p;
        text(o, "MODN", p.MODN);
        integer(o, "RCID", p.RCID);
        text(o, "OBRP", p.OBRP);
        const TGIS_FileSDTS_Occurrence s = GisSDTSField(r, f, "SADR");
        if (!s.Raw.empty()) {
          const TGIS_Point3D q = applyIREF(sadrPoint(s));
          p.X = q.X, p.Y = q.Y, p.Z = q.Z;
        }
        p.ATID = extRefs(GisSDTSFields(r, f, "ATID"));
        Points.push_back(std::move(p));
      },
      [&](TGIS_FileSDTS_ISO8211& r) { setSADRConversions(r); });
  ModulesRead.insert(gisFileSDTS_PNTS);
}

void TGIS_FileSDTS_TVP::readLINE(const TGIS_FileSDTS_CatDir& c) {
  readModule(
      c.FILE,
      [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
        const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "LINE");
        if (o.Raw.empty()) return;
        TGIS_FileSDTS_Line l;
        text(o, "MODN", l.MODN);
        integer(o, "RCID", l.RCID);
        text(o, "OBRP", l.OBRP);
        for (const auto& s : GisSDTSFields(r, f, "SADR")) l.Vertices.push_back(applyIREF(sadrPoint(s)));
        l.ATID = extRefs(GisSDTSFields(r, f, "ATID"));
        Lines.push_back(std::move(l));
      },
      [&](TGIS_FileSDTS_ISO8211& r) { setSADRConversions(r); });
  ModulesRead.insert(gisFileSDTS_LINE);
}

// Polygons keep only their identity and attribute references; no geometry is read here.
void TGIS_FileSDTS_TVP::readPOLY(const TGIS_FileSDTS_CatDir& c) {
  readModule(c.FILE, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, "POLY");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_Polygon p;
    text(o, "MODN", p.MODN);
    integer(o, "RCID", p.RCID);
    text(o, "OBRP", p.OBRP);
    p.ATID = extRefs(GisSDTSFields(r, f, "ATID"));
    Polygons.push_back(std::move(p));
  });
  ModulesRead.insert(gisFileSDTS_POLY);
}

void TGIS_FileSDTS_TVP::readATPR(const TGIS_FileSDTS_CatDir& c, bool secondary) {
  readModule(c.FILE, [&](TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& f) {
    const TGIS_FileSDTS_Occurrence o = GisSDTSField(r, f, secondary ? "ATSC" : "ATPR");
    if (o.Raw.empty()) return;
    TGIS_FileSDTS_AttrbPrim a;
    text(o, "MODN", a.MODN);
    a.MODN = GisTrimBlanks(a.MODN);
    integer(o, "RCID", a.RCID);
    integer(o, "OBID", a.OBID);
    // The attributes: the record's field that is neither its record
    // identifier nor the module and record id (ATTP in primary modules,
    // ATTS in secondary ones, as a rule).
    std::string tag = secondary ? "ATTS" : "ATTP";
    // The first directory entry other than the record identifier and the module's id field, and
    // carrying data, is taken as the attribute field. The default tag applies only when no such
    // entry exists.
    for (const TGIS_FileSDTS_DirEntry& e : f)
      if (e.Tag != "0001" && e.Tag != "ATPR" && e.Tag != "ATSC" && !e.Tag.empty() && !e.Data.empty()) {
        tag = e.Tag;
        break;
      }
    const TGIS_FileSDTS_Occurrence v = GisSDTSField(r, f, tag);
    for (size_t i = 0; i < v.Raw.size(); ++i) {
      // Fields is indexed in step with Raw, one description per subfield value.
      const TGIS_FileSDTS_DDAField& d = (*v.Fields)[i];
      TGIS_FileSDTS_AttribDef def;
      def.Name = GisTrimBlanks(d.Label);
      def.Format = std::string(1, d.Format);
      def.Width = d.Width;
      double num;
      // Binary values become integer text, truncated toward zero; all other values keep their raw,
      // untrimmed text.
      if (d.Format == 'B' && v.RealAt(i, num)) def.Value = std::to_string(int64_t(num));
      else def.Value = std::string(v.Raw[i]);
      a.Attributes.push_back(std::move(def));
    }
    if (secondary) SecondaryAttributes.push_back({std::move(a.MODN), a.RCID, std::move(a.Attributes)});
    else Attributes.push_back(std::move(a));
  });
  ModulesRead.insert(secondary ? gisFileSDTS_ATSC : gisFileSDTS_ATPR);
}

// Searches primary attributes before secondary ones and returns the first match on module name and
// record id. The pointer points into those vectors, so it is only valid until they grow.
const std::vector<TGIS_FileSDTS_AttribDef>* TGIS_FileSDTS_TVP::getPointAttr(const std::string& modn,
                                                                           int32_t rcid) const {
  if (modn.empty()) return nullptr;
  for (const auto& a : Attributes)
    if (a.MODN == modn && a.RCID == rcid) return &a.Attributes;
  for (const auto& a : SecondaryAttributes)
    if (a.MODN == modn && a.RCID == rcid) return &a.Attributes;
  return nullptr;
}

// The first primary record's list, which callers can use as the template of attribute names and
// formats.
const std::vector<TGIS_FileSDTS_AttribDef>* TGIS_FileSDTS_TVP::GetAttributesList() const {
  return Attributes.empty() ? nullptr : &Attributes[0].Attributes;
}

const std::vector<TGIS_FileSDTS_AttribDef>* TGIS_FileSDTS_TVP::GetLineAttributesList() const {
  if (Lines.empty()) return nullptr;
  const std::vector<const std::vector<TGIS_FileSDTS_AttribDef>*> lists = GetLineAttr(0);
  return lists.empty() ? nullptr : lists[0];
}

// line must be a valid index into Lines. References that resolve to no attribute record are left
// out, so the result may be shorter than ATID.
std::vector<const std::vector<TGIS_FileSDTS_AttribDef>*> TGIS_FileSDTS_TVP::GetLineAttr(int32_t line) const {
  std::vector<const std::vector<TGIS_FileSDTS_AttribDef>*> out;
  for (const TGIS_FileSDTS_ExtRef& ref : Lines[size_t(line)].ATID)
    if (const auto* a = getPointAttr(ref.MODN, ref.RCID)) out.push_back(a);
  return out;
}
