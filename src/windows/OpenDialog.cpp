#include "windows/OpenDialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/TextCodec.h"

namespace ossel {

namespace {

// The chooser's files as Qt's file-system model gives them, but with sizes and dates
// written in the program's locale: the model itself writes them in the environment's.
class LocalizedFileModel : public QIdentityProxyModel {
 public:
  explicit LocalizedFileModel(QObject* parent) : QIdentityProxyModel(parent) {}

  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr || role != Qt::DisplayRole || index.column() == 0 || index.column() == 2) {
      return QIdentityProxyModel::data(index, role);
    }
    const QModelIndex file = mapToSource(index);
    if (index.column() == 1) {
      return files->isDir(file) ? QString() : Size(files->size(file));
    }
    return QLocale().toString(files->lastModified(file), QLocale::ShortFormat);
  }

 private:
  // A size below 1 KiB in bytes with the Slovak plural (1 bajt, 2 to 4 bajty, else
  // bajtov), which the locale's data lacks; larger ones as the locale writes them.
  [[nodiscard]] static QString Size(qint64 bytes) {
    if (bytes >= 1024 || QLocale().language() != QLocale::Slovak) {
      return QLocale().formattedDataSize(bytes);
    }
    const char* unit = bytes == 1 ? "bajt" : bytes >= 2 && bytes <= 4 ? "bajty" : "bajtov";
    return QLocale().toString(bytes) + u' ' + QString::fromLatin1(unit);
  }
};

}  // namespace

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
  // Qt's own dialog behaves the same on every desktop (and under a test's virtual
  // screen); the platform's dialog would refuse names of missing files.
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFiles);
  setAcceptMode(QFileDialog::AcceptOpen);
  setNameFilter(QString::fromUtf8("HTML súbory (*.htm *.html)"));
  setOption(QFileDialog::HideNameFilterDetails);
  setProxyModel(new LocalizedFileModel(this));
  resize(kFirstWidth, kFirstHeight);

  if (auto* files = qobject_cast<QFileSystemModel*>(proxyModel()->sourceModel())) {
    connect(files, &QFileSystemModel::directoryLoaded, this, &TOpenDialog::FitToTexts);
  }
  connect(this, &QFileDialog::directoryEntered, this, &TOpenDialog::FitToTexts);
}

void TOpenDialog::FindParts() {
  // Qt's dialog makes its widgets only when it first needs them; they are found by
  // their object names.
  if (openButton_ != nullptr) {
    return;
  }
  auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (buttons == nullptr || nameEdit == nullptr ||
      buttons->button(QDialogButtonBox::Open) == nullptr) {
    return;
  }
  openButton_ = buttons->button(QDialogButtonBox::Open);
  nameEdit_ = nameEdit;
  // Qt greys the button whenever a typed name is no existing file, on each change of
  // the name or of the selection; it is lit again at once.
  openButton_->installEventFilter(this);
  connect(nameEdit_, &QLineEdit::textChanged, this, &TOpenDialog::LightOpenButton);
  connect(nameEdit_, &QLineEdit::textChanged, this, &TOpenDialog::DeselectShownFolder);
}

void TOpenDialog::DeselectShownFolder() {
  // An emptied name field makes Qt select the folder shown itself (a row of its parent,
  // not seen in the list), and a name typed after it leaves that selection standing,
  // which "Otvoriť" would then open instead of taking the name.
  const QString shown = directory().absolutePath();
  for (auto* view : findChildren<QAbstractItemView*>()) {
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr || view->model() != proxyModel()) continue;
    const QModelIndexList selected = selection->selectedIndexes();
    for (const QModelIndex& index : selected) {
      if (index.column() != 0) continue;
      const auto* files = qobject_cast<const QFileSystemModel*>(proxyModel()->sourceModel());
      if (files != nullptr && files->filePath(proxyModel()->mapToSource(index)) == shown) {
        selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
      }
    }
  }
}

void TOpenDialog::LightOpenButton() {
  // With the name field empty it takes the folder shown.
  if (openButton_ != nullptr && !openButton_->isEnabled()) openButton_->setEnabled(true);
}

bool TOpenDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == openButton_ && event->type() == QEvent::EnabledChange) {
    LightOpenButton();
  }
  return QFileDialog::eventFilter(watched, event);
}

void TOpenDialog::FitToTexts() {
  if (auto* sidebar = findChild<QListView*>(QStringLiteral("sidebar"))) {
    auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"));
    const int needed = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() +
                       sidebar->verticalScrollBar()->sizeHint().width();
    if (splitter != nullptr && splitter->count() == 2 && splitter->sizes().at(0) < needed) {
      const int total = splitter->sizes().at(0) + splitter->sizes().at(1);
      splitter->setSizes({needed, std::max(total - needed, 0)});
    }
  }
  if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
      details->resizeColumnToContents(column);
      others += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
    }
    const QAbstractItemView* view = details;  // the hint is public there
    header->resizeSection(
        0, std::max(view->sizeHintForColumn(0), details->viewport()->width() - others));
  }
}

void TOpenDialog::setVisible(bool visible) {
  if (visible && placed_) {
    // Qt would centre it over the window anew, a little off where it was each time a
    // window manager frames it.
    resize(place_.size());
    move(place_.topLeft());
  }
  if (!visible && isVisible()) {
    place_ = QRect(pos(), size());
    placed_ = true;
  }
  FindParts();
  QFileDialog::setVisible(visible);
  if (visible) {
    OfferWhole();
    LightOpenButton();
    FitToTexts();
  }
}

void TOpenDialog::OfferFile(const QString& file) {
  offered_ = QFileInfo(file).absoluteFilePath();
  selectFile(file);
  OfferWhole();
}

void TOpenDialog::OfferWhole() {
  // Qt stays in its folder when the offered file's folder is not there, and writes the
  // name relative to it with its leading slash dropped: another file. The full name
  // means the file offered.
  FindParts();
  if (nameEdit_ == nullptr) {
    return;  // once Qt has made its widgets
  }
  if (!offered_.isEmpty() && directory().absoluteFilePath(nameEdit_->text()) != offered_) {
    nameEdit_->setText(offered_);
  }
  offered_.clear();
}

bool TOpenDialog::FitsRoom(const QString& folder, const QStringList& files) {
  qsizetype used = 0;
  if (files.size() == 1) {
    used = files.front().size() + 1;
  } else {
    const QString inFolder = QFileInfo(folder).absoluteFilePath();
    used = folder.size() + 1;
    for (const QString& file : files) {
      const QFileInfo info(file);
      used += (info.absolutePath() == inFolder ? info.fileName().size() : file.size()) + 1;
    }
  }
  return used <= kSelectionRoom;
}

void TOpenDialog::accept() {
  const QStringList files = selectedFiles();
  const bool nothingNamed = nameEdit_ == nullptr || nameEdit_->text().trimmed().isEmpty();
  const QFileInfo shown(directory().absolutePath());
  folderChosen_ =
      nothingNamed && (files.isEmpty() || (files.size() == 1 && QFileInfo(files.front()) == shown));
  if (folderChosen_) {
    // Nothing named in the folder shown: that folder is chosen.
    QDialog::accept();
    return;
  }
  if (files.isEmpty()) {
    return;
  }
  for (const QString& file : files) {
    if (QFileInfo(file).isDir()) {
      // A folder typed or picked: the dialog opens it.
      QFileDialog::accept();
      return;
    }
  }
  // The chosen files need not exist: the run reports the missing ones.
  QDialog::accept();
}

QStringList TOpenDialog::Chosen() const {
  return folderChosen_ ? QStringList{directory().absolutePath()} : selectedFiles();
}

}  // namespace ossel
