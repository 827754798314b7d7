// The Slovak language of what Qt draws itself: the file chooser, the standard
// buttons, dates and sizes.
//
// UseSlovak() sets the program's locale to Slovak (Slovakia) whatever the
// environment's, and installs three catalogues on the application: Qt's own
// qtbase_sk, a bridge that hands the platform theme the standard buttons'
// captions from it, and after them the program's small catalogue of the
// texts qtbase_sk lacks (asked first). A catalogue that cannot be loaded is
// left out; the texts it would have given stay in English.
#pragma once

class QCoreApplication;

namespace ossel::ui {

// Call once, after the application object exists and before any window.
void UseSlovak(QCoreApplication& application);

}  // namespace ossel::ui
