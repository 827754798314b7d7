// Answers a message dialog in a window test: the callback runs once the dialog
// is shown modally, from the dialog's own event loop.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

#include "platform/MessageDialog.h"

// Calls `answer` with the dialog once it is shown modally.
inline void WhenModal(std::function<void(ossel::TMessageForm*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<ossel::TMessageForm*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      return;
    }
    timer->stop();
    timer->deleteLater();
    answer(dialog);
  });
  timer->start();
}
