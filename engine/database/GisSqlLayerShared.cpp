// Steps the SQL layers share.
#include "engine/database/GisSqlLayerShared.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisViewer.h"

std::string GisSqlLayerPassword(TGIS_LayerAbstract& _layer, const std::string& _token) {
  const std::string stored = GisPasswordList()->Get(_layer.Name, _token);
  if (!stored.empty()) return stored;
  if (!_layer.OnPassword) return _token;  // not stored: a later event is asked
  std::string value;
  _layer.OnPassword(&_layer, _token, value);
  if (value.empty()) return _token;
  GisPasswordList()->Add(_layer.Name, _token, value);
  return value;
}

void GisSqlUidRetryPause(int32_t _limitMs, const std::function<void(int32_t)>& _onSleep) {
  static thread_local std::minstd_rand rng(std::random_device{}());
  const int32_t pause = int32_t(rng() % uint32_t(_limitMs));
  if (_onSleep) _onSleep(pause);
  else std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

int32_t GisSqlStoreLastUid(const TGIS_LayerVector& _layer) {
  int32_t last = 0;
  for (int32_t i = 0; i < _layer.getStoreCount(); ++i)
    if (const TGIS_Shape* s = _layer.getStoreItem(i)) last = std::max(last, s->getUid());
  return last;
}
