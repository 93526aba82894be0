// Spatial data transfers: a folder of ISO 8211 module files listed by a
// catalog module (xxxxCATD.DDF). TGIS_FileSDTS reads the catalog and the
// global modules (statistics, identification, internal and external
// spatial references, spatial domain, data dictionary) and answers which
// profile the transfer follows; TGIS_FileSDTS_RPE reads the raster profile's
// grid (raster and layer definitions, cell modules) and TGIS_FileSDTS_TVP
// the vector profile's points, lines, polygons and primary attributes.
//
// Every module is read through the open-info record of the file the user
// named (the transfer's folder, names matched without regard to case).
// Records keep the standard's subfield mnemonics as member names.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisTypes.h"
#include "engine/formats/exchange/iso8211/GisFileISO8211.h"

namespace cc::files {
class OpenInfo;
}

enum TGIS_FileSDTS_ModulesType {
  gisFileSDTS_IDEN, gisFileSDTS_CATS, gisFileSDTS_CATX, gisFileSDTS_IREF, gisFileSDTS_XREF,
  gisFileSDTS_SPDM, gisFileSDTS_DDDF, gisFileSDTS_DDOM, gisFileSDTS_DDSH, gisFileSDTS_STAT,
  gisFileSDTS_RSDF, gisFileSDTS_LDEF, gisFileSDTS_CELL, gisFileSDTS_PNTS, gisFileSDTS_LINE,
  gisFileSDTS_POLY, gisFileSDTS_ATPR, gisFileSDTS_ATSC
};

struct TGIS_FileSDTS_ExtRef {
  std::string MODN;
  int32_t RCID = 0;
};

struct TGIS_FileSDTS_CatDir {
  std::string MODN;
  int32_t RCID = 0;
  std::string NAME, TYPE, VOLM, FILE, RECD, EXTR, MVER, COMT;
  int32_t NREC = 0, NSAD = 0;
};

struct TGIS_FileSDTS_CatSpat {
  std::string MODN;
  int32_t RCID = 0;
  std::string NAME, TYPE, DOMN, MAP, THEM, AGOB, AGTP, COMT;
};

struct TGIS_FileSDTS_Ident {
  std::string MODN;
  int32_t RCID = 0;
  std::string STID, STVS, DOCU, PRID, PRVS, PDOC, TITL, DAID, DAST, MPDT, DCDT;
  int32_t SCAL = 0;
  std::string COMT, FFYN, VGYN, GTYN, RCYN;
  int32_t EXSP = 0, FTLV = 0, CDLV = 0;
  std::string NGDM;
  std::vector<TGIS_FileSDTS_ExtRef> ATID;
};

struct TGIS_FileSDTS_IntRef {
  std::string MODN;
  int32_t RCID = 0;
  std::string COMT, SATP, XLBL, YLBL, HFMT, VFMT;
  double SFAX = 1, SFAY = 1, SFAZ = 1, XORG = 0, YORG = 0, ZORG = 0, XHRS = 0, YHRS = 0, VRES = 0;
  std::vector<TGIS_FileSDTS_ExtRef> DMID;
};

struct TGIS_FileSDTS_VertAttrb {
  std::string VDAT, VEM, ATLB, AUTH;
};

struct TGIS_FileSDTS_SoundAttrb {
  std::string SDAT, SEM, ATLB, AUTH;
};

struct TGIS_FileSDTS_ExtSpRef {
  std::string MODN;
  int32_t RCID = 0;
  std::string COMT, RDOC, RSNM, VDAT, SDAT, HDAT, ZONE, PROJ;
  std::vector<TGIS_FileSDTS_ExtRef> ATID;
  std::vector<TGIS_FileSDTS_VertAttrb> VATT;
  std::vector<TGIS_FileSDTS_SoundAttrb> SATT;
};

struct TGIS_FileSDTS_SpDomain {
  std::string MODN;
  int32_t RCID = 0;
  std::string DTYP, DSTP, COMT;
  std::vector<TGIS_Point3D> Points;
};

struct TGIS_FileSDTS_DataDirDef {
  std::string MODN;
  int32_t RCID = 0;
  std::string EORA, EALB, SRCE, DFIN, AUTH, ADSC;
};

struct TGIS_FileSDTS_DataDirDom {
  std::string MODN;
  int32_t RCID = 0;
  std::string ATLB, AUTH, ATYP, ADVF, ADMU, RAVA;
  double DVAL = 0;
  std::string DVDF;
};

struct TGIS_FileSDTS_DataDirSch {
  std::string MODN;
  int32_t RCID = 0;
  std::string NAME, TYPE, ETLB, EUTH, ATLB, AUTH, FMT, UNIT;
  double PREC = 0;
  int32_t MXLN = 0;
  std::string KEY;
};

class TGIS_FileSDTS {
public:
  TGIS_FileSDTS() = default;
  virtual ~TGIS_FileSDTS() = default;

  // Reads the catalog of the transfer the record's file belongs to, then
  // the global modules. A missing catalog or listed module raises the open
  // error naming it; a damaged one the bad-format error.
  void Open(const cc::files::OpenInfo& info);
  // Reads only the catalog and the identification (the profile tests need
  // no more).
  void OpenIdentification(const cc::files::OpenInfo& info);

  bool IsSTVP() const;
  bool IsSRPE() const;
  std::string GetFullInfo() const;
  TGIS_UnitsType getUnitType() const;

  template <class T>
  static int32_t findRCIDIndex(const std::vector<T>& records, int32_t rcid) {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].RCID == rcid) return int32_t(i);
    return -1;
  }
  int32_t findDDSHIndex(const std::string& name) const;
  int32_t findDDOMIndexByDVDF(const std::string& word) const;
  int32_t findDDOMIndexByRAVA(const std::string& text) const;
  // The first catalog entry of that name from this transfer; -1 when none.
  int32_t findCatalog(const std::string& name) const;

  std::string Path;
  std::set<TGIS_FileSDTS_ModulesType> ModulesRead;
  TGIS_FileSDTS_Ident Ident;
  std::vector<TGIS_FileSDTS_CatDir> Catalog;
  std::vector<TGIS_FileSDTS_CatSpat> CatSpat;
  std::vector<TGIS_FileSDTS_IntRef> IntRefs;
  std::vector<TGIS_FileSDTS_ExtSpRef> ExtRefs;
  std::vector<TGIS_FileSDTS_SpDomain> SpDomains;
  std::vector<TGIS_FileSDTS_DataDirDef> DDDF;
  std::vector<TGIS_FileSDTS_DataDirDom> DDOM;
  std::vector<TGIS_FileSDTS_DataDirSch> DDSH;

protected:
  using RecordFunc = std::function<void(TGIS_FileSDTS_ISO8211& r,
                                        const std::vector<TGIS_FileSDTS_DirEntry>& fields)>;
  // Opens the module file (as the catalog names it) and reads its records;
  // prepare, when given, runs on the reader before the first record (to
  // set conversions).
  void readModule(const std::string& file, const RecordFunc& each,
                  const std::function<void(TGIS_FileSDTS_ISO8211&)>& prepare = nullptr) const;
  void readModuleEntry(const std::string& name, const RecordFunc& each,
                       const std::function<void(TGIS_FileSDTS_ISO8211&)>& prepare = nullptr) const;
  // Binary SADR subfields take the internal reference's formats.
  void setSADRConversions(TGIS_FileSDTS_ISO8211& r) const;
  // X, Y, Z of the k-th point of a SADR field, scaled and moved by the
  // internal reference (X = SFAX x + XORG).
  static TGIS_Point3D sadrPoint(const TGIS_FileSDTS_Occurrence& o);
  TGIS_Point3D applyIREF(const TGIS_Point3D& p) const;

  const cc::files::OpenInfo* info_ = nullptr;

private:
  void readCatalog();
  void readSTAT();
  void readIDEN(const std::string& file);
  void readIREF(const std::string& file);
  void readXREF(const std::string& file);
  void readSPDM(const std::string& file);
  void readCATS(const std::string& file);
  void readDDDF(const std::string& file);
  void readDDOM(const std::string& file);
  void readDDSH(const std::string& file);
};

// The occurrence of the field tagged `tag` among a record's fields (the
// first one); Raw empty when the record or the module lacks it.
TGIS_FileSDTS_Occurrence GisSDTSField(const TGIS_FileSDTS_ISO8211& r,
                                      const std::vector<TGIS_FileSDTS_DirEntry>& fields,
                                      std::string_view tag);
std::vector<TGIS_FileSDTS_Occurrence> GisSDTSFields(const TGIS_FileSDTS_ISO8211& r,
                                                    const std::vector<TGIS_FileSDTS_DirEntry>& fields,
                                                    std::string_view tag);

// ---------------------------------------------------------------- raster

enum TGIS_FileSDTS_DSpDataType {
  gisFileSDTS_dspNil, gisFileSDTS_dspUInt8, gisFileSDTS_dspUInt16, gisFileSDTS_dspUInt32,
  gisFileSDTS_dspInt8, gisFileSDTS_dspInt16, gisFileSDTS_dspInt32, gisFileSDTS_dspInt64,
  gisFileSDTS_dspFloat32, gisFileSDTS_dspFloat64
};

struct TGIS_FileSDTS_RasterDef {
  std::string MODN;
  int32_t RCID = 0;
  std::string OBRP;
  int32_t RWXT = 0, CLXT = 0;
  int32_t NLAY = 0;
  TGIS_FileSDTS_ExtRef ISID;
  bool HasOrigin = false;
  double X = 0, Y = 0, Z = 0;
  std::vector<TGIS_FileSDTS_ExtRef> LYID;
};

struct TGIS_FileSDTS_LayerDef {
  std::string MODN;
  int32_t RCID = 0;
  std::string CMNM, LLBL, CODE;
  int32_t NROW = 0, NCOL = 0, SORI = 0, SOCI = 0;
  std::string INTR;
};

class TGIS_FileSDTS_RPE : public TGIS_FileSDTS {
public:
  explicit TGIS_FileSDTS_RPE(const TGIS_FileSDTS& source);

  // Reads the raster and layer definitions and the cells of raster 0,
  // layer 0 (the grid the layer shows): fill values become the void value.
  // A damaged cell module, a cell record outside the grid or a cell format
  // the reader does not know raises bad format.
  void LoadRasterData();

  int32_t getNumLayers() const { return Rasters.empty() ? 0 : Rasters[0].NLAY; }
  int32_t getNumRows() const { return Rasters.empty() ? 0 : Rasters[0].RWXT; }
  int32_t getNumColumns() const { return Rasters.empty() ? 0 : Rasters[0].CLXT; }
  double getXSize() const;
  double getYSize() const;
  static TGIS_FileSDTS_DSpDataType dataTypeOf(const std::string& fmt, int32_t& bytes);
  TGIS_FileSDTS_DSpDataType getDataType() const { return dataType_; }
  int32_t getDataSize() const { return dataSize_; }
  // DVAL of the first dictionary domain record whose DVDF holds the word;
  // false when none.
  bool domainValue(const std::string& word, double& v) const;
  // The fill, void, smallest and largest values of the dictionary (NaN
  // when it has none).
  double getNullValue() const;
  double getMissingValue() const;
  double getMinValue() const;
  double getMaxValue() const;
  // The centre of the upper-left cell.
  bool getOrigin(double& x, double& y) const;
  double getOriginX() const;
  double getOriginY() const;
  // The cells of the grid (see Cells).
  const std::vector<float>& getRasterData() const { return Cells; }
  // Fill cells take the void value (nothing changes when the two are
  // equal or either is missing): those held, and those read afterwards as
  // they are stored.
  void convertRaster();
  const TGIS_FileSDTS_LayerDef* Layer() const { return layer_ < 0 ? nullptr : &Layers[size_t(layer_)]; }

  std::vector<TGIS_FileSDTS_RasterDef> Rasters;
  std::vector<TGIS_FileSDTS_LayerDef> Layers;
  // Cells of the grid, row after row from the top, void where no cell
  // record covers them.
  std::vector<float> Cells;
  float VoidValue = -32767.0f;

private:
  void readRSDF();
  void readLDEF();
  void readRaster(int32_t rows, int32_t cols);
  // One cell record: its values into the grid, checked against it.
  void readCELLRecord(const TGIS_FileSDTS_ISO8211& r, const std::vector<TGIS_FileSDTS_DirEntry>& fields,
                      int32_t rows, int32_t cols);
  TGIS_FileSDTS_DSpDataType dataType_ = gisFileSDTS_dspNil;
  int32_t dataSize_ = 0;
  int32_t layer_ = -1;
  // n cells of Bytes bytes each from p into out, fill values replaced.
  template <int Bytes, class Decode>
  void storeCells(const uint8_t* p, size_t n, float* out, Decode decode) const;
  // Fill values to replace by the void value (see convertRaster).
  bool convert_ = false;
  float fill_ = 0, none_ = 0;
};

// ---------------------------------------------------------------- vector

struct TGIS_FileSDTS_AttribDef {
  std::string Name, Format;
  int32_t Width = 0;
  std::string Value;
};

struct TGIS_FileSDTS_Point {
  std::string MODN;
  int32_t RCID = 0;
  std::string OBRP;
  double X = 0, Y = 0, Z = 0;
  std::vector<TGIS_FileSDTS_ExtRef> ATID;
};

struct TGIS_FileSDTS_Line {
  std::string MODN;
  int32_t RCID = 0;
  std::string OBRP;
  std::vector<TGIS_FileSDTS_ExtRef> ATID;
  std::vector<TGIS_Point3D> Vertices;
};

struct TGIS_FileSDTS_Polygon {
  std::string MODN;
  int32_t RCID = 0;
  std::string OBRP;
  std::vector<TGIS_FileSDTS_ExtRef> ATID;
};

struct TGIS_FileSDTS_AttrbPrim {
  std::string MODN;
  int32_t RCID = 0;
  int32_t OBID = 0;
  std::vector<TGIS_FileSDTS_AttribDef> Attributes;
};

// A record of a secondary attribute module (field ATSC, attributes in
// ATTS): features refer to it as to a primary one.
struct TGIS_FileSDTS_AttrbSec {
  std::string MODN;
  int32_t RCID = 0;
  std::vector<TGIS_FileSDTS_AttribDef> Attributes;
};

class TGIS_FileSDTS_TVP : public TGIS_FileSDTS {
public:
  explicit TGIS_FileSDTS_TVP(const TGIS_FileSDTS& source);

  // Progress while the modules are read: called with (position, total)
  // before the first module and after each, the position grown by the
  // module's record count (NREC, from the statistics module).
  std::function<void(int32_t position, int32_t total)> OnBusy;
  // The total: the record counts of the point, line (not LDEF), polygon
  // and attribute modules ("N", "L", "P", "A" and "B" names).
  void InitializeBusy();

  void LoadVectorData();
  void LoadVectorAttr();

  int32_t getPointsCount() const { return int32_t(Points.size()); }
  int32_t getLinesCount() const { return int32_t(Lines.size()); }
  int32_t getPolygonsCount() const { return int32_t(Polygons.size()); }
  int32_t getLinePointCount(int32_t line) const { return int32_t(Lines[size_t(line)].Vertices.size()); }
  TGIS_Point getLinePoint(int32_t line, int32_t vertex) const {
    const TGIS_Point3D& p = Lines[size_t(line)].Vertices[size_t(vertex)];
    return {p.X, p.Y};
  }
  // The attribute lists of a line's references (their primary attribute
  // records, in reference order).
  std::vector<const std::vector<TGIS_FileSDTS_AttribDef>*> GetLineAttr(int32_t line) const;
  // The attribute list of the first attribute record with that module
  // name and record id, primary records first, then secondary ones;
  // nullptr when none.
  const std::vector<TGIS_FileSDTS_AttribDef>* getPointAttr(const std::string& modn, int32_t rcid) const;
  // The attribute list of the first primary attribute record; nullptr when
  // there is none.
  const std::vector<TGIS_FileSDTS_AttribDef>* GetAttributesList() const;
  // The first attribute list the first line refers to; nullptr when there
  // is none.
  const std::vector<TGIS_FileSDTS_AttribDef>* GetLineAttributesList() const;

  std::vector<TGIS_FileSDTS_Point> Points;
  std::vector<TGIS_FileSDTS_Line> Lines;
  std::vector<TGIS_FileSDTS_Polygon> Polygons;
  std::vector<TGIS_FileSDTS_AttrbPrim> Attributes;
  std::vector<TGIS_FileSDTS_AttrbSec> SecondaryAttributes;

private:
  void readPNTS(const TGIS_FileSDTS_CatDir& c);
  void readLINE(const TGIS_FileSDTS_CatDir& c);
  void readPOLY(const TGIS_FileSDTS_CatDir& c);
  // A primary (field ATPR, attributes ATTP) or, with secondary, a
  // secondary attribute module (ATSC, ATTS).
  void readATPR(const TGIS_FileSDTS_CatDir& c, bool secondary = false);
  void busy(int32_t grow);
  int32_t busyTotal_ = 0, busyPosition_ = 0;
};
