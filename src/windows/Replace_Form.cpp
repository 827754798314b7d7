#include "windows/Replace_Form.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "batch/FileListText.h"
#include "batch/LineRewriter.h"
#include "helpers/OsselDialogs.h"
#include "helpers/Osselstrings.h"
#include "ui/PushButton.h"
#include "ui/TextCodec.h"
#include "windows/OPrograme_Form.h"
#include "windows/RunReport.h"

namespace ossel {

namespace {

QLabel* MakeLabel(QWidget* parent, const char* utf8, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(utf8), parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, int left, int top, int width, int height) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(left, top, width, height);
  // No limit of its own: Qt's default of 32,767 characters would cut a long file list.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* utf8, int left, int top, int width,
                        int height) {
  auto* box = new QCheckBox(QString::fromUtf8(utf8), parent);
  // One pixel more above and below than the box of the design, so that the caption's
  // descenders (g, p, y) are not cut off; the caption stays where it was.
  box->setGeometry(left, top - 1, width, height + 2);
  return box;
}

ui::TdxButton* MakeButton(QWidget* parent, const char* utf8, int left, int top, int width,
                          int height) {
  auto* button = new ui::TdxButton(QString::fromUtf8(utf8), parent);
  button->setGeometry(left, top, width, height);
  return button;
}

// The error box for a field text that holds half of a surrogate pair (no character at
// all); fieldName is the text by which the window names the field.
void ShowBrokenText(const char* fieldName) {
  static_cast<void>(ShowError(std::string("Text v poli „") + fieldName +
                              "“ obsahuje neúplný znak. Opravte ho a skúste to znova."));
}

}  // namespace

TReplace::TReplace(QWidget* parent) : ui::TForm(parent), run_(&RunBatchFromWindow) {
  SetCaption(QStringLiteral("Ossel HTML"));
  SetClientSize(749, 213);
  SetCentreOnDesktop(true);

  // Created in the tab order, so the focus chain runs as the controls are listed.
  Bevel1 = new ui::TBevel(this);
  Bevel1->setGeometry(8, 8, 729, 169);
  Label1 = MakeLabel(this, "Súbor / súbory", 16, 16);
  Edit2 = MakeEdit(this, 16, 40, 633, 27);
  dxButton1 = MakeButton(this, "Zmeniť ", 656, 40, 73, 25);
  CheckBox1 = MakeCheckBox(this, "Do tagu", 16, 80, 81, 17);
  Edit3 = MakeEdit(this, 96, 72, 121, 27);
  Edit3->setText(QStringLiteral("HTML"));
  Label2 = MakeLabel(this, "doplniť vlastnosť ", 232, 79);
  Edit1 = MakeEdit(this, 352, 72, 377, 27);
  Edit1->setText(QStringLiteral("lang=\"sk\""));
  CheckBox2 =
      MakeCheckBox(this, "Na začiatkov textov zameniť medzery za pevné medzery", 16, 112, 393, 17);
  dxButton2 = MakeButton(this, "Vykonať ", 304, 184, 137, 25);
  Memo1 = new QListWidget(this);
  Memo1->setGeometry(576, -80, 121, 97);
  Memo1->setVisible(false);
  dxButton3 = MakeButton(this, "o programe", 648, 192, 97, 17);
  CheckBox3 = MakeCheckBox(this, "Nahradiť text", 16, 144, 113, 17);
  Edit4 = MakeEdit(this, 136, 136, 265, 27);
  Label3 = MakeLabel(this, "textom", 408, 143);
  Edit5 = MakeEdit(this, 464, 136, 265, 27);
  CheckBox4 = MakeCheckBox(this, "Ponechať &zálohy (súbor~)", 16, 188, 200, 17);
  dxButton4 = MakeButton(this, "&Ukážka", 456, 184, 97, 25);

  QWidget* tabOrder[] = {Edit2, dxButton1, CheckBox1, Edit3, Edit1, CheckBox2, dxButton2,
                         Memo1, dxButton3, CheckBox3, Edit4, Edit5, CheckBox4, dxButton4};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
    setTabOrder(tabOrder[i - 1], tabOrder[i]);
  }

  setAcceptDrops(true);
  for (QLineEdit* edit : {Edit2, Edit3, Edit1, Edit4, Edit5}) {
    edit->installEventFilter(this);
  }

  // Connected after the defaults are in, so that they raise no change.
  connect(Edit3, &QLineEdit::textChanged, this, &TReplace::Edit3Change);
  connect(Edit4, &QLineEdit::textChanged, this, &TReplace::Edit4Change);
  connect(qApp, &QApplication::focusChanged, this, &TReplace::FocusMoved);
  connect(dxButton1, &ui::TdxButton::clicked, this, &TReplace::dxButton1Click);
  connect(dxButton2, &ui::TdxButton::clicked, this, &TReplace::dxButton2Click);
  connect(dxButton3, &ui::TdxButton::clicked, this, &TReplace::dxButton3Click);
  connect(dxButton4, &ui::TdxButton::clicked, this, &TReplace::dxButton4Click);
}

TReplace::~TReplace() {
  // The children go after this destructor; focus moves while they go must not reach
  // FocusMoved.
  disconnect(qApp, &QApplication::focusChanged, this, &TReplace::FocusMoved);
}

void TReplace::SetWindows(TSprava* report, TOPrograme* about) {
  report_ = report;
  about_ = about;
}

TReplace::RunAction TReplace::SetRunAction(RunAction action) {
  return std::exchange(run_, std::move(action));
}

void TReplace::FocusMoved(QWidget* old, QWidget* now) {
  // Only a move to another control of this window leaves a field; a focus that goes
  // to another window or program (now null or elsewhere) does not.
  if (old == nullptr || now == nullptr || old == now || now->window() != this) {
    return;
  }
  if (old == Edit3 || old == Edit4 || old == Edit5) {
    Edit3Exit();
  }
}

void TReplace::RemoveFromEdit3(char bracket) {
  // A bracket is one byte of UTF-8 that no other character's bytes hold.
  const QByteArray utf8 = Edit3->text().toUtf8();
  const QString cleaned = QString::fromStdString(
      DeleteAll(std::string_view(&bracket, 1), std::string_view(utf8.constData(), utf8.size())));
  // Setting an equal text raises no change, so "Do tagu" stays as it is.
  Edit3->setText(cleaned);
}

void TReplace::ActivateAgain() {
  // The window system need not give the activation back to this window when a modal
  // window over it closes (there may be no window manager at all).
  if (isVisible()) {
    activateWindow();
  }
}

void TReplace::Edit3Exit() {
  RemoveFromEdit3('<');
  RemoveFromEdit3('>');
}

void TReplace::Edit3Change() { CheckBox1->setChecked(true); }

void TReplace::Edit4Change() { CheckBox3->setChecked(true); }

void TReplace::dxButton1Click() {
  if (OpenDialog1 != nullptr) {
    return;  // it is open already
  }
  const std::unique_ptr<TOpenDialog> chooser = std::make_unique<TOpenDialog>(this);
  OpenDialog1 = chooser.get();
  struct Closed {
    TOpenDialog*& open;
    ~Closed() { open = nullptr; }
  } closed{OpenDialog1};
  if (chooserPlace_) chooser->PlaceAt(*chooserPlace_);
  // The first file of the previous choice takes the chooser to its folder; where that
  // folder is not there, the chooser shows the folder it was left in.
  const bool offered = !previousFirstFile_.isEmpty();
  if (!chooserFolder_.isEmpty() &&
      (!offered || !QFileInfo(previousFirstFile_).absoluteDir().exists())) {
    chooser->setDirectory(chooserFolder_);
  }
  if (offered) chooser->OfferFile(previousFirstFile_);
  const int result = chooser->exec();
  chooserPlace_ = chooser->LastPlace();
  chooserFolder_ = chooser->directory().absolutePath();
  // Enter in the chooser's name field can close the chooser with its completion list
  // still open; left so, the list would take the next click in this window.
  for (int i = 0; i < 8 && QApplication::activePopupWidget() != nullptr; ++i) {
    QApplication::activePopupWidget()->hide();
  }
  ActivateAgain();
  if (result != QDialog::Accepted) {
    return;
  }
  static_cast<void>(TakeFiles(chooserFolder_, chooser->Chosen()));
}

bool TReplace::TakeFiles(const QString& folder, const QStringList& files) {
  if (files.isEmpty() || !TOpenDialog::FitsRoom(folder, files)) {
    return false;  // as if cancelled
  }
  std::vector<std::string> selection;
  selection.reserve(static_cast<std::size_t>(files.size()));
  for (const QString& file : files) {
    const QByteArray name = QFile::encodeName(file);
    selection.emplace_back(name.constData(), static_cast<std::size_t>(name.size()));
  }
  previousFirstFile_ = files.front();
  Edit2->setText(QString());
  const std::string text = BuildFileListText(selection);
  Edit2->setText(QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size()))));
  return true;
}

bool TReplace::IsFileDrop(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) {
    return false;
  }
  for (const QUrl& url : data->urls()) {
    const QFileInfo file(url.toLocalFile());
    if (!url.isLocalFile() || !file.exists()) {
      return false;
    }
  }
  return true;
}

void TReplace::DropFiles(const QMimeData* data) {
  if (!IsFileDrop(data)) {
    return;
  }
  QStringList files;
  for (const QUrl& url : data->urls()) {
    files << QFileInfo(url.toLocalFile()).absoluteFilePath();
  }
  // The chooser counts its room from the folder it shows: that of the first file.
  static_cast<void>(TakeFiles(QFileInfo(files.front()).absolutePath(), files));
}

void TReplace::dragEnterEvent(QDragEnterEvent* event) {
  if (IsFileDrop(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void TReplace::dragMoveEvent(QDragMoveEvent* event) {
  if (IsFileDrop(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void TReplace::dropEvent(QDropEvent* event) {
  if (IsFileDrop(event->mimeData())) {
    event->acceptProposedAction();
    DropFiles(event->mimeData());
  }
}

bool TReplace::eventFilter(QObject* watched, QEvent* event) {
  // The edits would take dropped files as text (their addresses); the window takes
  // them instead. Dragged text still goes into an edit.
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!IsFileDrop(drop->mimeData())) {
        break;
      }
      drop->acceptProposedAction();
      if (event->type() == QEvent::Drop) {
        DropFiles(drop->mimeData());
      }
      return true;
    }
    default:
      break;
  }
  return ui::TForm::eventFilter(watched, event);
}

void TReplace::dxButton2Click() { Run(false); }

void TReplace::dxButton4Click() { Run(true); }

void TReplace::Run(bool preview) {
  if (running_) {
    return;  // a run is on (its progress window lets events through)
  }
  // The file names go to the run as the file system's bytes (UTF-8, as QFile::encodeName
  // gives them); the other texts are Unicode, and the run puts them into each file's own
  // encoding.
  std::optional<std::string> fieldText = ui::ToUtf8(Edit2->text());
  if (!fieldText) {
    ShowBrokenText("Súbor / súbory");
    ActivateAgain();
    return;
  }
  RewriteSettings settings;
  struct Field {
    QLineEdit* edit;
    const char* name;
    std::string* into;
  };
  const Field fields[] = {
      {Edit3, "Do tagu", &settings.tagName},
      {Edit1, "doplniť vlastnosť", &settings.attributeText},
      {Edit4, "Nahradiť text", &settings.searchText},
      {Edit5, "textom", &settings.replacementText},
  };
  for (const Field& field : fields) {
    std::optional<std::string> text = ui::ToUtf8(field.edit->text());
    if (!text) {
      ShowBrokenText(field.name);
      ActivateAgain();
      return;
    }
    *field.into = std::move(*text);
  }
  settings.tagRule = CheckBox1->isChecked();
  settings.spaceRule = CheckBox2->isChecked();
  settings.replaceRule = CheckBox3->isChecked();
  if (run_ && report_ != nullptr) {
    running_ = true;
    struct Done {
      bool& running;
      ~Done() { running = false; }
    } done{running_};
    run_(*fieldText, settings, *Memo1, *report_, WindowRun{preview, CheckBox4->isChecked()});
    ActivateAgain();
  }
}

void TReplace::dxButton3Click() {
  if (about_ != nullptr) {
    static_cast<void>(about_->ShowModal());
    ActivateAgain();
  }
}

}  // namespace ossel
