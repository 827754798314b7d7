// The main window (Replace): the file field, the three rule switches with their texts,
// and the buttons "Zmeniť " (the file chooser), "Vykonať " (one batch run) and
// "o programe" (the about window).
//
// The controls are the whole state. A few field events keep the switches and the tag
// name consistent while the user types:
//   - any change of the tag name (Edit3) checks "Do tagu", any change of the search
//     text (Edit4) checks "Nahradiť text"; a handler only ever checks a switch;
//   - leaving Edit3, Edit4 or Edit5 for another control of this window removes every
//     "<" and then every ">" from the tag name; another window or program taking the
//     focus leaves no field.
// Enter and Esc do nothing here. "Vykonať " reads the controls into RewriteSettings
// (the texts in Unicode, UTF-8; the file field as the file system's bytes) and hands them to the
// run action, RunBatchFromWindow unless a test puts another in its place.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "ui/Form.h"
#include "windows/OpenDialog.h"
#include "windows/RunReport.h"

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QLabel;
class QLineEdit;
class QListWidget;

namespace ossel {

struct RewriteSettings;
class TOPrograme;
class TSprava;

class TReplace : public ui::TForm {
  Q_OBJECT

 public:
  // What "Vykonať " and "Ukážka" do with the field text and settings they have read.
  using RunAction =
      std::function<void(const std::string& fieldText, const RewriteSettings& settings,
                         QListWidget& nameList, TSprava& report, const WindowRun& how)>;

  explicit TReplace(QWidget* parent = nullptr);
  ~TReplace() override;

  // The report window that runs fill and the about window of "o programe"; start-up
  // sets them once both exist.
  void SetWindows(TSprava* report, TOPrograme* about);

  // Puts another run action in place of RunBatchFromWindow; returns the one replaced.
  RunAction SetRunAction(RunAction action);

  // "Zmeniť ": the chooser, made for this opening (OpenDialog1) and destroyed once it
  // has closed, so that nothing it held watches or reads files afterwards; it opens in
  // the folder and at the place the previous one was left. On OK the field holds the
  // chosen files.
  void dxButton1Click();
  // Files and folders dropped on the window (on any of its controls) fill the field as
  // the chooser does with the same files chosen in their folder: the same text, the same
  // room; a drop of anything but existing files and folders, or of none, is refused.
  [[nodiscard]] static bool IsFileDrop(const QMimeData* data);
  void DropFiles(const QMimeData* data);
  // "Vykonať ": one batch run over what the controls hold now, none while one is on; a
  // text with half a character, the file field's included, is refused with an error box
  // before the run.
  void dxButton2Click();
  // "o programe": shows the about window modally.
  void dxButton3Click();
  // "Ukážka": the run of "Vykonať " as a preview, which writes nothing.
  void dxButton4Click();
  // Checks "Do tagu".
  void Edit3Change();
  // Checks "Nahradiť text".
  void Edit4Change();
  // Removes every "<" and then every ">" from the tag name, setting Edit3 after each.
  void Edit3Exit();

  ui::TBevel* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  ui::TdxButton* dxButton1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  ui::TdxButton* dxButton2 = nullptr;
  QListWidget* Memo1 = nullptr;
  ui::TdxButton* dxButton3 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit5 = nullptr;
  // Beyond the window's first design, beside its buttons: "Ponechať zálohy (súbor~)"
  // (Alt+Z), read with the other controls by "Vykonať " and "Ukážka", and "Ukážka"
  // (Alt+U); both last in the tab order.
  QCheckBox* CheckBox4 = nullptr;
  ui::TdxButton* dxButton4 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;  // the chooser while it is open, else null

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Fills the field with files chosen in folder, as the chooser's OK does; false (and
  // the field as it was) when they do not fit the chooser's room.
  bool TakeFiles(const QString& folder, const QStringList& files);
  void FocusMoved(QWidget* old, QWidget* now);
  void RemoveFromEdit3(char bracket);
  // The run of "Vykonať " (preview false) or of "Ukážka".
  void Run(bool preview);
  // Makes this window the active one again after a modal window over it has closed.
  void ActivateAgain();

  TSprava* report_ = nullptr;
  TOPrograme* about_ = nullptr;
  RunAction run_;
  QString previousFirstFile_;
  QString chooserFolder_;              // the folder the last chooser showed
  std::optional<QRect> chooserPlace_;  // where the last chooser was closed
  bool running_ = false;               // a run of "Vykonať " is on
};

}  // namespace ossel
