// The window side of a batch run: what the "Vykonať " button of the main window does.
//
// It hands the field text and the settings to the batch run and shows what the run
// reports: an error box for an empty field and for each missing name, an error box for
// each file that could not be replaced, the hourglass cursor while the run works, and at
// the end the report window with the change rows or the information box when nothing
// changed. A file name inside a message shows as typed, ampersands and all. An I/O failure that stops the run is shown in the program's stop box (the
// application title, the failure's message with its full stop, one OK).
#pragma once

#include <string>

class QListWidget;

namespace ossel {

struct RewriteSettings;
class TSprava;

// One run of the "Vykonať " button over the field text (the names' own bytes) and settings:
// fills nameList (Memo1) with the split names and report's grid Pole with the change
// rows, and shows the run's boxes and windows modally. Never throws.
void RunBatchFromWindow(const std::string& fieldText, const RewriteSettings& settings,
                        QListWidget& nameList, TSprava& report);

}  // namespace ossel
