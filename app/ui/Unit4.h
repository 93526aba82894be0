// The tools window "Configuração de imagens": manual colony markers, crop
// and resize, the TIFF page, selection by colour similarity and blends. It
// works on its own copy of the main window's working image and hands a
// result back only when the user accepts it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/effects/Teffects.h"
#include "app/ui/Tcomphandle.h"
#include "app/ui/Unit4TiffView.h"
#include "platform/Bitmap24.h"
#include "platform/vcl/Controls.h"

class TForm1;
class QWheelEvent;

// The colour scale of the TIFF page: colours "#RRGGBB" separated by "|".
extern std::string ColorScale;

// The blend mode of each entry of the blend list; -1 for the separator lines.
constexpr int BlendEntryCount = 38;
const std::array<const char*, BlendEntryCount>& BlendEntryNames();
int BlendModeOfEntry(int index);

class TForm4 : public TForm {
public:
  explicit TForm4(TForm1& owner);
  ~TForm4() override;

  // Runs during construction, once the pages exist, to build the TIFF page
  // (TabSheet3); the page stays empty while none is set.
  static std::function<void(TForm4&)> SetUpTiffPage;

  // ---- State -------------------------------------------------------------------------
  std::unique_ptr<TEffects> ToolsEffects;
  Bitmap24 ToolsBitmap;          // the window's working copy
  bool KeepProportions = true;   // the resize page's proportion lock
  bool SyncingSizes = false;     // one size box is updating the other
  std::unique_ptr<TCompHandle> MarkerHandler;

  // ---- Controls ----------------------------------------------------------------------
  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;  // "Contagem manual"
  TTabSheet* TabSheet2 = nullptr;  // "Cortar área"
  TTabSheet* TabSheet3 = nullptr;  // "Arquivos TIF"
  TTabSheet* TabSheet4 = nullptr;  // "Seleção de por semelhança"
  TTabSheet* TabSheet5 = nullptr;  // "Misturas"

  // Manual count.
  TScrollBox* ScrollBox4 = nullptr;
  TShape* Shape10 = nullptr;
  TShape* Shape9 = nullptr;
  TImage* Image6 = nullptr;
  TLabel* Label26 = nullptr;  // "- Clique sobre a colônia para marcá-la"
  TLabel* Label27 = nullptr;  // "- Clique com o 'botão direito' do mouse para remover"
  TLabel* Label28 = nullptr;  // "Colônias marcadas:"
  TLabel* Label29 = nullptr;  // the count
  TLabel* Label30 = nullptr;  // "Raio Padrão"
  TEdit* Edit4 = nullptr;
  TLabel* Label31 = nullptr;  // "Cor Padrão"
  TShape* Shape11 = nullptr;
  TLabel* Label32 = nullptr;  // "Transparência (%)"
  TEdit* Edit5 = nullptr;

  // Crop and resize.
  TScrollBox* ScrollBox1 = nullptr;
  TShape* Shape1 = nullptr;
  TShape* Shape2 = nullptr;
  TImage* Image1 = nullptr;
  TPanel* Painel = nullptr;
  TLabel* Label1 = nullptr;   // "Selecione uma imagem"
  TComboBox* ComboBox1 = nullptr;
  TLabel* Label2 = nullptr;   // "Largura:"
  TLabel* IMGW = nullptr;
  TLabel* Label3 = nullptr;   // "Altura:"
  TLabel* IMGH = nullptr;
  TLabel* Label4 = nullptr;   // "Nova largura"
  TEdit* Edit1 = nullptr;
  TLabel* Label5 = nullptr;   // "Nova altura"
  TEdit* Edit2 = nullptr;
  TImage* Image2 = nullptr;   // the proportion lock
  TCheckBox* CheckBox1 = nullptr;  // "Redimencionar todas as imagens abertas"
  TRadioButton* RadioButton1 = nullptr;  // same width
  TRadioButton* RadioButton2 = nullptr;  // same height
  TRadioButton* RadioButton5 = nullptr;  // same size
  TCheckBox* CheckBox2 = nullptr;  // "Reabrir imagem atual após a redimensionar"
  TButton* Button1 = nullptr;      // "Redimensionar"
  TRadioButton* RadioButton3 = nullptr;  // "Corte Circular"
  TRadioButton* RadioButton4 = nullptr;  // "Corte Retangular"
  TButton* Button3 = nullptr;      // "Aceitar Corte"

  // Selection by similarity.
  TScrollBox* ScrollBox2 = nullptr;
  TShape* Shape4 = nullptr;
  TShape* Shape5 = nullptr;
  TImage* Image4 = nullptr;
  TShape* Cor = nullptr;       // the picked colour
  TLabel* Label15 = nullptr;   // "R:"
  TLabel* Label16 = nullptr;
  TLabel* Label17 = nullptr;   // "G:"
  TLabel* Label18 = nullptr;
  TLabel* Label20 = nullptr;   // "B:"
  TLabel* Label19 = nullptr;
  TLabel* Label21 = nullptr;   // "H:"
  TLabel* Label22 = nullptr;
  TLabel* Label23 = nullptr;   // "S:"
  TLabel* Label24 = nullptr;
  TLabel* Label33 = nullptr;   // "V:"
  TLabel* Label25 = nullptr;
  TLabel* Label13 = nullptr;   // "Tolerância"
  TTrackBar* TrackBar1 = nullptr;
  TEdit* Edit3 = nullptr;
  TLabel* Label14 = nullptr;
  TLabel* Label6 = nullptr;    // "Hue"
  TEdit* Edit6 = nullptr;
  TEdit* Edit8 = nullptr;
  TLabel* Label7 = nullptr;    // "Saturation"
  TEdit* Edit7 = nullptr;
  TEdit* Edit9 = nullptr;
  TLabel* Label8 = nullptr;    // "Lightness"
  TEdit* Edit10 = nullptr;
  TEdit* Edit11 = nullptr;
  TButton* Button8 = nullptr;   // "Selecionar"
  TButton* Button11 = nullptr;  // "Aplicar"

  // Blends.
  TScrollBox* ScrollBox3 = nullptr;
  TShape* Shape7 = nullptr;
  TShape* Shape6 = nullptr;
  TImage* Image5 = nullptr;
  TLabel* Label9 = nullptr;     // "Mistura"
  TComboBox* ComboBox2 = nullptr;
  TLabel* Label10 = nullptr;    // "Cor"
  TShape* Shape8 = nullptr;     // the blend colour
  TButton* Button9 = nullptr;   // "Aplicar mistura por cor"
  TLabel* Label11 = nullptr;    // "Imagem"
  TComboBox* ComboBox5 = nullptr;
  TButton* Button10 = nullptr;  // "Aplicar mistura por imagem"
  TButton* Button12 = nullptr;  // "Aceitar mistura"

  // TIFF page.
  std::unique_ptr<TTiffView> TiffView;  // the map viewer's operations
  TGIS_ViewerWnd* GIS = nullptr;   // the map viewer
  TButton* Button2 = nullptr;      // "Abrir"
  TButton* Button4 = nullptr;      // "Remover sombra" / "Ativar sombra"
  TButton* Button6 = nullptr;      // "Colorir"
  TButton* Button5 = nullptr;      // "Categorizar"
  TLabel* Label12 = nullptr;       // "Escala de cores"
  TComboBox* ComboBox3 = nullptr;
  TImage* Image3 = nullptr;        // the scale's preview
  TButton* Button7 = nullptr;      // "Exportar"
  // Hidden: texts of the page's messages and states, re-labelled with the
  // window's other texts.
  TLabel* Label34 = nullptr;       // Button4 while the shading is on: "Remover sombra"
  TLabel* Label35 = nullptr;       // Button4 while it is off: "Ativar sombra"
  TLabel* Label36 = nullptr;       // no grid open
  TLabel* Label37 = nullptr;       // the categories box's caption
  TLabel* Label38 = nullptr;       // its prompt
  TLabel* Label39 = nullptr;       // a number of categories below 1
  TLabel* Label40 = nullptr;       // no format reads the file ("%s": its path)
  TLabel* Label41 = nullptr;       // the grid has no valid value to colour
  TLabel* Label42 = nullptr;       // replace the file saved over? ("%s" its path)
  // Hidden: the resize commands' messages.
  TLabel* Label43 = nullptr;       // no image chosen
  TLabel* Label44 = nullptr;       // sizes that make no image
  TLabel* Label45 = nullptr;       // one image resized
  TLabel* Label46 = nullptr;       // every image resized
  TLabel* Label47 = nullptr;       // some images failed ("%1" of "%2")
  TLabel* Label48 = nullptr;       // "File can't be opened", before the reason
  TLabel* Label49 = nullptr;       // a form of TIFF the engine does not read
  TLabel* Label50 = nullptr;       // the open dialog's filter
  TLabel* Label51 = nullptr;       // the export's save dialog filter
  TLabel* Label52 = nullptr;       // the resize's save dialog filter
  TLabel* Label53 = nullptr;       // a picture has no values to colour
  // The hill shading the user chose; each grid opened takes it.
  bool ShadowWanted = true;
  // A grid restored while its page was hidden is fitted when it is shown.
  bool FitWhenShown = false;

  // ---- Handlers ----------------------------------------------------------------------
  void Image2Click(QWidget* sender);
  void ComboBox1Change(QWidget* sender);
  void Edit1Change(QWidget* sender);
  void Edit2Change(QWidget* sender);
  void CheckBox1Click(QWidget* sender);
  void Button1Click(QWidget* sender);
  void RadioButton3Click(QWidget* sender);
  void RadioButton4Click(QWidget* sender);
  void Button3Click(QWidget* sender);
  void PainelMouseMove(QWidget* sender, int shift, int x, int y);
  void ScrollBox1MouseMove(QWidget* sender, int shift, int x, int y);
  void Shape1MouseMove(QWidget* sender, int shift, int x, int y);
  void Image1Click(QWidget* sender);
  void Image4MouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void TrackBar1Change(QWidget* sender);
  void Edit3Change(QWidget* sender);
  void Button8Click(QWidget* sender);
  void Button11Click(QWidget* sender);
  void Shape8MouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void Button9Click(QWidget* sender);
  void Button10Click(QWidget* sender);
  void Button12Click(QWidget* sender);
  void Edit4Change(QWidget* sender);
  void Shape11MouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void Edit5Change(QWidget* sender);
  void FormClose(QWidget* sender);
  void WheelDown(QWidget* sender);
  void WheelUp(QWidget* sender);
  void Button2Click(QWidget* sender);
  void Button4Click(QWidget* sender);
  void Button6Click(QWidget* sender);
  void Button5Click(QWidget* sender);
  void ComboBox3Change(QWidget* sender);
  void Button7Click(QWidget* sender);

  // ---- TIFF page operations ----------------------------------------------------------
  // Opens a grid in the viewer, fitted to it; a missing file leaves the
  // viewer as it was, a file that cannot be opened leaves it empty.
  void OpenTiff(const std::string& path);
  // Hill shading of the first layer on or off.
  void SetShadow(bool on);
  // Colours layer `layerIndex` by altitude zones along `scale` over its
  // valid values (no-data cells are left out): for a grid of whole numbers
  // one zone per value (categories 0) or `categories` groups of values; for
  // a grid of floating-point values, or of whole numbers too many for a zone
  // each, FloatZones (or `categories`) zones of equal width, the first and
  // last open-ended, so every valid cell takes a colour of the scale.
  void ColorZones(int layerIndex, const std::string& scale, int categories);
  static constexpr int FloatZones = 256;
  // Writes the view as a bitmap of dpi/96 times the viewer's size to
  // name + ".bmp"; nothing when the viewer is empty or the name empty.
  void ExportView(const std::string& name, int dpi);
  // Draws the scale's colours across the preview, one column each.
  static void DrawScalePreview(TImage* image, const std::string& scale);
  // "#RRGGBB" as 0x00BBGGRR; a pair that is not hexadecimal gives 0.
  static uint32_t ParseScaleColor(const std::string& text);
  // The colours of a scale spread over d positions: the first `count`
  // entries (all d when count is -1); for d = 1 the first and last colour.
  static std::vector<uint32_t> ScaleColors(const std::string& scale, int d, int count = -1);
  // The zone line of value v in colour c (0x00BBGGRR).
  static std::string ZoneLine(int64_t v, uint32_t c);
  // The zone line of the values lo to hi in colour c, captioned by `from`.
  static std::string ZoneLine(double lo, double hi, double from, uint32_t c);
  // The twelve colour scales: name and colours.
  static const std::array<std::pair<const char*, const char*>, 12>& ColorScales();

  // Shows the size of image `index` of the main list in IMGW and IMGH and
  // puts it in the two size boxes; nothing outside the list.
  void ShowChosenSize(int index);
  // Frames a picture: outer shape, inner shape and picture placed from the
  // picture's size.
  static void FitFrame(TImage* image, TShape* outer, TShape* inner);
  // Blackens every pixel whose HSV lies outside any of the closed ranges.
  static void SelectByHSV(Bitmap24& bmp, double h1, double h2, double s1, double s2, double v1,
                          double v2);

private:
  void BuildCountPage();
  void BuildCropPage();
  void BuildSelectionPage();
  void BuildBlendPage();
  void BuildTiffPage();
  // The folder the page's dialogs start in, and the one kept from a file
  // chosen; the colouring kept for the next window.
  std::string DialogFolder() const;
  void KeepFolder(const std::string& file);
  void KeepColouring(int categories);
  // Whether the open layer holds values to colour; a picture is said to
  // have none.
  bool HasValues();
  // A grid just opened in the view: kept as the page's grid, coloured along
  // the chosen scale (in `categories` when `colored`) and shaded.
  void ShowOpenedGrid(const std::string& path, bool colored, int categories);
  void ShowLock();
  // False, after saying so, when no grid is open on the TIFF page.
  bool GridOpen();
  // Button4's caption for the shading's state.
  void ShowShadowState();
  // Puts a bitmap in the crop picture, after the crop tool has removed its lines.
  void SetCropPicture(const Bitmap24& bmp);
  // Resizes every image of the list into a folder; a file that cannot be
  // made is reported at the end and the others are still written.
  void ResizeAll(int w, int h);

  TForm1& main_;

protected:
  void wheelEvent(QWheelEvent* e) override;
};

// Makes "Opções e Ferramentas" open the tools window.
void RegisterUnit4();
