// Start-up of the window program: the application object, the Slovak language of the
// message boxes, of Qt's own dialogs and of the locale, then the three windows, created
// once in the order main window, report window, about window. The main window is shown
// and the event loop runs until it is closed, which ends the program.
//
// The program reads no command line of its own (Qt takes its standard options) and
// keeps no settings; it sets no application title, so the error box of a failure
// carries the one made from the program file's name ("Ossel_replace").
#include <QApplication>
#include <QIcon>

#include "helpers/OsselDialogs.h"
#include "platform/Process.h"
#include "ui/QtTexts.h"
#include "windows/OPrograme_Form.h"
#include "windows/Replace_Form.h"
#include "windows/Sprava_Form.h"

int main(int argc, char* argv[]) {
  // A new text beyond the file-size limit is that file's failure, not the program's end.
  ossel::platform::IgnoreFileSizeSignal();
  QApplication application(argc, argv);
  // The desktop entry's name (Wayland's application id; docks match the window to its
  // launcher by it); under X11 by the window class, the program file's name, which the
  // entry names as its StartupWMClass.
  QGuiApplication::setDesktopFileName(QStringLiteral("ossel-html"));
  application.setWindowIcon(QIcon(QStringLiteral(":/ossel/ossel.ico")));
  ossel::DialogLanguage = "SKY";

  // The chooser and every other text that Qt draws speak Slovak.
  ossel::ui::UseSlovak(application);

  // The three windows live until the program ends; the report and about windows
  // belong to the main window and stay hidden until shown modally.
  ossel::TReplace Replace;
  ossel::TSprava Sprava(&Replace);
  ossel::TOPrograme OPrograme(&Replace);
  Replace.SetWindows(&Sprava, &OPrograme);

  Replace.show();
  return QApplication::exec();
}
