// The tile-store pyramid: a raster image or a grid of 32-bit values kept in
// two SQL tables as square cells of 512 x 512 pixels. Level factor 1 holds
// the image at full resolution; each coarser level (2, 4, 8 ...) halves it,
// one cell covering 2 x 2 cells of the level below.
//
// Tables: one master table (one row a raster: NAME, extent, PIXELSIZE,
// IMAGETYPE, NCOMPRESS, NLEVEL, SRTEXT) and per raster a cell table named
// by the connection parameter Layer (NLEVEL, NROW, NCOL, CELL). Every name
// is a dialect token (GisSqlDialect.h). Cells are encoded by kind: 0 BMP
// file image, 1 JPEG colour, 2 JPEG grey, 3/4/5 PNG of 24/8/1 bits, 6 zlib
// of the grid stream form (int32 version, uint16 rows, uint16 columns,
// rows x columns float32, little-endian).
//
// Writing: the writer constructor creates the tables and the master row,
// Write / WriteGrid store level-1 blocks, FinalizeWrite builds the coarser
// levels from the level below (a 2 x 2 box average for images, every
// second sample for grids), raising the master row's NLEVEL as it goes.
// On SQLite and PostgreSQL the raster is built under another name and
// swapped in for an older raster of the name in one transaction at the end
// of a completed FinalizeWrite, so that an end at any point leaves the old
// raster or the new one whole. A writer that ends before (a failed or
// aborted export), or that was given no block, drops what it built and
// leaves the old raster as it was. Elsewhere the older raster is dropped
// first and the raster is built in place. A cell written again
// replaces the stored one (its row is deleted first), so a key never has
// two rows.
//
// Reading: Open reads the master row; SetScope (extent, scale) picks the
// coarsest level whose pixel is no larger than a screen pixel and the cells
// covering the extent; MoveFirst / MoveNext walk them, top row first. The
// 15 most recently read cells are kept decoded. A missing cell reads as
// black (images) or 32768 (grids). A stored cell whose bytes do not decode
// to 512 x 512 reads as missing.
//
// The database is reached through two back-ends that differ in the data
// access only: ADO-like (connection string ADO=) and dbExpress-like
// (DriverName= and its parameters), both through the shared connection
// pool. The ADO back-end stores one extra zero byte after each cell (as
// stores of other programs expect); reading hands the decoders the whole
// stored value, and each decoder stops at its own end, so a cell written
// by either back-end reads the same through both.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/database/GisSharedConnections.h"
#include "engine/database/pixelstore/GisPixelStoreWriters.h"
#include "engine/raster/writers/GisFilePixel.h"
#include "platform/Bitmap24.h"

enum TGIS_PixelStoreType2 : int32_t {
  gisPixelStoreTypeBMP = 0,
  gisPixelStoreTypeJPEG24 = 1,
  gisPixelStoreTypeJPEG8 = 2,
  gisPixelStoreTypePNG24 = 3,
  gisPixelStoreTypePNG8 = 4,
  gisPixelStoreTypePNG1 = 5,
  gisPixelStoreTypeGRID = 6
};

// A grid of 32-bit values indexed [row][column].
class TGIS_GridClass {
public:
  TGIS_GridClass(int32_t rows = 0, int32_t cols = 0) { Resize(rows, cols); }
  void Resize(int32_t rows, int32_t cols);
  // Every value 32768.
  void Clear();
  void Assign(const TGIS_GridArray& grid);
  void Assign(const TGIS_GridClass& other) { *this = other; }
  // The stream form. Loading checks the counts against the bytes and
  // refuses (false, the grid unchanged) a form that does not hold them.
  bool LoadFromStream(const uint8_t* data, size_t size);
  std::string SaveToStream() const;
  void SaveToFile(const std::string& path) const;
  // Copies source samples into the destination rectangle: destination
  // column i takes source column round(i * sw / dw + source left), likewise
  // rows; rectangles are [left, right) x [top, bottom).
  void CopyRect(const TRect& dst, const TGIS_GridArray& src, const TRect& srcRect);
  int32_t Rows = 0, Cols = 0;
  TGIS_GridArray Grid;
};

// What the cursor shows of the current cell.
struct TGIS_PixelStoreCell2 {
  const Bitmap24* Bitmap = nullptr;
  const TGIS_GridClass* Grid = nullptr;
  TGIS_Extent Extent{};
};

class TGIS_FilePixelStoreAbstract2 : public TGIS_FilePixel {
public:
  static constexpr int32_t CellSize = 512;
  static constexpr size_t CacheSize = 15;
  static constexpr float FillValue = 32768.0f;

  // For reading: set Path (the connection file), then Open.
  TGIS_FilePixelStoreAbstract2();
  ~TGIS_FilePixelStoreAbstract2() override;

  // ---- parameters and recognition
  std::string getSQLParameter(const std::string& name) const;
  void setSQLParameter(const std::string& name, const std::string& value);
  // 0 not a store of this generation, 1 ADO (also a path with no file), 2
  // dbExpress; reads only the connection file.
  int32_t doPrerecognize(const std::string& path) const;
  virtual bool Prerecognize(const std::string& path) const = 0;

  // ---- commands
  void prepareCommandList();
  const std::string& getCmd(int32_t index) const;
  std::string prepareSelectCommand(const std::string& table, const std::string& filter) const;
  std::string prepareFilterCell(int32_t factor, int32_t col, int32_t row) const;
  std::string prepareAppendCommand(const std::string& table) const;
  std::string prepareUpdateCommand(const std::string& table) const;
  std::string getTableMaster() const { return getCmd(20); }
  int32_t getCellSize() const { return CellSize; }

  // ---- back-end primitives
  virtual void sqlConnect(const std::string& folder) = 0;
  virtual void sqlDisconnect() = 0;
  virtual void sqlTransactStart() = 0;
  virtual void sqlTransactCommit() = 0;
  virtual void sqlTransactRollback() = 0;
  virtual void sqlExec(const std::string& sql) = 0;
  virtual void sqlQueryOpen(const std::string& sql) = 0;
  virtual void sqlQueryClose() = 0;
  virtual void sqlQueryMoveFirst() = 0;
  virtual void sqlQueryMoveNext() = 0;
  virtual bool sqlQueryEof() = 0;
  // The field's bytes; empty for NULL.
  virtual std::string sqlQueryGetCell(const std::string& name) = 0;
  virtual cc::db::DbValue sqlQueryGetField(const std::string& name) = 0;
  virtual void sqlTableOpenWrite(const std::string& table, const std::string& filter) = 0;
  virtual bool sqlTableEof() = 0;
  virtual void sqlTableAppend(const std::string& table) = 0;
  virtual void sqlTablePost() = 0;
  virtual void sqlTableClose() = 0;
  virtual void sqlTableSetCell(const std::string& name, const std::string& bytes) = 0;
  virtual void sqlTableSetField(const std::string& name, const cc::db::DbValue& value) = 0;

  // ---- macros
  // mayCreate false: a SQLite database the connection names must be there
  // (GIS_RS_ERR_LAYERSQLERROR naming it otherwise).
  void macroConnect(bool mayCreate = true);
  void macroDisconnect();
  void macroMasterCreate();
  void macroTableCreate(const TGIS_Extent& extent, int32_t kind, int32_t compression,
                        double pixelSize, const std::string& srText);
  void macroTableDrop();

  // ---- reading
  void Open();
  void SetScope(const TGIS_Extent& extent, double scale);
  void MoveFirst() { MoveNext(); }
  void MoveNext();
  bool Eof() const { return eof_; }
  TGIS_PixelStoreCell2 CurrentCell() const;
  // The value of a token in a parameter: the process's password list
  // (section: PasswordSection or the layer name), else OnPassword, else
  // the token's own name (not stored, so a later event is still asked).
  std::string passwordCallBack(const std::string& token);

  // ---- writing
  void Write(int32_t x, int32_t y, const Bitmap24& bitmap) override;
  using TGIS_FilePixel::Write;
  void WriteGrid(int32_t x, int32_t y, const TGIS_GridArray& grid);
  void AddCell(const Bitmap24& bitmap, const TGIS_Extent& extent);
  void AddCellGrid(const TGIS_GridArray& grid, const TGIS_Extent& extent);
  void WriteCell();
  void FinalizeWrite() override;
  void prepareCapabilities() override;

  // ---- state
  std::string PasswordSection;
  std::function<void(TObject*, const std::string&, std::string&)> OnPassword;
  // Progress of FinalizeWrite: (position, total, abort); -1, -1 at the end.
  std::function<void(int32_t, int32_t, bool&)> OnBusyProgress;
  TGIS_Extent StoreExtent{0, 0, 0, 0};
  double PixelSize = 0;
  int32_t CellKind = gisPixelStoreTypeJPEG24;
  bool IsGrid = false;
  int32_t TopLevel = 0;
  std::string LayerName;
  uint32_t MissingColor = 0;
  bool ReadOnly = false;
  int32_t EngineOptions = 0;
  bool IsOracle = false, IsMySql = false;
  std::string EngineName;
  // Database reads of cells (cache misses that found or missed a row).
  int64_t CellQueries = 0;
  int32_t CurrentFactor = 1;
  int32_t CurrentCol = 0, CurrentRow = 0;
  TGIS_PixelStoreCell2 cellAt(int32_t factor, int32_t col, int32_t row) const;
  // Called before every statement, transaction start and commit the
  // back-ends send (none when empty): where tests stop a writer at each.
  static inline void (*StatementHook)() = nullptr;
  // Keys in the cache, most recent first (for diagnostics and tests).
  std::vector<std::array<int32_t, 3>> cacheKeys() const;

protected:
  // Creates the tables and opens the store (leaves' writer constructors).
  void initWriter(const std::string& path, const TGIS_Extent& extent, int32_t width,
                  int32_t height, int32_t quality, int32_t subFormat, int32_t resolution);
  virtual std::unique_ptr<TGIS_FilePixelStoreAbstract2> makeSibling() const = 0;
  // The store's open database session (none while disconnected).
  virtual cc::db::DbSession* dbSession() const { return nullptr; }
  // Cell writes on engines with transactions go in batches of a few dozen
  // cells, one commit each (a commit per cell costs a disk sync per
  // cell); FinalizeWrite and the end of the store commit the last batch.
  void batchCommit();
  static void statementHook() {
    if (StatementHook) StatementHook();
  }
  // The end of a writer (its destructor): a raster built under another
  // name that FinalizeWrite did not swap in is dropped (the old raster
  // stays); a raster built in place keeps its cells. Failures are let go.
  void endWrite();
  TGIS_Strings params_;
  bool connected_ = false;
  // A connection file the writer made up, written when FinalizeWrite has
  // made the store whole (empty: none to write).
  std::string pendingConnectionFile_;

private:
  struct T_lruItem {
    int32_t factor, col, row;
    Bitmap24 bitmap;
    TGIS_GridClass grid;
  };
  void readParams();
  void readCell();
  bool cacheFind(int32_t f, int32_t c, int32_t r);
  void cacheAdd(int32_t f, int32_t c, int32_t r);
  void calculateScope(int32_t factor, const TGIS_Extent& extent);
  // SetScope; bounded: a scope of more cells than a walk visits place by
  // place walks the cells the table holds (FinalizeWrite's own walks over
  // the raster it writes are not bounded).
  void setScope(const TGIS_Extent& extent, double scale, bool bounded);
  // Lists the stored cells of the scope for a bounded walk; more of them
  // than a walk visits raise the read error naming the connection file.
  void listStoredCells();
  void setScopeQuad(int32_t col, int32_t row, double x);
  void updateFactor();
  std::string encodeCell() const;
  bool decodeCell(const std::string& bytes);
  void fillMissing();
  void runDdl(const std::function<void()>& steps);
  void writeCell();
  void finalizeWrite();
  // Whether a re-export is built under another name and swapped in: the
  // engine changes tables inside a transaction and the name has room.
  bool swappable() const;
  // Swaps the raster built under LayerName in for target_, in one
  // transaction; raises the file write error naming the connection file.
  void swapIn();
  std::vector<std::string> indexNames(const std::string& layer) const;
  // Raises the file write error naming the connection file; the raster
  // being built is then never swapped in.
  // The reason is the system's, with the database file, where the store's
  // database is a file that cannot be written (see writeRefusal of the
  // store given, by default this one); else the one given.
  [[noreturn]] void failStore(const std::string& reason, TGIS_FilePixelStoreAbstract2* diagnosed = nullptr);
  // For a SQLite database: the system's reason why its file cannot be
  // written (a file system mounted read-only, a file or a folder this user
  // may not write, where the journal beside it is made), followed by the
  // file; empty when none is found or the engine is another.
  std::string writeRefusal() const;
  // Whether the table can be read (a probe that changes nothing).
  bool tableExists(const std::string& table);
  // Drops the raster being built under another name (table and row).
  void dropBuilt();
  bool abandoned_ = false;
  // Level-1 blocks written through Write / WriteGrid.
  int64_t cellsWritten_ = 0;
  // The raster's name while it is built under another (empty otherwise).
  std::string target_;
  // Why the last drop of macroTableDrop failed (empty: it did not).
  std::string dropFailure_;

  bool batchable() const;
  std::vector<std::string> cmds_;
  std::string dialect_;
  bool batchOpen_ = false;
  int32_t batchCells_ = 0;
  // The cell cache, most recently used first.
  using T_lruList = std::list<T_lruItem>;
  T_lruList cache_;
  // The current cell, as a picture and as a grid. Both are of CellSize x
  // CellSize once anything has read them (sizeCells); a store that is never
  // read, or fails to open, takes no memory for them.
  mutable Bitmap24 bitmap_;
  mutable TGIS_GridClass grid_;
  void sizeCells() const;
  int32_t scopeCol0_ = 0, scopeRow0_ = 0, scopeCol1_ = 0, scopeRow1_ = 0;
  // A walk of the stored cells only: their (column, row), top row first.
  bool sparse_ = false;
  std::vector<std::pair<int32_t, int32_t>> stored_;
  size_t storedAt_ = 0;
  bool eof_ = true;
  TGIS_PasswordList localPasswords_;
};

// The back-end over an ADO-like connection string (parameter ADO).
class TGIS_FilePixelStoreAdo2 : public TGIS_FilePixelStoreAbstract2 {
public:
  TGIS_FilePixelStoreAdo2() = default;
  // For writing. For a connection file that does not exist yet (or names
  // no Layer), an SQLite database is made beside it ("Layers.sqlite" when
  // present, else the file's name with ".sqlite"); the file, with Storage,
  // Layer (the file's name as an SQL name), Dialect and ADO, is written
  // only when FinalizeWrite has completed the store.
  TGIS_FilePixelStoreAdo2(const std::string& path, const TGIS_Extent& extent, int32_t width,
                          int32_t height, int32_t quality, int32_t subFormat, int32_t resolution);
  ~TGIS_FilePixelStoreAdo2() override;
  bool Prerecognize(const std::string& path) const override { return doPrerecognize(path) == 1; }

  void sqlConnect(const std::string& folder) override;
  void sqlDisconnect() override;
  void sqlTransactStart() override;
  void sqlTransactCommit() override;
  void sqlTransactRollback() override;
  void sqlExec(const std::string& sql) override;
  void sqlQueryOpen(const std::string& sql) override;
  void sqlQueryClose() override;
  void sqlQueryMoveFirst() override;
  void sqlQueryMoveNext() override;
  bool sqlQueryEof() override;
  std::string sqlQueryGetCell(const std::string& name) override;
  cc::db::DbValue sqlQueryGetField(const std::string& name) override;
  void sqlTableOpenWrite(const std::string& table, const std::string& filter) override;
  bool sqlTableEof() override;
  void sqlTableAppend(const std::string& table) override;
  void sqlTablePost() override;
  void sqlTableClose() override;
  void sqlTableSetCell(const std::string& name, const std::string& bytes) override;
  void sqlTableSetField(const std::string& name, const cc::db::DbValue& value) override;

protected:
  std::unique_ptr<TGIS_FilePixelStoreAbstract2> makeSibling() const override {
    return std::make_unique<TGIS_FilePixelStoreAdo2>();
  }
  cc::db::DbSession* dbSession() const override;

private:
  std::shared_ptr<cc::ado::Connection> conn_;
  std::unique_ptr<cc::ado::Recordset> query_ = std::make_unique<cc::ado::Recordset>();
  std::unique_ptr<cc::ado::Recordset> table_ = std::make_unique<cc::ado::Recordset>();
  std::string tableName_;
};

// The back-end over a dbExpress-like driver (parameter DriverName).
class TGIS_FilePixelStoreDbx2 : public TGIS_FilePixelStoreAbstract2 {
public:
  TGIS_FilePixelStoreDbx2() = default;
  TGIS_FilePixelStoreDbx2(const std::string& path, const TGIS_Extent& extent, int32_t width,
                          int32_t height, int32_t quality, int32_t subFormat, int32_t resolution);
  ~TGIS_FilePixelStoreDbx2() override;
  bool Prerecognize(const std::string& path) const override { return doPrerecognize(path) == 2; }

  void sqlConnect(const std::string& folder) override;
  void sqlDisconnect() override;
  void sqlTransactStart() override;
  void sqlTransactCommit() override;
  void sqlTransactRollback() override;
  void sqlExec(const std::string& sql) override;
  void sqlQueryOpen(const std::string& sql) override;
  void sqlQueryClose() override;
  void sqlQueryMoveFirst() override;
  void sqlQueryMoveNext() override;
  bool sqlQueryEof() override;
  std::string sqlQueryGetCell(const std::string& name) override;
  cc::db::DbValue sqlQueryGetField(const std::string& name) override;
  void sqlTableOpenWrite(const std::string& table, const std::string& filter) override;
  bool sqlTableEof() override;
  void sqlTableAppend(const std::string& table) override;
  void sqlTablePost() override;
  void sqlTableClose() override;
  void sqlTableSetCell(const std::string& name, const std::string& bytes) override;
  void sqlTableSetField(const std::string& name, const cc::db::DbValue& value) override;

protected:
  std::unique_ptr<TGIS_FilePixelStoreAbstract2> makeSibling() const override {
    return std::make_unique<TGIS_FilePixelStoreDbx2>();
  }
  cc::db::DbSession* dbSession() const override;

private:
  cc::dbx::TSQLConnection* conn_ = nullptr;
  std::unique_ptr<cc::dbx::TSQLQuery> query_ = std::make_unique<cc::dbx::TSQLQuery>();
  std::unique_ptr<cc::dbx::TSQLQuery> table_ = std::make_unique<cc::dbx::TSQLQuery>();
  cc::dbx::TTransactionDesc desc_;
};

// The store for a ".kvzps" path: the ADO back-end when it recognises the
// connection file (or there is none yet), else the dbExpress one; none
// when neither does.
std::unique_ptr<TGIS_FilePixelStoreAbstract2> GisCreatePixelStoreWriter(
    const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
    int32_t quality, int32_t subFormat, int32_t resolution);
