// Walks of the own-schema SQL layer with an attribute query: counts the
// shapes a query selects through the layer's cursor, printing seconds,
// records, 0, a checksum of the uids and the peak resident memory (KB).
// database_query.sh runs it beside OGR's reader with the same attribute
// filter, and with the query written so that nothing of it reaches the
// database (the layer alone evaluates it). walk-in-transaction walks a
// dbExpress layer over a connection of the program's own, inside a
// transaction the program began (rolled back after).
//   bench_database_query walk|walk-in-transaction KVZLS QUERY
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisLayerSql.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int walk(const std::string& kvzls, const std::string& query, bool inTransaction = false) {
  const auto t0 = std::chrono::steady_clock::now();
  auto l = GisCreateLayer("", kvzls);
  if (!l) return 1;
  cc::dbx::TSQLConnection own;
  const cc::dbx::TTransactionDesc desc;
  if (inTransaction) {
    auto* dbx = dynamic_cast<TGIS_LayerSqlDbx*>(l.get());
    if (!dbx) return 1;
    TGIS_Strings lines;
    ReadSQLParamsFromPath(kvzls, &lines);
    for (const std::string& p : lines) {
      const size_t eq = p.find('=');
      if (p.substr(0, eq) == "DriverName") own.DriverName = p.substr(eq + 1);
      else own.Params.push_back(p);
    }
    own.Open();
    own.StartTransaction(desc);
    dbx->ExternalConnection = &own;
  }
  l->Open();
  // CC_BENCH_KEPT: the share of rows above which the walk leaves its query
  // to the layer (CursorQueryKeptAtMost; 1: always sent).
  if (const char* k = std::getenv("CC_BENCH_KEPT"); k && *k)
    if (auto* family = dynamic_cast<TGIS_LayerSqlFamily*>(l.get())) family->CursorQueryKeptAtMost = std::atof(k);
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  long long count = 0;
  double sum = 0;
  for (layer->MoveFirst(GisWholeWorld(), query, true); !layer->Eof(); layer->MoveNext()) {
    ++count;
    sum += layer->Shape()->getUid();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // CC_BENCH_WALK=1: how the walk went, on the error stream.
  if (const char* w = std::getenv("CC_BENCH_WALK"); w && *w == '1')
    if (auto* family = dynamic_cast<TGIS_LayerSqlFamily*>(l.get()))
      std::fprintf(stderr, "walk: statements %lld, rows streamed %lld, query left to the layer %s\n",
                   (long long)family->CursorPagesRead(), (long long)family->CursorStreamedRows(),
                   family->CursorQueryLeftToLayer() ? "yes" : "no");
  l.reset();
  if (inTransaction) {
    own.Rollback(desc);
    own.Close();
  }
  std::printf("%.3f %lld 0 %.6g %ld\n", seconds, count, sum, peakKb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GisRegisterLayerFormats();
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "walk" && argc == 4) return walk(argv[2], argv[3]);
    if (mode == "walk-in-transaction" && argc == 4) return walk(argv[2], argv[3], true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s walk|walk-in-transaction KVZLS QUERY\n", argv[0]);
  return 2;
}
