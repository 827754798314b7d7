// Start-up of the window program: the application object, the Slovak language of the
// message boxes and of Qt's own dialogs, then the three windows, created once in the
// order main window, report window, about window. The main window is shown and the
// event loop runs until it is closed, which ends the program.
//
// The program reads no command line of its own (Qt takes its standard options) and
// keeps no settings; it sets no application title, so the error box of a failure
// carries the one made from the program file's name ("Ossel_replace").
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "helpers/OsselDialogs.h"
#include "windows/OPrograme_Form.h"
#include "windows/Replace_Form.h"
#include "windows/Sprava_Form.h"

namespace {

// Qt's Slovak catalogue has the captions of the standard buttons (the chooser's
// "Zrušiť") under the button box only, where the platform theme does not look; this
// hands the theme the button box's captions.
class StandardButtonTexts : public QTranslator {
 public:
  explicit StandardButtonTexts(const QTranslator& catalogue) : catalogue_(catalogue) {}

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    if (qstrcmp(context, "QPlatformTheme") != 0) {
      return QString();
    }
    return catalogue_.translate("QDialogButtonBox", sourceText, disambiguation, n);
  }

  bool isEmpty() const override { return false; }

 private:
  const QTranslator& catalogue_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(QStringLiteral(":/ossel/ossel.ico")));
  ossel::DialogLanguage = "SKY";

  // The chooser and every other text that Qt draws speak Slovak.
  QTranslator qtTexts;
  StandardButtonTexts buttonTexts(qtTexts);
  if (qtTexts.load(QStringLiteral("qtbase_sk"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&buttonTexts);
    QApplication::installTranslator(&qtTexts);  // the last installed is asked first
  }

  // The three windows live until the program ends; the report and about windows
  // belong to the main window and stay hidden until shown modally.
  ossel::TReplace Replace;
  ossel::TSprava Sprava(&Replace);
  ossel::TOPrograme OPrograme(&Replace);
  Replace.SetWindows(&Sprava, &OPrograme);

  Replace.show();
  return QApplication::exec();
}
