// The file chooser of "Zmeniť ": Qt's own open dialog for several HTML files, which
// also returns names of files that do not exist.
//   - "Otvoriť" takes whatever the name field holds, a name of a missing file too, and
//     with the name field empty the folder shown: it is never grey;
//   - sizes and dates are written in the program's locale (Slovak), not the
//     environment's;
//   - it first opens at kFirstSize, and the sidebar and the columns are made as wide as
//     their texts whenever a folder is shown; later it opens where and as large as it
//     was when it last closed (also a new chooser given that place by PlaceAt).
// Qt's dialog keeps a model of the folder it shows, which watches that folder and
// re-reads the chosen files whenever it changes; so the main window makes a chooser for
// each opening and destroys it once it has closed.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

class QLineEdit;

namespace ossel {

class TOpenDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit TOpenDialog(QWidget* parent = nullptr);

  static constexpr int kFirstWidth = 820;
  static constexpr int kFirstHeight = 480;

  // The room the chooser has for its selection: the folder and every chosen name,
  // each followed by one zero.
  static constexpr qsizetype kSelectionRoom = 65519;

  // Whether a selection fits the chooser's room: one file takes its full name, several
  // take the folder and each name within it (a name outside it counts whole).
  [[nodiscard]] static bool FitsRoom(const QString& folder, const QStringList& files);

  // Offers a file as the chooser's initial name (Qt's selectFile), in its folder; a file
  // whose folder is not there is offered by its full name in the folder shown.
  void OfferFile(const QString& file);

  // Where and how large the chooser was when it last closed; nullopt before that.
  [[nodiscard]] std::optional<QRect> LastPlace() const {
    return placed_ ? std::optional<QRect>(place_) : std::nullopt;
  }
  // Opens the chooser at `place` from now on, as if it had closed there.
  void PlaceAt(const QRect& place) {
    place_ = place;
    placed_ = true;
  }

  void accept() override;
  void setVisible(bool visible) override;
  // What was chosen: the files, or the folder shown when nothing was named.
  [[nodiscard]] QStringList Chosen() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FindParts();
  // Writes the offered file's full name into the name field where Qt wrote another.
  void OfferWhole();
  // Lights "Otvoriť" whenever Qt greys it.
  void LightOpenButton();
  // Takes the folder shown out of the selection, where Qt put it when the name field was
  // emptied.
  void DeselectShownFolder();
  // Widens the sidebar and the columns of the detail view to their texts.
  void FitToTexts();

  // Parts of Qt's dialog, once it has made them.
  QPointer<QWidget> openButton_;
  QPointer<QLineEdit> nameEdit_;
  QString offered_;            // the file last offered
  bool folderChosen_ = false;  // accepted with nothing named
  bool placed_ = false;
  QRect place_;  // where it was when it last closed
};

}  // namespace ossel
