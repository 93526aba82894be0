// Steps the SQL layers take alike: asking for a password a connection
// needs, and the random pause between two tries of reserving a uid.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TGIS_LayerAbstract;
class TGIS_LayerVector;

// The password list's value for the layer's name and `_token`; else the
// layer's OnPassword answer (stored for the next time); else the token as
// it stands (a later event is asked again).
std::string GisSqlLayerPassword(TGIS_LayerAbstract& _layer, const std::string& _token);

// A pause of 0 to `_limitMs` - 1 milliseconds, chosen at random: handed to
// `_onSleep` when set (tests replace the sleep), else slept.
void GisSqlUidRetryPause(int32_t _limitMs, const std::function<void(int32_t)>& _onSleep);

// The highest uid of the shapes the layer holds in memory (edited or
// added ones); 0 when it holds none.
int32_t GisSqlStoreLastUid(const TGIS_LayerVector& _layer);
