/*
 * Gives every base object a serial from one atomic counter shared by all threads, and keeps
 * drawing objects in one process-wide table guarded by a mutex. GisCreateWinObject stores an
 * object under a fresh handle, GisWinObject looks it up, and DeleteWinObject takes it out and
 * clears the caller's handle.
 */
#include "engine/core/GisBaseObject.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_lastSerial{0};
}

TGIS_BaseObject::TGIS_BaseObject() : serial_(++g_lastSerial) {}

// A copy is a new object with a serial of its own.
TGIS_BaseObject::TGIS_BaseObject(const TGIS_BaseObject&) : TObject(), serial_(++g_lastSerial) {}

// ------------------------------------------------------------ drawing handles

#include <mutex>
#include <unordered_map>

namespace {
struct WinObjects {
  std::mutex lock;
  std::unordered_map<HGDIOBJ, std::unique_ptr<TGIS_WinObject>> items;
  // Handles start at 1 so that 0 stays free to mean no object.
  HGDIOBJ next = 1;
};
WinObjects& winObjects() {
  static WinObjects w;
  return w;
}
}  // namespace

HGDIOBJ GisCreateWinObject(std::unique_ptr<TGIS_WinObject> _object) {
  if (!_object) return 0;
  WinObjects& w = winObjects();
  std::lock_guard<std::mutex> g(w.lock);
  const HGDIOBJ h = w.next++;  // never reused, so a stale handle finds nothing
  w.items.emplace(h, std::move(_object));
  return h;
}

TGIS_WinObject* GisWinObject(HGDIOBJ _handle) {
  WinObjects& w = winObjects();
  std::lock_guard<std::mutex> g(w.lock);
  auto it = w.items.find(_handle);
  return it == w.items.end() ? nullptr : it->second.get();
}

bool DeleteWinObject(HGDIOBJ& _handle) {
  if (_handle == 0) return true;
  // Filled under the lock but destroyed at function end, after the lock is released, so the
  // object's destructor runs unlocked.
  std::unique_ptr<TGIS_WinObject> victim;
  {
    WinObjects& w = winObjects();
    std::lock_guard<std::mutex> g(w.lock);
    auto it = w.items.find(_handle);
    if (it != w.items.end()) {
      victim = std::move(it->second);
      w.items.erase(it);
    }
  }
  _handle = 0;
  return victim != nullptr;
}
