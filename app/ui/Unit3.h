// The identification window: segments the main window's working image
// (binarization or edge detection), counts colonies on it (circles between
// two radii, or closed contours) and records what was done as steps, so the
// replay can run the same recipe on every opened image.
#pragma once

#include <QGroupBox>

#include <memory>
#include <string>

#include "app/effects/Teffects.h"
#include "app/ui/Contours.h"
#include "platform/Bitmap24.h"
#include "platform/vcl/Controls.h"

class TForm1;

// Step texts the window records, and the replay reads.
namespace IdentifySteps {
inline constexpr const char* Binarization = "Binarization";
// Edge detection with gray conversion and blur, and without them.
inline constexpr const char* Canny = "Canny Edge Detection";
inline constexpr const char* CannyNoGray = "Canny Edge Detection No Gray";
inline constexpr const char* HoughCircle = "Hought Circle";
inline constexpr const char* TemplateMatching = "Template Matching";
}  // namespace IdentifySteps

class TForm3 : public TForm {
public:
  explicit TForm3(TForm1& main, QWidget* owner = nullptr);
  ~TForm3() override;

  // ---- State ---------------------------------------------------------------------
  TForm1& Main;
  Bitmap24 IdentifyWorkBitmap;   // the window's copy of the working image
  Bitmap24 IdentifyEdgeBitmap;   // result of the edge detection
  std::unique_ptr<TEffects> IdentifyEffects;

  // ---- Controls ------------------------------------------------------------------
  QGroupBox* GroupBox1 = nullptr;  // binarization
  TLabel* Label1 = nullptr;        // "Sensibilidade da binarização:"
  TLabel* Label4 = nullptr;        // threshold value
  TTrackBar* TrackBar4 = nullptr;
  TButton* Button1 = nullptr;      // "Segmentar imagem"

  QGroupBox* GroupBox2 = nullptr;  // edge detection
  TLabel* Label2 = nullptr;        // "Treshhold superior"
  TTrackBar* TrackBar1 = nullptr;
  TLabel* Label3 = nullptr;        // "Treshhold inferior"
  TTrackBar* TrackBar2 = nullptr;
  TCheckBox* CheckBox1 = nullptr;  // "Converter para cinza"
  TButton* Button4 = nullptr;      // "Aplicar detector de bordas"

  QGroupBox* GroupBox3 = nullptr;  // counting
  TLabel* Label6 = nullptr;        // "Raio mínimo (px)"
  TEdit* Edit1 = nullptr;
  TLabel* Label7 = nullptr;        // "Raio Máximo (px)"
  TEdit* Edit2 = nullptr;
  TButton* Button7 = nullptr;      // "Hought Circle"
  TButton* Button6 = nullptr;      // "Template Matching"

  TLabel* Label8 = nullptr;        // "Preview"
  TScrollBox* ScrollBox1 = nullptr;
  TImage* Image1 = nullptr;
  TLabel* Label9 = nullptr;        // "Enquadramento da imagem"
  TButton* Button2 = nullptr;      // "Proporcional"
  TButton* Button5 = nullptr;      // "Encaixar"
  TButton* Button3 = nullptr;      // "Original"

  TLabel* Label12 = nullptr;       // "UFC identificadas:"
  TLabel* Label5 = nullptr;        // the count
  // Hidden: the three frames' titles, re-labelled with the window's texts.
  TLabel* Label10 = nullptr;       // GroupBox1's
  TLabel* Label11 = nullptr;       // GroupBox2's
  TLabel* Label13 = nullptr;       // GroupBox3's
  TLabel* Label14 = nullptr;       // the save dialog's filter
  TLabel* Label15 = nullptr;  // the busy text of the circle count

  // Below the design client area: reached by enlarging the window.
  TPanel* Panel1 = nullptr;
  TButton* Button8 = nullptr;      // "Remover áreas grandes"
  TButton* Button9 = nullptr;      // "Dilatação"

  // ---- Handlers ------------------------------------------------------------------
  void TrackBar4Change(QWidget* sender);  // binarization preview
  void Button1Click(QWidget* sender);     // commit the binarization
  void TrackBar1Change(QWidget* sender);  // edge detection preview (both bars)
  void Button4Click(QWidget* sender);     // commit the edge image
  void Button7Click(QWidget* sender);     // circle count
  void Button6Click(QWidget* sender);     // contour count
  void Button8Click(QWidget* sender);     // large-area removal
  void Button9Click(QWidget* sender);     // outline and save
  void Button3Click(QWidget* sender);     // fit: natural size
  void Button2Click(QWidget* sender);     // fit: proportional
  void Button5Click(QWidget* sender);     // fit: fill
  void FormClose(QWidget* sender);

  // 0 natural size, 1 stretched keeping proportion, 2 stretched to the
  // scroll box; every mode (any other value only this) shows the work copy.
  void FitPreview(int mode);
  // The contour tracer and the window test of the large-area removal, on
  // the work copy.
  bool TraceContour(TTraceGrid& grid, int x, int y);
  bool RemoveLargeArea(int x, int y, int n, int t);

private:
  // The work copy binarized at the threshold bar's position.
  void Binarize();
  // The edge image of the work copy at the bars' positions, shown.
  void DetectEdges();
  void ShowCount(const std::string& text);
};

// Fills WindowOpeners().Identify: "Identificar Padrões" opens the window.
void RegisterUnit3();
