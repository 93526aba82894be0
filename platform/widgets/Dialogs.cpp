// The process-wide dialogs: the Qt ones until someone installs others.
#include "platform/widgets/Dialogs.h"

#include "platform/widgets/DialogsQt.h"

namespace {
std::unique_ptr<TDialogs>& Slot() {
  static std::unique_ptr<TDialogs> current;
  return current;
}
}  // namespace

TDialogs& TDialogs::Current() {
  auto& slot = Slot();
  if (!slot) slot = std::make_unique<TDialogsQt>();
  return *slot;
}

std::unique_ptr<TDialogs> TDialogs::SetCurrent(std::unique_ptr<TDialogs> dialogs) {
  auto& slot = Slot();
  std::unique_ptr<TDialogs> old = std::move(slot);
  slot = std::move(dialogs);
  return old;
}
