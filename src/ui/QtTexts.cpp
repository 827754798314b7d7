// The Slovak texts of what Qt draws itself; the contract is in QtTexts.h.
#include "ui/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ossel::ui {
namespace {

// Qt's Slovak catalogue has the captions of the standard buttons (the chooser's
// "Zrušiť") under the button box only, where the platform theme does not look; this
// hands the theme the button box's captions.
class StandardButtonTexts : public QTranslator {
 public:
  StandardButtonTexts(const QTranslator& catalogue, QObject* parent)
      : QTranslator(parent), catalogue_(catalogue) {}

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

void UseSlovak(QCoreApplication& application) {
  QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));

  // The last installed catalogue is asked first.
  auto* qtTexts = new QTranslator(&application);
  if (qtTexts->load(QStringLiteral("qtbase_sk"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(new StandardButtonTexts(*qtTexts, &application));
    QCoreApplication::installTranslator(qtTexts);
  }
  auto* ownTexts = new QTranslator(&application);
  if (ownTexts->load(QStringLiteral(":/ossel/translations/ossel_sk.qm"))) {
    QCoreApplication::installTranslator(ownTexts);
  }
}

}  // namespace ossel::ui
