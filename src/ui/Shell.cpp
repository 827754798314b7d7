// Opening links through the desktop; the contract is in Shell.h.
#include "ui/Shell.h"

#include <QDesktopServices>

#include <utility>

namespace ossel::ui {
namespace {

LinkOpener& CurrentOpener() {
  static LinkOpener opener;
  return opener;
}

}  // namespace

bool OpenLink(QWidget* parent, const QUrl& link) {
  const LinkOpener& opener = CurrentOpener();
  if (opener) return opener(parent, link);
  return QDesktopServices::openUrl(link);
}

LinkOpener SetLinkOpener(LinkOpener opener) {
  return std::exchange(CurrentOpener(), std::move(opener));
}

}  // namespace ossel::ui
