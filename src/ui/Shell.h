// Opening links through the desktop: the one place where the program hands a link to
// the system's shell, which opens it in the user's mail program or web browser (Qt's
// QDesktopServices). Tests put a recording stand-in in its place.
#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace ossel::ui {

// Opens a link on behalf of a window; returns whether the desktop took the request.
using LinkOpener = std::function<bool(QWidget* parent, const QUrl& link)>;

// Asks the desktop to open the link with its default action, on behalf of parent (which
// may be null); returns whether the desktop took the request.
bool OpenLink(QWidget* parent, const QUrl& link);

// Puts opener in place of the desktop for every later OpenLink and returns the one it
// replaces; an empty opener brings the desktop back.
LinkOpener SetLinkOpener(LinkOpener opener);

}  // namespace ossel::ui
