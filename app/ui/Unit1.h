// The main window: toolbar, image list, step tree, presentation page and the
// image display with its frame; it holds the application state that the
// other windows read and change through its services (image exchange, step
// recording, file services).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "platform/vcl/Controls.h"

class TForm1;

// The main window, as the other windows reach it; set while one exists.
extern TForm1* Form1;

// How the toolbar reaches the windows and commands built outside this unit.
// An empty opener makes its toolbar command do nothing.
struct TWindowOpeners {
  std::function<void(TForm1&)> Filter;    // "Processar Imagem": the filter window
  std::function<void(TForm1&)> Identify;  // "Identificar Padrões": the identification window
  std::function<void(TForm1&)> Tools;     // "Opções e Ferramentas": the tools window
  std::function<void(TForm1&)> Replay;    // "Replicar Algoritmo": the replay
  std::function<void(TForm1&)> Export;    // "Exportar Resultados": the export window
  // Re-labels a window from the language file (code, window, skip list).
  // False when the language file could not be applied (already told).
  std::function<bool(TForm1&, const std::string&, TForm*, const std::string&)> ApplyLanguage;
  // Writes the language file (code, skip list).
  std::function<void(TForm1&, const std::string&, const std::string&)> WriteLanguageFile;
  // Start-up work after the main window exists (the hidden export window).
  // The program's entry runs it guarded: an error is shown and the program
  // goes on, so a missing language file never ends it.
  std::function<void(TForm1&)> AtStart;
};
TWindowOpeners& WindowOpeners();

// The results export's messages; "%s" stands for the workbook's path.
struct TExportTexts {
  std::string Replace = "%s já existe. Deseja substituí-lo?";
  std::string Failed = "Não foi possível salvar a planilha %s.";
  std::string Done = "Resultados exportados para %s";
};

// What the tools window's TIFF page keeps while the window is closed: the
// grid that was open, how it was coloured and shaded, and the folder of the
// last file its dialogs chose.
struct TTiffPageState {
  std::string Folder;
  std::string Path;
  bool Colored = false;
  int Categories = 0;
  int ScaleIndex = 8;
  bool Shadow = true;
};

class TForm1 : public TForm {
public:
  TTiffPageState TiffPage;
  // Names of the ten frame pieces, in FrameImages order.
  static const std::array<const char*, 10> FramePieceNames;
  static constexpr int FitMargin = 50;
  static constexpr int FitLimit = 227;
  static constexpr int FitSize = 400;

  // exeDir: the program's folder with its trailing '/'; empty for the folder
  // of the running program.
  explicit TForm1(QWidget* owner = nullptr, const std::string& exeDir = "");
  ~TForm1() override;

  // ---- Application state -----------------------------------------------------
  std::unique_ptr<TEffects> MainEffects;
  Bitmap24 OriginalBitmap;
  Bitmap24 WorkingBitmap;
  Bitmap24 ScratchBitmap;
  std::vector<std::string> ProcessingSteps;
  std::vector<std::string> ImageResults;
  std::string SegmentationStep;
  std::string IdentificationStep;
  std::string CurrentLanguage = "pt-br";
  std::string ExeDir;
  std::array<TImage*, 10> FrameImages{};  // all null when they could not be made
  // Makes one frame piece (tests replace it to simulate a failed allocation).
  static std::function<TImage*(QWidget* parent, const std::string& name)> MakeFramePiece;

  // ---- Controls ------------------------------------------------------------------
  TPanel* Panel2 = nullptr;  // toolbar
  TLabel* Label10 = nullptr; // Abrir Arquivo
  TLabel* Label12 = nullptr; // Processar Imagem
  TLabel* Label13 = nullptr; // Identificar Padrões
  TLabel* Label16 = nullptr; // Opções e Ferramentas
  TLabel* Label1 = nullptr;  // Replicar Algoritmo
  TLabel* Label14 = nullptr; // Exportar Resultados
  TLabel* Label11 = nullptr; // Restaurar Imagem
  TLabel* Label3 = nullptr;  // Salvar Imagem
  TLabel* Label2 = nullptr;  // Como Utilizar?
  TLabel* Label6 = nullptr;  // Fechar Programa
  std::vector<TLabel*> ToolbarLabels;
  std::vector<TImage*> ToolbarIcons;

  TPanel* Panel1 = nullptr;  // left panel
  TPageControl* PageControl2 = nullptr;
  TTabSheet* TabSheet3 = nullptr;  // "Imagens"
  TListBox* ListBox1 = nullptr;
  TPageControl* PageControl3 = nullptr;
  TTabSheet* TabSheet4 = nullptr;  // "Passos para Replicação"
  TTreeView* ComponentTree = nullptr;

  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;  // "Apresentação"
  TTabSheet* TabSheet2 = nullptr;  // "Analisador de  Imagens"
  TScrollBox* Container = nullptr;
  TImage* TargetImage = nullptr;
  TShape* ImageCover = nullptr;
  TImage* ProjIcon = nullptr;
  TImage* TempImage = nullptr;

  TLabel* Label4 = nullptr;
  TLabel* Label5 = nullptr;
  TLabel* Label7 = nullptr;
  TLabel* Label8 = nullptr;
  TLabel* Label15 = nullptr;
  TLabel* Label9 = nullptr;
  TLabel* Label17 = nullptr;  // sample-image link
  TLabel* TotalCount = nullptr;  // hidden: the latest count
  // The image the latest count was made on (its file name; empty when no
  // image was listed), and whether any count was made yet.
  std::string CountedImage;
  bool HasCount = false;
  TLabel* Label18 = nullptr;  // hidden: heads the list of files that could not be opened
  TLabel* Label19 = nullptr;  // hidden: no count made on the images open
  TLabel* Label20 = nullptr;  // hidden: the shown picture was saved
  TLabel* Label21 = nullptr;  // hidden: the folder browser's caption
  TLabel* Label22 = nullptr;  // hidden: an image the replay cannot load ("%1" name, "%2" why)
  TLabel* Label23 = nullptr;  // hidden: replace the file saved over? ("%s" its path)
  TLabel* Label24 = nullptr;  // hidden: the open dialog's filter for pictures
  TLabel* Label25 = nullptr;  // hidden: the save dialog's filter for bitmaps
  TLabel* Label26 = nullptr;  // hidden: the export's save dialog filter
  TLabel* Label27 = nullptr;  // hidden: a box's text that is not an integer ("%s" the text)
  TImage* Image15 = nullptr;  // flag "pt-br"
  TImage* Image16 = nullptr;  // flag "en"
  TButton* Button1 = nullptr;  // hidden "Atualizar"
  TStringGrid* StringGrid1 = nullptr;  // hidden export rows
  std::vector<TImage*> PresentationImages;

  // ---- Services for the other windows ---------------------------------------------
  // 0: bmp := OriginalBitmap; 1: bmp := WorkingBitmap; 3: WorkingBitmap :=
  // bmp and it is shown; other kinds do nothing.
  void ExchangeImage(Bitmap24& bmp, int kind);
  // bmp := image index of the list, loaded from its file at natural size.
  void LoadImageBitmap(Bitmap24& bmp, int index);
  // Shows image index (loading it), or with -2 the picture already shown;
  // fits it into Container and frames it. -1 and indexes past the list do
  // nothing.
  void ShowImage(int index);
  // Keeps the latest count with the image shown while it was made.
  void RecordCount(const std::string& text);
  void PlaceFrame();
  // 1 appends a filter step, 2 sets the segmentation, 3 the identification,
  // 4 the selected image's result; the tree is rebuilt in every case.
  void RecordStep(const std::string& text, int kind);
  void BuildStepTree();
  void ResizeImageFile(int index, int width, int height, bool keepRatio, const std::string& path);
  // "" when cancelled.
  std::string ChooseFolder(const std::string& root);
  std::string ChooseSaveFile(const std::string& filter);
  // ---- Results export (Unit1Export.cpp) ----
  // Writes the grid to a new workbook (one sheet "backup", header row bold
  // and red, number-like texts as numbers) saved under the name chosen +
  // ".xls" unless the name ends so already, then opens it with the
  // desktop's spreadsheet program or says where it was saved. A cancelled
  // dialog does nothing; replacing a file the dialog did not ask about is
  // asked first; a failed save says so and leaves any earlier file as it
  // was.
  void ExportToSpreadsheet(TStringGrid* grid, const TExportTexts& texts = TExportTexts());
  std::string GetLanguage() const { return CurrentLanguage; }
  // False when the language file could not be applied.
  bool ApplyLanguage(const std::string& code, TForm* window, const std::string& skipList);
  void WriteLanguageFile(const std::string& code, const std::string& skipList);
  // Where a resource of the program is: relative to the current folder when
  // it exists there, else beside the program.
  std::string ResourcePath(const std::string& relative) const;

  // ---- Handlers -----------------------------------------------------------------
  void Label10Click(QWidget* sender);  // open images
  void Label12Click(QWidget* sender);  // filter window
  void Label13Click(QWidget* sender);  // identification window
  void Label16Click(QWidget* sender);  // tools window
  void Label1Click(QWidget* sender);   // replay
  void Label14Click(QWidget* sender);  // export window
  void Label11Click(QWidget* sender);  // restore
  void Label3Click(QWidget* sender);   // save
  void Label2Click(QWidget* sender);   // presentation page
  void Label6Click(QWidget* sender);   // close
  void Label6MouseEnter(QWidget* sender);
  void Label6MouseLeave(QWidget* sender);
  void Label17MouseDown(QWidget* sender, TMouseButton button, int shift, int x, int y);
  void Label17MouseEnter(QWidget* sender);
  void Label17MouseLeave(QWidget* sender);
  void ListBox1Click(QWidget* sender);
  void Image15Click(QWidget* sender);
  void Image16Click(QWidget* sender);
  void Button1Click(QWidget* sender);
  void FormResize(QWidget* sender);
  void FormClose(QWidget* sender);
  void DrawImageItem(TListBox* list, QPainter& canvas, int index, const QRect& rect, int state);

  // The item text of image i: name, "|", information line.
  std::string ImageItemText(int index) const;

  // ---- Replay of the recorded steps (Unit1Replay.cpp) -------------------------------
  // Runs the recipe on every opened image, freshly loaded from its file, and
  // stores each count as that image's result; an image that cannot be
  // loaded is reported and skipped.
  void ReplaySteps();
  // Runs the recipe on one bitmap; the count as text, or "" without a count.
  std::string ReplayRecipe(Bitmap24& bmp);
  // Fills WindowOpeners().Replay: "Replicar Algoritmo" runs ReplaySteps.
  static void RegisterReplay();

private:
  void BuildToolbar();
  void BuildLeftPanel();
  void BuildPresentationPage();
  void BuildAnalyserPage();
  void LoadFramePictures();
  void HideFrame();
  // Refills the list from MainEffects after its paths changed. The
  // pictures are loaded first; on any error the previous paths are put
  // back, nothing else changes, and the error goes on to the caller.
  void RefillImageList(std::vector<std::string> previousPaths);
  // Loads image index into a fresh picture; the shown state changes only
  // when the load succeeds.
  void SelectAndShow(int index);
  // Size of PageControl1's page area.
  QSize PageArea() const;
  void SyncAnalyserPage();

  int shownIndex_ = -1;
  bool designSized_ = false;  // list index of the image shown, -1 none
};
