#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "app/wake_watch.hpp"

namespace perivane::app {

// The machine waking from sleep (WakeWatch), told on the main thread.
class SleepWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit SleepWatcher(QObject* parent = nullptr);
  ~SleepWatcher() override;

  void start();

 Q_SIGNALS:
  void woke();
  void unavailable(const QString& line);

 private:
  std::unique_ptr<WakeWatch> watch_;
};

}  // namespace perivane::app
