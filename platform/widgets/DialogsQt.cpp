/*
 * Implements the dialogs with Qt Widgets' standard file, folder, colour, input and message
 * dialogs. Each method converts its std::string arguments to QString and parents the dialog on the
 * given owner, or else on the active window. It writes its output argument only when the user
 * accepts, so a cancel leaves the caller's value as it was. Message-box flags and answers are
 * mapped to Qt icons, buttons and standard-button results.
 */
#include "platform/widgets/DialogsQt.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Dialogs without an owner sit over the active window, as the desktop
// program's dialogs did.
QWidget* Parent(QWidget* owner) { return owner ? owner : QApplication::activeWindow(); }

// An empty caption takes the application's display name instead.
QString Title(const std::string& caption) {
  return caption.empty() ? QApplication::applicationDisplayName() : Q(caption);
}
}  // namespace

// Reads the filter as description and pattern pairs, and an odd trailing piece is skipped:
// "Images|*.jpg; *.bmp|All|*.*" gives "Images (*.jpg *.bmp);;All (*.*)".
QString ConvertDialogFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    // Trimming can turn a pattern of spaces into an empty string, so empty patterns are removed
    // again, and a pair left with none is dropped.
    patterns.removeAll(QString());
    if (patterns.isEmpty()) continue;
    QString desc = parts[i].trimmed();
    // A description that already lists its patterns in brackets would
    // confuse Qt's parser, which reads the last bracket pair.
    desc.replace('(', '[').replace(')', ']');
    out << desc + " (" + patterns.join(' ') + ")";
  }
  return out.join(";;");
}

bool TDialogsQt::OpenFiles(QWidget* owner, const std::string& title, const std::string& filter,
                           bool multiSelect, std::vector<std::string>& files) {
  const QString f = ConvertDialogFilter(filter);
  // A folder (or file) given on input is where the dialog starts.
  const QString start = files.empty() ? QString() : Q(files.front());
  QStringList chosen;
  if (multiSelect) {
    chosen = QFileDialog::getOpenFileNames(Parent(owner), Q(title), start, f);
  } else {
    QString one = QFileDialog::getOpenFileName(Parent(owner), Q(title), start, f);
    // Cancelling the single-file dialog yields an empty string, which is kept out of the list so
    // that the cancel reaches the false return below.
    if (!one.isEmpty()) chosen << one;
  }
  if (chosen.isEmpty()) return false;
  files.clear();
  for (const QString& s : chosen) files.push_back(s.toStdString());
  return true;
}

bool TDialogsQt::SaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                          const std::string& defaultExt, std::string& file) {
  QFileDialog dlg(Parent(owner), Q(title), QString(), ConvertDialogFilter(filter));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  if (!defaultExt.empty()) {
    std::string ext = defaultExt;
    // ".bmp" and "bmp" both set the suffix to "bmp".
    if (ext.front() == '.') ext.erase(0, 1);
    dlg.setDefaultSuffix(Q(ext));
  }
  if (!file.empty()) {
    // A folder given on input is where the dialog starts; a file is proposed.
    if (QFileInfo(Q(file)).isDir())
      dlg.setDirectory(Q(file));
    else
      dlg.selectFile(Q(file));
  }
  // A rejected dialog, or one accepted with no file, leaves file as it was.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  file = dlg.selectedFiles().first().toStdString();
  return true;
}

bool TDialogsQt::ChooseFolder(QWidget* owner, const std::string& title, std::string& folder) {
  const QString dir = QFileDialog::getExistingDirectory(Parent(owner), Q(title), Q(folder));
  if (dir.isEmpty()) return false;
  folder = dir.toStdString();
  return true;
}

bool TDialogsQt::ChooseColor(QWidget* owner, uint32_t& color) {
  // Unpacks 0x00BBGGRR: 0x00336699 gives red 0x99, green 0x66 and blue 0x33, and the top byte is
  // ignored.
  const QColor initial(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
  const QColor c = QColorDialog::getColor(initial, Parent(owner));
  if (!c.isValid()) return false;
  color = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
  return true;
}

bool TDialogsQt::InputQuery(QWidget* owner, const std::string& caption, const std::string& prompt,
                            std::string& value) {
  bool ok = false;
  const QString s = QInputDialog::getText(Parent(owner), Title(caption), Q(prompt),
                                          QLineEdit::Normal, Q(value), &ok);
  // ok is false on cancel even if text was typed, and value then stays unchanged.
  if (!ok) return false;
  value = s.toStdString();
  return true;
}

void TDialogsQt::ShowMessage(QWidget* owner, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), Q(text),
                  QMessageBox::Ok, Parent(owner));
  box.exec();
}

int TDialogsQt::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                           int flags) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The high nibble picks the icon and the low nibble the buttons: 0x24 (MB_YESNO |
  // MB_ICONQUESTION) gives a question icon with Yes and No.
  switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox::StandardButtons buttons;
  switch (flags & 0x0F) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    // Unlisted button values, such as 2, fall back to a single OK.
    default: buttons = QMessageBox::Ok; break;
  }
  QMessageBox box(icon, Title(caption), Q(text), buttons, Parent(owner));
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Any other result counts as a dismissal: a Yes/No box has no Cancel, so it answers IDNO, and
    // every other box answers IDCANCEL.
    default: return (flags & 0x0F) == MB_YESNO ? IDNO : IDCANCEL;
  }
}

void TDialogsQt::ShowException(QWidget* owner, const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), Q(message),
                  QMessageBox::Ok, Parent(owner));
  box.exec();
}
