// Small pieces the program's windows share: fonts, artwork loading, labels
// and the owner-drawn two-line list item.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

#include <string>

#include "platform/vcl/Controls.h"

// The program's fonts: the original's faces ("Tahoma", "Arial", "MS Sans
// Serif") mapped to installed ones, and the application font.
void SetProgramFonts();

// A font of the family at a pixel size.
QFont MakeFont(const char* family, int pixelSize, bool bold);

// Loads one piece of artwork; a missing or unreadable file leaves the
// control empty, as artwork is never worth stopping a window for.
void LoadArtwork(TImage* image, const std::string& path);

// A label at (x, y) sized to its caption.
TLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int x, int y);

// Every occurrence of `from` replaced, in one left-to-right pass over
// occurrences that do not overlap; an empty `from` changes nothing.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to);

// The window library's own texts (its file dialogs, Yes, No, Cancel) in the
// program's language: the library's translations for "pt-br", its own
// English texts for "en". False when the translation is not installed (the
// library then speaks English).
bool SetLibraryLanguage(const std::string& code);

// Whether a file may be written at `path` when the save dialog answered
// `asked` (the program adds an extension): true when they are the same
// (the dialog asked itself), when nothing is there, or when the user says
// Yes to `question`, whose "%s" stands for the path.
bool MayReplace(QWidget* owner, const std::string& asked, const std::string& path,
                const std::string& question, const std::string& caption);

// The name of a bitmap file the user typed: kept when it already ends in
// ".bmp" (in any case), else with ".bmp" added.
std::string WithBmpExtension(const std::string& name);

// A hidden label holding a text for a message or another state: the
// language files carry it with the window's other texts.
TLabel* MakeTextHolder(QWidget* parent, const char* name, const std::string& text);

// The value truncated toward zero.
int Trunc(double v);

// One item of an owner-drawn list of 40-pixel items "title|detail": the
// icon at the left, the title in bold above the detail, the selected item
// lighter with dark red text and a dotted focus frame.
// The width an item of that width gives its two text lines, and a line of
// text made to fit it: a text too long loses its middle to an ellipsis.
int ItemTextRoom(int itemWidth);
QString FitItemLine(const QFont& font, const std::string& text, int room);

void DrawIconListItem(TListBox* list, QPainter& canvas, int index, const QRect& rect, int state,
                      const TPicture& icon);
