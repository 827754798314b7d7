// Filling the report grid with a million change records the way a batch run
// does, then showing the report window until it has been painted. The records
// come from files of a thousand changed lines each, every other file in UTF-8
// (the rest in Windows-1250), so the grid keeps a thousand runs of rows in one
// encoding and paints UTF-8 and Windows-1250 lines alike.
//
// Reported: the time of fill + show + first paint, the records' text bytes,
// the process's peak resident memory (VmHWM) and that peak over the text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <fstream>
#include <string>

#include "platform/CodePage.h"
#include "windows/Sprava_Form.h"

namespace {

// The process's peak resident set in bytes, from /proc/self/status.
double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stod(line.substr(6)) * 1024.0;
    }
  }
  return 0;
}

double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stod(line.substr(6)) * 1024.0;
    }
  }
  return 0;
}

// Sets a flag when the watched widget has been painted.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted = true;
    }
    return QObject::eventFilter(watched, event);
  }
};

void BM_FillAndShowReport(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  // A name fitted to 40 characters and two 80-byte lines per record.
  std::string name(40, ' ');
  name.replace(0, 28, "C:\\www\\pages\\section\\index_");
  std::string before(80, 'a');
  std::string after(80, 'b');
  const ossel::platform::Encoding& utf8 = ossel::platform::Encoding::Utf8();
  const ossel::platform::Encoding& cp1250 = ossel::platform::Encoding::Cp1250();
  double textBytes = 0;
  double seconds = 0;
  const double residentBefore = ResidentBytes();
  for (auto _ : state) {
    ossel::TSprava report;
    PaintWatch watch;
    report.Pole->viewport()->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    ossel::ui::TStringGrid& grid = *report.Pole;
    grid.SetRowCount(2);
    grid.SetCell(0, 0,
                 "s\xFA"
                 "bor");
    grid.SetCell(1, 0, "p\xF4vodn\xFD riadok");
    grid.SetCell(2, 0, "nov\xFD riadok");
    textBytes = 5 + 14 + 11;
    for (int i = 0; i < records; ++i) {
      const int row = grid.RowCount() - 1;
      // Vary the text a little, as real records do.
      name[39] = static_cast<char>('0' + i % 10);
      before[0] = static_cast<char>('a' + i % 26);
      after[0] = static_cast<char>('A' + i % 26);
      // "ú" in the file's encoding, the line's length the same.
      const bool inUtf8 = (i / 1000) % 2 == 1;
      before.replace(1, 2,
                     inUtf8 ? "\xC3\xBA"
                            : "\xFA"
                              "a");
      grid.SetCell(0, row, name);
      grid.SetCell(1, row, before);
      grid.SetCell(2, row, after);
      grid.SetRowEncoding(row, inUtf8 ? utf8 : cp1250);
      grid.SetRowCount(row + 2);
      textBytes += static_cast<double>(name.size() + before.size() + after.size());
    }
    grid.SetRowCount(grid.RowCount() - 1);
    report.show();
    while (!watch.painted) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(grid.RowCount());
    state.PauseTiming();
    report.hide();
    state.ResumeTiming();
  }
  const double peak = PeakResidentBytes();
  state.counters["records"] = records;
  state.counters["fill_show_paint_s"] = seconds;
  state.counters["text_MB"] = textBytes / 1e6;
  state.counters["peak_rss_MB"] = peak / 1e6;
  state.counters["rss_before_MB"] = residentBefore / 1e6;
  state.counters["peak_over_text"] = peak / textBytes;
  state.counters["growth_over_text"] = (peak - residentBefore) / textBytes;
}

BENCHMARK(BM_FillAndShowReport)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
