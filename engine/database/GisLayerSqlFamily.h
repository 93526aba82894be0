// What the three SQL layer families (the own schema, the simple-features
// schema and the warehouse) do alike, over the one back-end interface:
// the events every family fires, the cursor's window in the layer's units,
// which values a save writes, which columns are never written, the busy
// state and progress of a save, the application's own connection, and no
// R-tree of its own. Each family keeps its statements, metadata and
// geometry encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/database/GisSqlBackEnd.h"
#include "engine/database/GisSqlPushDown.h"
#include "engine/vector/GisLayerVector.h"

class TGIS_LayerSqlFamily : public TGIS_LayerVector {
public:
  // The rows are searched by the database (its indexes on the box
  // columns); an R-tree built from a snapshot of the table would miss
  // what other writers save afterwards: the setting is ignored.
  void setUseRTree(bool /*use*/) override {}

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

protected:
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
  // from 1) or the store holds; post writes the uid's placeholder row,
  // under a savepoint inside a transaction. A refused post (a uid another
  // writer took, a lock) is tried again after a random pause of 0 to 9 ms
  // with the next uid past what the database holds by then; the error of
  // the last of kUidTries tries propagates.
  int32_t reserveUid(TGIS_SqlBackEnd& backEnd, const std::function<int32_t()>& lastOrError,
                     const std::function<void(int32_t)>& post);
  static constexpr int32_t kUidTries = 999;
  static constexpr int32_t kUidPauseMs = 10;

  // Sets up a back-end before it connects (the dbExpress classes hand it
  // the application's connection).
  virtual void prepareBackEnd(TGIS_SqlBackEnd& /*backEnd*/) {}

  // The cursor's window in the layer's units (the viewer's may be turned,
  // scaled or in another coordinate system).
  TGIS_Extent cursorLayerExtent() const { return unprojectExtent(getCursorExtent()); }
  // Uids of the stored shapes edited in memory: their rows always come,
  // so the edited form stands in for them.
  std::vector<int32_t> editedStoredUids() const;
  // The push-down flavour of a dialect's ENGINE value.
  static TGIS_SqlPushDownEngine pushDownEngine(const std::string& engine);

  // Whether a save writes the field's value of the shape: a new row takes
  // every writable value, a stored row only those set on the shape, so the
  // others keep what the database holds (types the layer cannot write back
  // unchanged, and what another program wrote meanwhile).
  bool writesValue(const TGIS_Shape& shape, const TGIS_FieldInfo& field, bool fresh) const;
  // A column another program named with a blank, a quote or the like
  // cannot stand unquoted in the statements: its field is read (and
  // exported), never written, so it does not break the saves of others.
  void keepUnsafeColumnReadOnly(const std::string& column);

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
};

// Hands a dbExpress back-end the application's connection (none: the
// pooled one).
void GisSqlUseExternalConnection(TGIS_SqlBackEnd& backEnd, cc::dbx::TSQLConnection* connection);
