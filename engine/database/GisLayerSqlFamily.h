// What the three SQL layer families (the own schema, the simple-features
// schema and the warehouse) do alike, over the one back-end interface:
// the events every family fires, the cursor's window in the layer's units,
// the walk (in pages where the engine knows LIMIT, a shape of several rows
// never cut by a page, with the next page asked for early and the rest
// read beside where a family offers it), the
// look-ups by uid, and when what they read is let go, which values a save
// writes, which columns are never written, the busy state and progress of
// a save, the application's own connection, and no R-tree of its own.
// Each family keeps its statements, metadata and geometry encoding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/database/GisSqlBackEnd.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/database/GisSqlPushDown.h"
#include "engine/vector/GisLayerVector.h"

class TGIS_LayerSqlFamily : public TGIS_LayerVector {
public:
  // A persistent, exportable layer with its four reusable shapes.
  TGIS_LayerSqlFamily();
  ~TGIS_LayerSqlFamily() override;

  // One SQL parameter (NAME=VALUE); setting an empty value removes it.
  // Values set before the layer opens win over the connection file's.
  std::string getSQLParameter(const std::string& _name) const;
  void setSQLParameter(const std::string& _name, const std::string& _value);
  // The value of a token written <#NAME#> in a connection parameter: the
  // one stored in the process's password list under the layer's name, else
  // the answer of OnPassword (stored for the next time), else the token's
  // own name, which is not stored, so a later event is still asked.
  std::string passwordCallBack(const std::string& _token);
  // Replaces every token written <#NAME#> in the SQL parameters by its
  // value (passwordCallBack).
  void expandParameterTokens();
  bool Connected() const { return backEnd_ && backEnd_->Connected(); }
  int32_t EngineOptions() const { return engineOptions_; }

  // Every uid handed out has a row (a placeholder at least): the highest
  // stored uid, or an in-memory shape above it. No walk over the layer.
  int32_t GetLastUid() override;
  // A new uid, secured by a placeholder row (macroUidReserve); -1 when
  // read only.
  int32_t GetNewUid() override { return macroUidReserve(); }
  // The highest stored uid; 0 when there is none or it cannot be read.
  int32_t macroUidLast();
  virtual int32_t macroUidReserve() = 0;
  // Lets go of the rows read and of the connection.
  virtual void macroDisconnect();

  // The rows are searched by the database (its indexes on the box
  // columns); an R-tree built from a snapshot of the table would miss
  // what other writers save afterwards: the setting is ignored.
  void setUseRTree(bool /*use*/) override {}

  // The rows a walk, a look-up by uid and a field look-up read are let
  // go; the connection stays.
  void Dormant() override;
  // The last error a walk met. An error of a statement or a value met
  // while walking ends the walk and goes to the caller (MoveFirst,
  // MoveNext) as the SQL layer error naming the connection file and the
  // cause; a stop by the user's Esc ends the walk as its end does.
  const std::string& LastCursorError() const { return cursorError_; }
  bool walkStoppedByUser() const override { return walkStopped_; }
  // Rows a walk reads at once on the engines that know LIMIT (SQLite,
  // PostgreSQL, MySQL): a walk holds one page in memory. Where a shape
  // stands in several rows, a page never cuts one in two, and one of more
  // rows than a page comes whole (in a page made as large as it needs).
  int32_t CursorPageSize = 10000;
  // Whether a walk may read its rest on connections of its own where the
  // family offers it (walkStreams). Off: pages only.
  bool CursorStreams = true;
  // The part of a walk's query the database tests ahead of the layer
  // (GisSqlPushDown.h) saves work only where it rejects rows: its test
  // costs more per row in the database than the layer's own, and the walk
  // without it reads the tables by cheaper statements. The walk's first
  // full page shows how many rows it keeps of the uids it ranges over:
  // above this share the rest of the walk goes without it (the layer tests
  // the whole query on every row either way: the rows given are the same).
  // 1 or more: always sent; 0: the first page only. Measured on 200,000
  // points read whole (pushed against alone, in wall time): the condition
  // pays below a fifth of the rows on both engines, and stops paying
  // between a fifth and a half (PostgreSQL, whose walk without it reads
  // both tables by streams side by side, from about a fifth; SQLite from
  // about 0.45); its processor time pays further, up to about 0.7.
  double CursorQueryKeptAtMost = kQueryKeptAtMost;
  static constexpr double kQueryKeptAtMost = 0.3;
  // Whether the last walk went on without its query's part after its first
  // page (for the share the page kept).
  bool CursorQueryLeftToLayer() const { return walkQueryLeft_; }
  // Rows the last walk read through connections of its own.
  int64_t CursorStreamedRows() const { return walkStreamedRows_; }
  // Statements the last walk read its rows by (pages and streams), and the
  // most rows it held at once (a page read whole; one for rows stepped
  // on the database).
  int64_t CursorPagesRead() const { return walkPagesRead_; }
  int64_t CursorRowsHeld() const { return walkRowsHeld_; }

  // The pause between two uid tries (milliseconds); tests replace it.
  std::function<void(int32_t)> OnUidRetrySleep;
  // Fired around the building of the command list on connecting, with
  // the layer as sender: before, the SQL parameters the templates are
  // expanded against may still be changed; after, the expanded commands
  // are there to read.
  std::function<void(TObject*)> OnBeforeCommandList;
  std::function<void(TObject*)> OnAfterCommandList;

  // Writes, commits and rollbacks of every SQL layer of the process.
  // Layers of one table share their connection: a window read before
  // another layer's write holds rows that are no longer there, so it is
  // read again.
  static void noteSqlWrite();
  static uint64_t sqlWrites();

  // A field's value as its column takes it: Null for none; a boolean as
  // the text trueText or falseText; a date as an ISO text; a number as an
  // integer when it is one, else a double; a text cut to width characters
  // (0: whole). ok (when given) is false for a type no column holds (the
  // value is then Null).
  static cc::db::DbValue fieldColumnValue(const TGIS_Variant& v, TGIS_FieldType type, int32_t width,
                                          const char* trueText, const char* falseText, bool* ok = nullptr);

protected:
  // The highest stored uid; the error of the query propagates.
  virtual int32_t uidLastOrError() = 0;

  void fireBeforeCommandList() {
    if (OnBeforeCommandList) OnBeforeCommandList(this);
  }
  void fireAfterCommandList() {
    if (OnAfterCommandList) OnAfterCommandList(this);
  }

  // Connects for an open: the database must be there, never made (a
  // build makes it); opening_ tells the connection so meanwhile.
  template <class Connect>
  void connectToOpen(Connect&& connect) {
    opening_ = true;
    try {
      connect();
    } catch (...) {
      opening_ = false;
      throw;
    }
    opening_ = false;
  }
  bool opening_ = false;

  // Reserves a new uid: one past the highest the database holds
  // (lastOrError; its failure counts as a failed try rather than starting
  // from 1) or the store holds; post writes the uid's placeholder row, and
  // with it, in the same transaction (under a savepoint inside one), the
  // record of who made it, so that no stop between the two leaves a
  // placeholder without its record. A refused post (a uid another writer
  // took, a lock) is tried again after a random pause of 0 to 9 ms with
  // the next uid past what the database holds by then; the error of the
  // last of kUidTries tries propagates.
  int32_t reserveUid(TGIS_SqlBackEnd& backEnd, const std::function<int32_t()>& lastOrError,
                     const std::function<void(int32_t)>& post);

  // ---- who made a reservation. Each reserved uid is also recorded in a
  // table of the database, kReservationTable (the layer's table, the uid,
  // the writer's token and the time), made when first needed, which older
  // programs neither read nor need: a placeholder row without a record is
  // of the old form (or of a database where the table cannot be made) and
  // stays, harmless. The token names what lives as long as the writer's
  // connection: on PostgreSQL an advisory lock the session holds (of the
  // class kReservationLockClass; every session can try it, whatever its
  // role, time zone or date style, and gets it only when the holder is
  // gone), elsewhere the host, the process and its start. A save, and the
  // first reservation of a layer, clear the placeholders recorded by
  // writers proven gone, never those of a live one or of a writer this one
  // cannot judge (another host, a token of an older form whose server
  // process is still there). A save drops the records of the new shapes it
  // writes.
  static constexpr const char* kReservationTable = "CC_UID_RESERVATIONS";
  static constexpr int32_t kReservationLockClass = 0x43435552;
  // The layer's table a record names (the one holding the placeholders).
  virtual std::string reservationTable() const = 0;
  // Deletes the uid's placeholder row when it is still a placeholder (a
  // row another writer has made a shape of stays).
  virtual void dropPlaceholder(int32_t uid) = 0;
  // This connection's token (empty when it cannot be had).
  std::string reservationOwner();
  // Whether the writer of a token may still be there: false only when it
  // is proven gone.
  bool reservationOwnerAlive(const std::string& owner);
  // Whether the records can be written on this connection (the table made
  // when missing).
  bool reservationRecordsKept();
  // Clears the placeholders of writers that are gone; inside a transaction
  // under a savepoint, and nothing when the records cannot be read.
  void clearDeadReservations();
  // Drops the records of uids (a save's new shapes).
  void dropReservationRecords(const std::vector<int32_t>& uids);
  // Called by each family as soon as it has connected: the token is had
  // anew for the new connection (on PostgreSQL the key of the one before
  // taken again where no session holds it), and the reservations of the
  // new shapes not saved yet are recorded under it, so that no writer
  // judges them gone and hands their uids out again. A reservation whose
  // record another writer cleared meanwhile (proven gone while the layer
  // was disconnected) is lost: the save reserves a new uid for its shape.
  void keepReservations();
  // Gives each new shape whose reservation was found given up a copy under
  // a newly reserved uid (its values kept) in place of it.
  void reserveLostUidsAgain();
  std::set<int32_t> lostUids_;
  int64_t preferKey_ = 0;  // the key to take again on PostgreSQL
  std::string owner_;
  const void* ownerOf_ = nullptr;  // the back-end the token was had for
  const void* recordsOf_ = nullptr;  // the back-end recordsKept_ was found for
  bool recordsKept_ = false;
  bool reservationsCleared_ = false;
  static constexpr int32_t kUidTries = 999;
  // The uid after a uid. Uids are 32-bit: none follows 2147483647, and a
  // new uid there fails (an error naming the layer) rather than wrapping
  // round onto the uids of other shapes.
  int32_t nextUid(int32_t uid) const;
  static constexpr int32_t kUidPauseMs = 10;

  // The Features parameter (a view the attributes are read from; checked
  // as a name) and the read-only mark, read from the parameters: a
  // read-only layer is not persistent.
  std::string readFeaturesAndReadOnly();
  // Builds a family's command list against the parameters and the
  // dialect's text, with the events around it.
  template <class Commands>
  void expandCommands(Commands& cmds, const std::string& dialect) {
    fireBeforeCommandList();
    cmds.prepareCommandList(params_, dialect);
    fireAfterCommandList();
  }

  // Sets up a back-end before it connects (the dbExpress classes hand it
  // the application's connection).
  virtual void prepareBackEnd(TGIS_SqlBackEnd& /*backEnd*/) {}

  // The cursor's window in the layer's units (the viewer's may be turned,
  // scaled or in another coordinate system).
  TGIS_Extent cursorLayerExtent() const { return unprojectExtent(getCursorExtent()); }
  // Uids of the stored shapes edited in memory: their rows always come,
  // so the edited form stands in for them.
  std::vector<int32_t> editedStoredUids() const;
  // The push-down flavour of a dialect's ENGINE value on this layer's
  // connection (a SQLite session that runs the language's own text match
  // takes LIKE and text equality as they are).
  TGIS_SqlPushDownEngine pushDownEngine(const std::string& engine) const;
  // The session under the back-end (none when not connected).
  cc::db::DbSession* session() const;

  // Whether a save writes the field's value of the shape: a new row takes
  // every writable value, a stored row only those set on the shape, so the
  // others keep what the database holds (types the layer cannot write back
  // unchanged, and what another program wrote meanwhile).
  bool writesValue(const TGIS_Shape& shape, const TGIS_FieldInfo& field, bool fresh) const;
  // Whether a save writes the shape's geometry: a new shape's, and that of
  // a stored shape whose geometry this layer changed. An edit of values
  // alone leaves the stored geometry as the database holds it (another
  // writer may have moved the shape since it was read); only a row that is
  // no longer there takes the layer's copy whole.
  static bool writesGeometry(const TGIS_Shape& shape) { return shape.getAdded() || shape.getTouched(); }
  // A column another program named with a blank, a quote or the like
  // cannot stand unquoted in the statements: its field is read (and
  // exported), never written, so it does not break the saves of others.
  void keepUnsafeColumnReadOnly(const std::string& column);
  // Whether the family's statements can name a column read from its table:
  // by default a safe name (the warehouse brackets its names); the families
  // that write names unquoted also refuse reserved words, dotted names and,
  // on PostgreSQL, capitals.
  virtual bool columnNameWritable(const std::string& column) const { return IsSafeSqlName(column); }

  // The busy state of a save or an import: the viewer shows it with the
  // catalogue's "saving" text and the name until the holder goes.
  class Busy {
  public:
    Busy(TGIS_LayerSqlFamily& layer, const std::string& name);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    TGIS_LayerSqlFamily& layer_;
    TGIS_Viewer* viewer_;
  };
  // Progress of a save: at position pos of end, OnImportProgress and the
  // viewer's busy state are told; true when either asks to stop.
  bool saveInterrupted(int32_t pos, int32_t end);
  // Inside a catch block: an error of the engine's goes on as it is, any
  // other (a driver's, a database's) as the engine's SQL layer error naming
  // the layer (errorPlace) and the driver's message.
  [[noreturn]] void rethrowNamingTheLayer() const;
  // The layer's path as an error names it (a parameter text without its
  // password), or its name when it has none.
  std::string errorPlace() const;
  // Progress is told at the 1st, 101st, 201st ... shape written.
  static constexpr int32_t kSaveProgressStep = 100;

  // The edits of the in-memory store written in one transaction: a
  // deleted shape is erased, any other written, in store order, with the
  // busy state and progress of a save. prepare runs first inside the
  // transaction (the schema brought in line), finish last before the
  // commit with whether a shape was written and the box of those written.
  // A failure or an interruption (EAbort) rolls the transaction back, runs
  // failed and propagates: the store and the modified mark stay, and where
  // the rollback took the schema's changes back too, the field list is
  // again as before the save (a field added since the last save says again
  // that it has no column, so the next save adds it). After the commit the
  // store is emptied and the layer is not modified.
  struct SaveSteps {
    std::function<void()> prepare;
    std::function<void(int32_t uid)> erase;
    std::function<void(TGIS_Shape& shape)> write;
    std::function<void(bool any, const TGIS_Extent& box)> finish;
    std::function<void()> failed;
  };
  void saveStore(const std::string& busyName, const SaveSteps& steps);

  // An import that replaces the layer's tables by a source's shapes: the
  // field list becomes the source's, and on engines whose schema changes
  // roll back (transactional) the whole runs in one transaction. fill does
  // the schema and the rows and answers false when the walk was
  // interrupted: the import is then not done, as on a failure, and the
  // error says the import into the layer was cancelled. On any failure the
  // transaction is rolled back (the old tables come back), cleanup (false)
  // runs, the layer disconnects, and the error propagates after the layer
  // is as it was: an opened layer opens again on what the database holds
  // (its old content where the rollback brought it back), an unopened one
  // gets its field list back. After the commit cleanup (true) runs, and
  // the layer disconnects and opens again on its new content.
  // The import is one transaction: by default where the engine rolls
  // schema changes back (any but an ODBC one, or SQLite and PostgreSQL).
  virtual bool importTransactional() const;
  void importReplacing(TGIS_LayerVector* source, const std::function<bool(bool transactional)>& fill,
                       const std::function<void(bool done)>& cleanup = {});
  // The statement of a family's alteration list that adds a field's new
  // column. Every family lists its alteration statements in one order from
  // dropCmd on: drop, add text, widen text, add date, add boolean, add
  // integer, add big integer (a number wider than bigWidth), add double (a
  // number with decimals, a float). Another type raises
  // GIS_RS_ERR_WRONGFIELD.
  static int32_t addColumnCommand(const TGIS_FieldInfo& f, int32_t dropCmd, int32_t bigWidth = 9);
  // Adds a new field's column with add (which raises when the database
  // refuses it), each try under a savepoint inside a transaction: under
  // the field's name, then under its first (cut - 2) characters, cut being
  // its length + 2 but at most maxlen, followed by a try number in two
  // hexadecimal digits (00 to FE; lower-case when lowerHex), 256 names at
  // most. The last try's error propagates, and an error of the engine's
  // own (a type no column holds) at once. Answers the name that worked.
  std::string addColumnUnderFreeName(const std::string& name, int32_t maxlen, bool lowerHex,
                                     const std::function<void(const std::string&)>& add);
  static constexpr int32_t kColumnNameTries = 256;
  // Puts a field list taken before back in place (names, widths and the
  // stored marks alike).
  void restoreFields(const std::vector<TGIS_FieldInfo>& fields);
  // Brings the feature table's columns in line with the layer's fields,
  // names no longer than maxlen: a deleted stored field's column is
  // dropped (drop; never under a name that cannot stand unquoted, where
  // "DROP COLUMN a--" would drop column a), a stored field keeps its name
  // and kept works on its width, a new field's column is added
  // (addColumnUnderFreeName; add gets the statement of addColumnCommand
  // from dropCmd on, the name and the text width).
  struct AlterSteps {
    int32_t dropCmd = 0;
    std::function<void(const std::string& column)> drop;
    std::function<void(TGIS_FieldInfo& f)> kept;
    std::function<void(int32_t cmd, const std::string& column, int32_t width)> add;
  };
  void alterColumns(int32_t maxlen, const AlterSteps& steps);
  // The field a column of the database makes: its type and width (a text
  // column without a width, a memo, is kMemoWidth wide); false for a
  // column of a kind no field holds.
  static bool fieldOfColumn(const cc::db::DbColumn& c, TGIS_FieldType& type, int32_t& width);
  static constexpr int32_t kMemoWidth = 1999;
  // Adds the stored field of a query's column: false when no field holds
  // its kind, or a field of its name is there already (a query joining
  // tables that share a column name gives the first one's). The column
  // named key (without regard to case) is hidden, read only and excluded;
  // one whose name cannot stand unquoted is read only.
  bool addColumnField(const cc::db::DbColumn& c, const std::string& key);
  // The feature row an import writes for a shape: the uid, then for each
  // of the other columns (columns in all) the value of the field of its
  // place (value(k) for the k-th of fields), Null past the fields.
  static std::vector<cc::db::DbValue> importFeatureRow(int32_t uid, size_t columns, size_t fields,
                                                       const std::function<cc::db::DbValue(size_t)>& value);
  // The kinds of shape the SQL layers store.
  static bool storedKind(TGIS_ShapeType type) {
    return type == gisShapeTypePoint || type == gisShapeTypeMultiPoint || type == gisShapeTypeArc ||
           type == gisShapeTypePolygon;
  }
  // Builds the layer's tables from its connection (connect): the metadata
  // when missing (its error dropped), the layer's tables dropped first when
  // a path names the layer to make anew (without one an existing layer
  // stays and its creation fails), then created; with option bit 4 each
  // step is one transaction. Disconnects in every case; a failure is an
  // EGIS_Exception naming the connection file and the database's reason.
  void buildTables(bool named, const std::function<void()>& connect, const std::function<void()>& masterCreate,
                   const std::function<void()>& drop, const std::function<void()>& create);
  // The ADO form of a connection file that does not exist yet (a path to
  // a ".kvzls" whose parameters name no layer): a SQLite database named
  // database beside it, and the file naming it with the storage, the
  // layer (the layer's name or the file's, made a valid SQL name) and the
  // dialect. False when the path is not such a file.
  bool makeConnectionFile(const std::string& path, const std::string& storage, const std::string& dialect,
                          const std::string& database);

  // ---- reading. A family gives its statements and its decoding; the
  // rows read are kept here. The walk: the rows of the cursor's window
  // and query, in uid order, read a page at a time where the family's
  // statement pages (a page read whole asks for the next one at once, so
  // that the server works on it meanwhile; the family may also read the
  // rest on connections of its own, walkStreams), else in one result.
  // GetShape's window: the rows of 101 uids read by one statement (a uid
  // and the 100 after it; a uid just below the window, a run downwards,
  // the 100 before it), so that look-ups walking the uids read the
  // database once per window. A field's value comes from the walk's row
  // when it stands on the uid, else from the window. Dormant and a
  // disconnect let them all go; a save the window, and a walk read whole
  // (a paged walk reads on past it: its later pages show what was saved);
  // a write of any SQL layer of the process makes the window be read
  // again and the values of the walk's rows be taken from the window.
  bool hasRawRecords() const override { return true; }
  void rawRewind() override;
  bool rawNext(TGIS_Shape*& shape) override;
  bool rawRead(int32_t uid, TGIS_Shape*& shape) override;
  TGIS_Variant getFieldInternal(int32_t uid, const std::string& storedName) override;
  // By the field's position: its column is found once per page.
  TGIS_Variant getFieldInternalAt(int32_t uid, int32_t index) override;
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) override;

  // The statement of the walk's rows after a uid (0: from the first) and
  // its values. paged: the statement reads one page of rows (it bounds
  // its uids by pageAfter and ends with pageLimit) and the next page
  // follows the last uid it gave; whole: the result is read whole before
  // the walk steps (no statement stays open on the database between
  // steps).
  struct WalkPage {
    std::string sql;
    std::vector<cc::db::DbValue> params;
    bool paged = false, whole = false;
  };
  // The order a walk goes in where a join is configured: the
  // vector layer's JoinPrimary when it names a stored field other than the
  // uid, written as SQL names it as it stands (so that the join table is
  // read along with the walk); empty: the walk goes in uid order. A walk
  // in such an order reads one statement, not pages (pages follow uids).
  // The term names the column after the qualifier, for the engine's
  // dialect (on PostgreSQL a text in bytes' order, as the join compares).
  std::string joinOrderTerm(const std::string& qualifier, const std::string& engine) const;
  // Called when a walk starts (the cursor's window and query are set); an
  // error ends the walk and goes to the caller. A window no row can meet
  // (one that is not a number) sets walkMeetsNoRow_: no statement is sent.
  virtual void walkPrepare() {}
  // The database refused the walk's statement, or the walk's first page
  // showed the query keeps most rows (CursorQueryKeptAtMost): where part
  // of the cursor's query went with it (GisSqlPushDown.h), the walk goes
  // on without that part, the layer deciding every row itself (a column
  // another user retyped since the layer opened may no longer take the
  // condition). False when nothing of the query went: the failure is the
  // walk's own.
  virtual bool walkWithoutQuery() { return false; }
  // Whether part of the cursor's query goes with the walk's statements
  // now (walkWithoutQuery would drop it).
  virtual bool walkQuerySent() const { return false; }
  bool walkMeetsNoRow_ = false;
  virtual WalkPage walkPage(int64_t afterUid) const = 0;
  // A page's rows read otherwise than by its statement, where the family
  // has a cheaper way to the same rows and values (read whole: no
  // statement stays open after it); none: the statement reads them.
  virtual std::unique_ptr<cc::db::DbRows> walkReadPage(const WalkPage& /*page*/) { return nullptr; }
  // Asks for the next page early (the server works on it while the walk
  // reads this one): by default its statement.
  virtual void walkPrefetch(const WalkPage& next);
  // Whether a walk on an engine (a dialect's ENGINE value) reads in pages:
  // the engines that know LIMIT.
  static bool EngineReadsPages(const std::string& engine);
  // Where paged: marks the page paged and answers the condition that
  // bounds each of the uid columns to the uids after afterUid, its values
  // put first in the page's values. Where a statement joins two tables
  // both uids are bounded: with one alone the engine may read the other
  // table from its start for every page (on PostgreSQL each such bound is
  // a value its planner does not see). Not paged: "". While the walk
  // weighs its query (walkBefore_ above 0) the uids are bounded above too.
  std::string pageAfter(WalkPage& page, bool paged, int64_t afterUid, std::initializer_list<std::string> uidColumns) const;
  // The end of a paged statement: its LIMIT ("" for a page not paged).
  std::string pageLimit(const WalkPage& page) const;
  // The rest of the walk after a uid read on connections of the family's
  // own, opened when the first page came full; none: pages only (the
  // default). A stream holds the database's read lock until it ends: on
  // SQLite other programs' writes fail meanwhile, on PostgreSQL their
  // ALTER or DROP waits for as long as a walk stands half-read, so a family
  // streams only where its walk pays that (walkStreamBeside).
  virtual std::unique_ptr<cc::db::DbRows> walkStreams(int64_t /*afterUid*/) { return nullptr; }
  // At their end: whether the streams stopped at a row they could not
  // vouch for, so that the walk reads on in pages from the last uid given
  // (where a shape stands in several rows, from that uid's first row).
  virtual bool walkStreamsFellBack(const cc::db::DbRows& streams) const;
  // The rest of a paged walk after a uid, read by the page's statement
  // (without its bound of rows) on a connection beside the layer's, on
  // SQLite (read ahead on a thread of its own) and PostgreSQL (COPY, the
  // statement's values written into it): one statement reads the tables
  // as of one moment, in the pages' order, so it gives what the pages
  // would. Not while the layer's connection holds a transaction (whose
  // changes the connection beside would not see); none where it cannot
  // be. A write on the layer's connection stops it (it falls back).
  std::unique_ptr<cc::db::DbRows> walkStreamBeside(int64_t afterUid);
  // A page (or the streams) became the walk's rows.
  virtual void walkPageOpened() {}
  // The rows of an aggregate statement, on the layer's connection: one
  // statement reads the tables once, in their order (connections beside
  // it, each reading a part of the uids, cost more than they save: each
  // is opened and plans the statement anew, and a part is read by its
  // key's index, not in the table's order).
  // pgSettings: on PostgreSQL, settings of the server's (name, value) the
  // statement is planned under (a plan the server would pick otherwise
  // costing more); the connection gets its own values back after it. Not
  // within a transaction (the statement alone, then).
  cc::db::DbResult aggregateUnder(const std::string& sql,
                                  const std::vector<std::pair<std::string, std::string>>& pgSettings = {});
  // The rows of the uids from to to (both included), in uid order.
  virtual cc::db::DbResult windowRows(int64_t from, int64_t to) = 0;
  // The column that carries the uid in the rows read.
  virtual std::string rowKeyColumn() const = 0;
  // Whether a shape may stand in several rows (those of one uid, one
  // after another); else one row a shape.
  virtual bool shapeSpansRows() const { return false; }
  // The shape of the rows of one uid (count of them); none when they hold
  // none.
  virtual TGIS_Shape* decodeRows(const std::vector<cc::db::DbColumn>& columns,
                                 const std::vector<cc::db::DbValue>* const* rows, size_t count) = 0;
  // A field's value from column i of a row.
  virtual TGIS_Variant rowValue(const std::vector<cc::db::DbColumn>& columns,
                                const std::vector<cc::db::DbValue>& row, int32_t i) const;
  // Lets go of the rows read before and after a save (no row read before
  // a save stands for the database's): the window, and a walk read whole.
  virtual void dropReadCaches();
  // Lets go of the walk (before its session goes, and on Dormant).
  void dropWalk();
  // The field list changed: the fields' columns in the walk's page are
  // looked for again.
  void forgetWalkFields() {
    walkFields_.clear();
    ++rowColumnsSerial_;
  }

  // GetShape's window and the rows of each uid in it.
  struct WindowSpan {
    int64_t uid;
    size_t first, end;
  };
  struct UidWindow {
    cc::db::DbResult rows;
    std::vector<WindowSpan> spans;  // by uid
    int64_t from = 0, to = -1;      // the uids it covers (none when to < from)
    uint64_t writes = 0;            // the process's SQL writes when it was read
  };
  static constexpr int32_t kWindowSpan = 100;
  // Whether the window covers the uid and no write came since it was read.
  bool windowHolds(int64_t uid) const {
    return uid >= window_.from && uid <= window_.to && window_.writes == sqlWrites();
  }
  // The uid's rows in the window, read around the uid when it does not
  // hold it; none when the uid has no row. The error of the read
  // propagates (nothing is kept then).
  const WindowSpan* windowSpan(int32_t uid);
  void dropWindow() {
    window_ = {};
    ++rowColumnsSerial_;
  }
  UidWindow window_;

  // The walk: the page (or streams) being read and the row it stands on
  // (for a shape of several rows, walkSpan_ holds its rows, and the first
  // row of the next shape once read ahead). The values of its rows hold
  // only while no SQL layer of the process wrote since the page was read
  // (walkWrites_).
  std::unique_ptr<cc::db::DbRows> walk_;
  // The walk's current row (the first of its shape); none before the
  // first and after the last.
  const std::vector<cc::db::DbValue>* walkRow() const {
    if (shapeSpansRows()) return walkSpanRows_ == 0 ? nullptr : &walkSpan_.front();
    return walk_ && !walk_->Row().empty() ? &walk_->Row() : nullptr;
  }
  // The columns of the walk's rows (of its current row while it has one).
  const std::vector<cc::db::DbColumn>& walkColumns() const {
    static const std::vector<cc::db::DbColumn> none;
    return shapeSpansRows() ? walkSpanColumns_ : walk_ ? walk_->Columns() : none;
  }
  // Column of a name (the first, without regard to case); -1 when none.
  static int32_t columnIndex(const std::vector<cc::db::DbColumn>& columns, const std::string& name);
  bool walkValuesHold() const { return walkWrites_ == sqlWrites(); }
  int32_t walkKey_ = -1;  // the key column in the walk's rows
  std::string cursorError_;
  bool walkStopped_ = false;  // the last walk ended by the user's stop

private:
  // A walk's error: the walk ends (cursorError_ tells why) and, unless the
  // user stopped it, the error goes on naming the layer.
  void walkFailed(const std::exception& ex);
  // Whether a page's failure may be the database refusing the statement
  // (its syntax, a type, a function): not a stop (the user's or another
  // session's), a bound on time, or a lost connection.
  static bool refusalBy(const std::exception_ptr& failure);
  // Moves the walk to its next row, reading the next page (or switching
  // to the streams) at the end of one; false at the walk's end.
  bool walkStep();
  // Reads the page of the uids after a uid, of limit rows where paged.
  void fetchPage(int64_t afterUid, int64_t limit);
  // Whether a page is read under a savepoint: in the back-end's own
  // transaction, and in any open on the connection while part of the
  // query goes with it (PostgreSQL would abort the transaction of whoever
  // began it where the database refuses the condition).
  bool pageUnderSavepoint() const;
  // The page after a full one whose rows ran from uid first to uid last:
  // after the last; where a shape stands in several rows, from the last
  // again (its rows may go on past the page), with twice the rows when
  // the page held that uid's rows alone.
  void pageAfterFull(int64_t first, int64_t last, int64_t& afterUid, int64_t& limit) const;
  int64_t pageRows() const { return std::max<int64_t>(CursorPageSize, 1); }
  // After the walk's first page, full (rows of the uids from the first up
  // to lastUid), once: where it kept more than CursorQueryKeptAtMost of
  // those uids, the rest of the walk goes without the query's part.
  // ranged: the page was bounded by its uids (weighingBound), which are
  // then the sample, not the rows it kept.
  void weighQuery(int64_t rows, int64_t lastUid, bool ranged = false);
  // The share of the uids after lastUid the query keeps, counted by the
  // database on a few short runs of uids spread evenly up to the greatest
  // uid; false where it cannot tell (too few uids after lastUid, a
  // statement refused).
  bool weighRest(int64_t lastUid, double& kept);
  bool walkQueryLeft_ = false, walkQueryWeighed_ = false;
  int64_t walkBefore_ = 0;  // while weighing: the last uid of the run counted
  // The first page of a walk that sends part of its query, where it is to
  // be weighed: the uids it ranges over, bounded to those the walk without
  // the query would read in its first page (afterUid + limit; 0: not so
  // bounded). See weighingBound.
  int64_t weighingBound(int64_t afterUid, int64_t limit) const;
  int64_t walkWeighTo_ = 0;  // the bound of the page the walk reads now (0: none)
  uint64_t walkWrites_ = 0;
  int64_t walkLimit_ = 0;          // the rows the page read now is asked for
  int64_t walkPageLimit_ = 0;      // those the walk's page was asked for
  int64_t walkPageFirstUid_ = -1;  // the uid of the page's first row
  // The page read now gives a uid's rows again (from its first): the
  // rows of it read before go.
  bool walkReread_ = false;
  int64_t walkPagesRead_ = 0, walkRowsHeld_ = 0;
  bool walkPaged_ = false, walkWhole_ = false, walkStreaming_ = false;
  int64_t walkPageRows_ = 0;   // rows of the page read so far
  int64_t walkLastUid_ = 0;    // the last uid the walk gave
  int64_t walkStreamedRows_ = 0;
  std::unique_ptr<cc::db::DbRows> nextStream_;
  int64_t nextStreamFrom_ = -1;
  // The rows of the shape being read: the first walkSpanRows_ of walkSpan_
  // (those after them are kept for their buffers).
  std::vector<std::vector<cc::db::DbValue>> walkSpan_;
  size_t walkSpanRows_ = 0;
  std::vector<const std::vector<cc::db::DbValue>*> walkSpanPointers_;
  void spanPush();
  // The memory of a page read ahead, lent to the next page of the walk.
  std::shared_ptr<cc::db::DbRowBlocks> walkBlocks_;
  const std::shared_ptr<cc::db::DbRowBlocks>& walkBlocks() {
    if (!walkBlocks_) walkBlocks_ = std::make_shared<cc::db::DbRowBlocks>();
    return walkBlocks_;
  }
  std::vector<cc::db::DbColumn> walkSpanColumns_;
  bool walkAhead_ = false;  // walkSpan_'s last row is the next shape's first
  // The page walkSpanColumns_ were taken from (by walkPagesRead_), so that
  // they are copied once a page.
  int64_t walkSpanPage_ = -1;
  void spanColumns();
  // Column of each field (by position) in the page, found when first asked
  // for; -2 not looked for yet, -1 none.
  std::vector<int32_t> walkFields_;
  std::map<std::string, int32_t> walkNames_;
  // The walk's row found to be a uid's, for the fields read of it after
  // the first: walkMoves_ counts every move of the walk (a row, a page,
  // its end), so a row found before any move is the one standing now.
  uint64_t walkMoves_ = 1;
  uint64_t walkRowFoundAt_ = 0;
  int32_t walkRowFoundUid_ = 0;
  const std::vector<cc::db::DbValue>* walkRowFound_ = nullptr;
  // The walk's row where it is the uid's (and its values hold), else none.
  const std::vector<cc::db::DbValue>* walkRowOf(int32_t uid);

protected:
  // The state every family keeps: the connection's parameters, dialect,
  // read-only mark and engine options (bits in GisSqlLayerShared.h), the
  // back-end while connected, and which back-end class the layer is.
  TGIS_Strings params_;
  std::string dialect_;
  bool readOnly_ = false;
  int32_t engineOptions_ = 0;
  std::unique_ptr<TGIS_SqlBackEnd> backEnd_;
  // GIS_SQL_ADO or GIS_SQL_DBX for a back-end class; GIS_SQL_NONE lets the
  // parameters choose.
  int32_t backEndKind_ = 0;
  // The reusable shapes a row is read into (uid -1 and no layer at first).
  std::unique_ptr<TGIS_Shape> point_, multiPoint_, arc_, polygon_;
  // The reusable shape of a decoded shape's kind re-created as a copy of
  // it with the uid and this layer; none for another kind or a failure.
  TGIS_Shape* reuseShape(const TGIS_Shape& decoded, int32_t uid);
  // A 2-D point of little-endian WKB read into the reusable point with the
  // uid and this layer, as reuseShape gives it from the WKB reader's
  // shape; none for any other WKB (a point of NaN too): the reader's way.
  TGIS_Shape* reuseWkbPoint(std::span<const uint8_t> wkb, int32_t uid);
  // A 2-D point of these coordinates in the reusable point with the uid
  // and this layer, as reuseShape gives it from a point a reader made of
  // them; none on a failure.
  TGIS_Shape* reusePoint(const double xy[2], int32_t uid);
  // Whether a date's text parses (GisIsoStrToDateTime), and its days: the
  // text last parsed for each column of the rows is kept with what it gave,
  // so that the same date again (a field read twice, the same day in the
  // next row) is not parsed again.
  bool dateOfText(int32_t column, const std::string& text, double& days) const;
  // Changes whenever the columns of the rows decodeRows may be given
  // change (a page or streams opened, a shape's rows' columns taken, a
  // window read or dropped): a family may keep what it found in them until
  // then.
  uint64_t rowColumnsSerial() const { return rowColumnsSerial_; }

private:
  uint64_t rowColumnsSerial_ = 1;
  struct DateSeen {
    std::string text;
    bool known = false, parsed = false;
    double days = 0;
  };
  mutable std::vector<DateSeen> dateSeen_;
};

// Hands a dbExpress back-end the application's connection (none: the
// pooled one).
void GisSqlUseExternalConnection(TGIS_SqlBackEnd& backEnd, cc::dbx::TSQLConnection* connection);

// A family's layer over an ADO connection string (the ADO parameter).
template <class Family>
class TGIS_LayerSqlAdoOf : public Family {
public:
  TGIS_LayerSqlAdoOf() { this->backEndKind_ = GIS_SQL_ADO; }
};

// A family's layer over a dbExpress driver (DriverName and its
// parameters).
template <class Family>
class TGIS_LayerSqlDbxOf : public Family {
public:
  TGIS_LayerSqlDbxOf() { this->backEndKind_ = GIS_SQL_DBX; }
  // A connection of the application's, set before the layer opens: used
  // instead of a pooled one, never opened, closed or released by the
  // layer, and the layer starts no transaction on it.
  cc::dbx::TSQLConnection* ExternalConnection = nullptr;

protected:
  void prepareBackEnd(TGIS_SqlBackEnd& backEnd) override { GisSqlUseExternalConnection(backEnd, ExternalConnection); }
};

// Makes the ".kvzls" entry of the layer registry (when registered) create
// a family's layer for the connection files whose parameters it claims:
// make gets the file's connection kind (GIS_SQL_ADO or GIS_SQL_DBX); other
// files go on to the entry's own layer. Call after the entry is
// registered.
void GisSqlClaimConnectionFiles(std::function<bool(const TGIS_Strings&)> claims,
                                std::function<std::unique_ptr<TGIS_LayerAbstract>(int32_t kind)> make);

