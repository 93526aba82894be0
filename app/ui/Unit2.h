// The filter window "Processamento da Imagem": one of the image filters runs
// on a copy of the main window's working image and shows the result as a
// preview; "Aplicar Filtro" makes the preview the working image and records
// the filter as a step. A gray or a hue histogram of the preview can be
// drawn, and a range chosen with its two markers blackened and committed.
#pragma once

#include <QAction>
#include <QMenu>

#include <array>
#include <memory>
#include <string>

#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "platform/vcl/Controls.h"

class TForm1;

// Step name and value of the filter last previewed and not yet committed;
// the recorded step text is the name followed directly by the value. Empty
// when nothing is pending: a newly opened window, "Nenhum Filtro", a
// restored preview and a commit all leave nothing to record.
extern std::string FilterStepName;
extern std::string FilterStepValue;

// One entry of the filter list.
struct TFilterEntry {
  const char* Caption;
  const char* Hint;
  const char* StepName;  // "" for "Nenhum Filtro"
  bool HasValue;         // the routine takes the track bar position
};
constexpr int FilterCount = 31;
// The filter list, in list order.
const std::array<TFilterEntry, FilterCount>& FilterEntries();
// Runs the routine of list entry `index` on bmp, with `value` for the
// entries that take one. Indexes outside the list, and entry 0, do nothing.
// False when the progress callback stopped the filter (the bitmap is then
// half done).
bool ApplyFilterEntry(Bitmap24& bmp, int index, int value, const TEffects::TProgress& progress = {});

class TForm2 : public TForm {
public:
  static constexpr int GrayHistogramWidth = 256;
  static constexpr int HueHistogramWidth = 360;
  static constexpr int HistogramHeight = 280;

  explicit TForm2(TForm1& owner);
  ~TForm2() override;

  // ---- State -------------------------------------------------------------------------
  Bitmap24 FilterPreviewBitmap;    // working image with the chosen filter
  Bitmap24 FilterSelectionBitmap;  // preview with the histogram range blackened; empty
                                   // until a marker is dragged on the current preview
  std::unique_ptr<TEffects> FilterEffects;

  // ---- Controls ----------------------------------------------------------------------
  TLabel* Label1 = nullptr;   // "Filtros"
  TListBox* ListBox1 = nullptr;
  TLabel* Label6 = nullptr;   // "Intensidade"
  TLabel* Label2 = nullptr;   // "Valor: --"
  TTrackBar* TrackBar1 = nullptr;
  TLabel* Label4 = nullptr;   // "Preview"
  TScrollBox* ScrollBox1 = nullptr;
  TImage* Image1 = nullptr;   // the preview
  TLabel* Label5 = nullptr;   // "Histograma"
  TBevel* Bevel3 = nullptr;   // frame of the histogram panel
  TShape* Shape1 = nullptr;   // frame of the histogram image
  TImage* Image2 = nullptr;   // the histogram
  TLabel* Label3 = nullptr;   // "Mostrando: "
  TLabel* Label7 = nullptr;   // the selected range
  // Hidden: the pop-up menu's entries, re-labelled with the window's texts.
  TLabel* Label8 = nullptr;   // "Escala Cinza"
  TLabel* Label9 = nullptr;   // "Escala de cor HSL"
  TLabel* Label10 = nullptr;  // the busy text of a long preview
  TImage* LeftBar = nullptr;
  TImage* RightBar = nullptr;
  TImage* ProjIcon = nullptr;  // hidden: the icon of the filter list's items
  TButton* Button1 = nullptr;  // "Aplicar Filtro"
  TButton* Button4 = nullptr;  // "Restaurar image"
  TButton* Button2 = nullptr;  // "Proporcional"
  TButton* Button5 = nullptr;  // "Encaixar"
  TButton* Button3 = nullptr;  // "Original"
  TButton* Button6 = nullptr;  // "Histograma"
  TButton* Button7 = nullptr;  // "Remover seleção"
  QMenu* PopupMenu1 = nullptr;
  QAction* Escalacinza1 = nullptr;     // "Escala Cinza"
  QAction* EscaladecorHSL1 = nullptr;  // "Escala de cor HSL"

  // ---- Handlers ----------------------------------------------------------------------
  void ListBox1Click(QWidget* sender);  // also the track bar's change
  void Button1Click(QWidget* sender);   // apply the filter
  void Button4Click(QWidget* sender);   // restore the preview
  void Button2Click(QWidget* sender);   // fit: proportional
  void Button3Click(QWidget* sender);   // fit: natural size
  void Button5Click(QWidget* sender);   // fit: fill
  void Button6Click(QWidget* sender);   // histogram menu
  void Button7Click(QWidget* sender);   // commit the selection
  void Escalacinza1Click(QWidget* sender);
  void EscaladecorHSL1Click(QWidget* sender);
  void LeftBarMouseMove(QWidget* sender, int shift, int x, int y);
  void FormClose(QWidget* sender);
  void DrawFilterItem(TListBox* list, QPainter& canvas, int index, const QRect& rect, int state);

  // 0 natural size, 1 stretched keeping the proportion, 2 filling the
  // scroll box; every mode (any other value only does this) then shows the
  // preview. Nothing happens for an empty preview.
  void FitPreview(int mode);
  // Hue histogram of the preview into Image2 (360 bins, hue strip below).
  void DrawHueHistogram();
  // Blackens every pixel whose fixed-point hue h has a <= h <= b.
  static void RemoveHueRange(Bitmap24& bmp, int a, int b);
  // Blackens every pixel whose gray value (as the gray histogram counts
  // it) lies in [a, b]; the pixel's colours are otherwise kept.
  static void RemoveGrayValueRange(Bitmap24& bmp, int a, int b);

private:
  void PlaceMarkers();
  void SetHistogramWidth(int imageWidth);
  void ClearHistogram();
  // Commits bmp as the working image and records the pending step, if any.
  void Commit(const Bitmap24& bmp);

  TForm1& main_;
  bool previewing_ = false;  // the preview is being rebuilt (track bar range changes)
  // The entry and the track bar of the preview shown (restored when a
  // preview is stopped).
  int lastIndex_ = -1, lastPosition_ = 100, lastMin_ = 0, lastMax_ = 255;
  // A preview for the bar's moves during a drag is due.
  bool dragPreviewPending_ = false;
  void DeferDragPreview();
  int grayWidth_ = 0;        // the window's width with the gray histogram
  std::string valuePrefix_ = "Valor: ";  // Label2's text before the value
};

// Makes "Processar Imagem" open the filter window, and gives the language
// file writer a filter window to list.
void RegisterUnit2();
