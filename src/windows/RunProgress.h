// The progress window of a long run ("Priebeh"): a small modal window over the main
// window that tells which file the run is on ("Súbor k z n" and its name), how far the
// whole run has come (a bar by bytes of all its files), and offers "Zrušiť".
//
// "Zrušiť" (also Esc and the close box) only asks the run to stop: the window stays
// until the run has ended, and the button is grey from then on. The window itself shows
// nothing of its own accord; the run's observer shows, updates and closes it.
#pragma once

#include <QString>

#include "ui/Form.h"
#include "ui/PushButton.h"

class QLabel;
class QProgressBar;

namespace ossel {

class TRunProgress : public ui::TForm {
  Q_OBJECT

 public:
  explicit TRunProgress(QWidget* parent = nullptr);

  // File k (from 1) of the n names of the run, by its name as listed.
  void SetFile(int k, int n, const QString& name);
  // The share of the run done, 0 to 1.
  void SetDone(double done);
  // Whether "Zrušiť" was pressed.
  [[nodiscard]] bool CancelRequested() const { return cancelRequested_; }

  void reject() override;

  QLabel* Label1 = nullptr;              // "Súbor k z n"
  QLabel* Label2 = nullptr;              // the file's name
  QProgressBar* ProgressBar1 = nullptr;  // 0 to kBarSteps
  ui::TdxButton* dxButton1 = nullptr;    // "Zrušiť"

  static constexpr int kBarSteps = 1000;

 private:
  void dxButton1Click();

  QString name_;
  bool cancelRequested_ = false;
};

}  // namespace ossel
