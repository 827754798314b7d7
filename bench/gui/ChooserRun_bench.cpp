// A run of the main window over 3,000 small pages, the same field text once typed and
// once picked in the chooser ("Zmeniť ", every file of the folder selected), then run
// again after the folder was made anew from outside (every page written again).
//
// The chooser that picked the files must not slow later runs: the picked run should take
// no more than 1.3 times the typed one. Reported per benchmark: the wall time of a run
// (from the click of "Vykonať " until its report window shows) and the CPU time of the
// window's thread in it, each the mean of the iterations.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <fstream>
#include <functional>
#include <string>

#include "windows/OPrograme_Form.h"
#include "windows/Replace_Form.h"
#include "windows/Sprava_Form.h"

namespace {

constexpr int kPages = 3000;

// Writes every page of the folder (anew, as a site generator would).
void WritePages(const QString& folder) {
  for (int i = 0; i < kPages; ++i) {
    std::ofstream page(
        QDir(folder).filePath(QString("page%1.html").arg(i, 4, 10, QChar('0'))).toStdString(),
        std::ios::binary | std::ios::trunc);
    page << "<html>\r\n<p>Ossel " << i << "</p>\r\n</html>\r\n";
  }
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Calls `answer` with the first visible modal window but the progress window of a run,
// from whatever event loop runs.
void WhenModal(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() ||
        modal->objectName() == QStringLiteral("Priebeh")) {
      return;
    }
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start(2);
}

// Picks every page of `folder` in the chooser.
void PickAll(ossel::TReplace& window, const QString& folder) {
  WhenModal([&window, folder](QWidget*) {
    ossel::TOpenDialog& chooser = *window.OpenDialog1;
    chooser.setDirectory(folder);
    auto* list = chooser.findChild<QListView*>(QStringLiteral("listView"));
    QElapsedTimer waited;
    waited.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      list->selectAll();
    } while (chooser.selectedFiles().size() < kPages && waited.elapsed() < 60000);
    chooser.accept();
  });
  window.dxButton1Click();
}

enum class Way { kTyped, kPicked };

void RunPages(benchmark::State& state, Way way, bool regenerated) {
  QTemporaryDir dir;
  WritePages(dir.path());
  ossel::TReplace window;
  ossel::TSprava report(&window);
  ossel::TOPrograme about(&window);
  window.SetWindows(&report, &about);
  window.show();
  if (way == Way::kPicked) {
    PickAll(window, dir.path());
  } else {
    // The same text the chooser writes, typed.
    ossel::TReplace picker;
    PickAll(picker, dir.path());
    window.Edit2->setText(picker.Edit2->text());
  }
  double wall = 0;
  double cpu = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (regenerated) WritePages(dir.path());
    // Every page changes on each run: on pages kept from the run before, the texts swap.
    const bool back = !regenerated && round % 2 == 1;
    window.Edit4->setText(back ? "OSSEL" : "Ossel");
    window.Edit5->setText(back ? "Ossel" : "OSSEL");
    ++round;
    QCoreApplication::processEvents();
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = ThreadCpuSeconds();
    double shownAfter = 0;
    double cpuShown = 0;
    WhenModal([&](QWidget* modal) {
      shownAfter = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      cpuShown = ThreadCpuSeconds() - cpuBefore;
      modal->close();
    });
    window.dxButton2Click();
    wall += shownAfter;
    cpu += cpuShown;
  }
  state.counters["run_s"] = wall / static_cast<double>(state.iterations());
  state.counters["window_cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Typed(benchmark::State& state) { RunPages(state, Way::kTyped, false); }
void BM_Picked(benchmark::State& state) { RunPages(state, Way::kPicked, false); }
void BM_TypedRegenerated(benchmark::State& state) { RunPages(state, Way::kTyped, true); }
void BM_PickedRegenerated(benchmark::State& state) { RunPages(state, Way::kPicked, true); }

BENCHMARK(BM_Typed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Picked)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedRegenerated)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickedRegenerated)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
