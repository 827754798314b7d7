// The window side of a batch run: what the "Vykonať " button of the main window does.
//
// It hands the field text and the settings to the batch run and shows what the run
// reports: an error box for an empty field and for each missing name, an error box for
// each file that could not be replaced, the hourglass cursor while the run works, and at
// the end the report window with the change rows or the information box when nothing
// changed. A file name inside a message shows as typed, ampersands and all. An I/O failure that
// stops the run is shown in the program's stop box (the application title, the failure's message
// with its full stop, one OK).
//
// A preview ("Ukážka") is a dry run: nothing is written, and its report offers
// "Vykonať ", which runs the same field text and settings for real. A run that keeps
// backups (each replaced file's old text as NAME~, hard-linked or copied, as
// ossel-batch --backup keeps them) offers "Vrátiť späť" in its report: each file it
// replaced that is still as the run left it, and whose backup is too, gets the backup's
// text back (RunUndo.h); the files left so are named in one box.
//
// A folder among the field's names stands for the *.htm and *.html files of its tree (any
// letter case), in name order, as ossel-batch -r takes them (FolderWalk.h); a folder that
// cannot be read is told in an error box and passed over. The name list (Memo1) keeps the
// names as split; "Súbor k z n" counts the files.
#pragma once

#include <string>
#include <string_view>

class QListWidget;

namespace ossel {

struct RewriteSettings;
class TSprava;

// How the window runs the batch.
struct WindowRun {
  bool preview = false;      // "Ukážka"
  bool keepBackups = false;  // "Ponechať zálohy (súbor~)"
};

// What a kept backup's name has appended.
inline constexpr std::string_view kBackupSuffix = "~";
// The information box of a preview that would change nothing.
inline constexpr std::string_view kNoChangesPreviewMessage =
    "V súboroch by neboli vykonané žiadne zmeny.";
// The box after "Vrátiť späť": every file put back, or the files left as they are.
inline constexpr std::string_view kUndoneMessage = "Pôvodné texty súborov boli vrátené späť.";
inline constexpr std::string_view kUndoLeftMessage =
    "Tieto súbory sa od úpravy zmenili alebo sa nedali nahradiť, a preto ostali tak, ako sú:";

// One run of the "Vykonať " button (or of "Ukážka") over the field text (the names' own
// bytes) and settings: fills nameList (Memo1) with the split names and report's grid Pole
// with the change rows, and shows the run's boxes and windows modally; then the real run
// a preview's report asked for, or the undo its report asked for. Never throws.
void RunBatchFromWindow(const std::string& fieldText, const RewriteSettings& settings,
                        QListWidget& nameList, TSprava& report, const WindowRun& how = {});

}  // namespace ossel
