#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "app/shell/panel_window.hpp"

namespace perivane::app {

// The well-known name that makes one instance per session (also the desktop file's id), and
// the object that answers org.freedesktop.Application on it.
inline constexpr const char* kInstanceName = "io.perivane.Perivane";
inline constexpr const char* kInstancePath = "/io/perivane/Perivane";
inline constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// Our own interface on the same object: Status() gives the state as one JSON text.
inline constexpr const char* kStatusInterface = "io.perivane.Perivane";

// What a launcher passed along in the platform data of an activation: only text values under
// the two known keys count, and nothing unreasonably long.
ActivationRequest activationFrom(const QVariantMap& platformData);
// The platform data this process passes to the running instance: its own launch's tokens,
// read from the environment before Qt takes them out of it.
QVariantMap platformDataOfThisLaunch();

class SingleInstance;

// org.freedesktop.Application on the instance's object: every entry point brings the window to
// the front.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(SingleInstance* owner);

 public Q_SLOTS:
  void Activate(const QVariantMap& platformData);
  void Open(const QStringList& uris, const QVariantMap& platformData);
  void ActivateAction(const QString& action, const QVariantList& parameter,
                      const QVariantMap& platformData);

 private:
  SingleInstance* owner_;
};

// io.perivane.Perivane on the instance's object: the state for `perivane --status`, and the
// signal `perivane --status --follow` waits on. Reads only.
class StatusAdaptor final : public QDBusAbstractAdaptor, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.perivane.Perivane")

 public:
  explicit StatusAdaptor(SingleInstance* owner);

 public Q_SLOTS:
  QString Status();

 Q_SIGNALS:
  void Changed(const QString& status);

 private:
  SingleInstance* owner_;
};

// One instance per session: the session bus grants the well-known name to exactly one process
// (atomically, and nothing is left behind when that process dies); every other launch hands its
// activation to that process and ends.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    owner,       // this process runs the application
    handedOver,  // the running instance was activated; this process ends with 0
    noBus,       // no session bus: run without the guarantee
    failed,      // the bus or the running instance did not answer; `failure` says so, in one
                 // Korean line
  };

  SingleInstance();
  ~SingleInstance() override;
  // Exports the object before asking for the name, so that an activation sent the moment the
  // name is granted finds it.
  // `platformData` goes to the running instance when there is one.
  Outcome claim(const QVariantMap& platformData, QString& failure);
  // What Status() answers; until it is set (the engine is not made yet) it answers an error.
  void setStatus(std::function<QString()> status) { status_ = std::move(status); }
  const std::function<QString()>& status() const { return status_; }
  // Tells the bus that the status changed, with the new one.
  void publishStatus(const QString& status);

 Q_SIGNALS:
  void activated(const perivane::app::ActivationRequest& request);

 private:
  bool registered_ = false;
  StatusAdaptor* statusAdaptor_;
  std::function<QString()> status_;
};

}  // namespace perivane::app
