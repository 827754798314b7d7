/*
 * Lays out the progress window and turns the run's reports into label texts and bar steps. The
 * button and the close box set one flag that is never cleared, so each run needs a new window.
 */
#include "windows/RunProgress.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

#include "ui/PushButton.h"

namespace ossel {

TRunProgress::TRunProgress(QWidget* parent) : ui::TForm(parent) {
  setObjectName(QStringLiteral("Priebeh"));
  SetCaption(QStringLiteral("Priebeh"));
  SetClientSize(420, 132);
  // The run processes events while this shows; modality keeps input from the main window
  // meanwhile.
  setWindowModality(Qt::ApplicationModal);

  Label1 = new QLabel(this);
  Label1->setGeometry(16, 12, 388, 22);
  Label2 = new QLabel(this);
  Label2->setGeometry(16, 36, 388, 22);
  // Otherwise a name holding markup could be drawn as rich text.
  Label2->setTextFormat(Qt::PlainText);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(16, 64, 388, 20);
  ProgressBar1->setRange(0, kBarSteps);
  ProgressBar1->setTextVisible(false);
  dxButton1 = new ui::TdxButton(QString::fromUtf8("Zrušiť"), this);
  dxButton1->setGeometry(170, 98, 81, 25);
  dxButton1->SetCancel(true);
  connect(dxButton1, &ui::TdxButton::clicked, this, &TRunProgress::dxButton1Click);
}

void TRunProgress::SetFile(int k, int n, const QString& name) {
  Label1->setText(QString::fromUtf8("Súbor %1 z %2").arg(k).arg(n));
  if (name != name_) {
    name_ = name;
    // A long name keeps its start and its end.
    Label2->setText(Label2->fontMetrics().elidedText(name, Qt::ElideMiddle, Label2->width()));
    Label2->setToolTip(name);
  }
}

void TRunProgress::SetDone(double done) {
  // 0.4567 gives step 457; a file grown since it was measured can push the share past 1, hence the
  // clamp.
  ProgressBar1->setValue(static_cast<int>(std::lround(std::clamp(done, 0.0, 1.0) * kBarSteps)));
}

void TRunProgress::dxButton1Click() {
  cancelRequested_ = true;
  dxButton1->setEnabled(false);
}

// The base is not called, so the window stays open.
void TRunProgress::reject() {
  // The close box and Alt+F4 ask for the stop as "Zrušiť" does.
  if (!cancelRequested_) {
    dxButton1Click();
  }
}

}  // namespace ossel
