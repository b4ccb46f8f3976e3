#include "app/shell/sleep_watcher.hpp"

#include <QMetaObject>

namespace perivane::app {

SleepWatcher::SleepWatcher(QObject* parent) : QObject(parent) {}

// The watch goes first: after it, nothing more is posted to this object.
SleepWatcher::~SleepWatcher() = default;

void SleepWatcher::start() {
  if (watch_) return;
  watch_ = std::make_unique<WakeWatch>(
      systemBusAddress(),
      WakeWatch::Callbacks{
          [this] {
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT woke(); }, Qt::QueuedConnection);
          },
          [this](const std::string& line) {
            QMetaObject::invokeMethod(
                this, [this, text = QString::fromStdString(line)] { Q_EMIT unavailable(text); },
                Qt::QueuedConnection);
          }});
}

}  // namespace perivane::app
