#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <vector>

#include "app/shell/panel_window.hpp"
#include "engine/notice.hpp"
#include "ui/local_formats.hpp"
#include "ui/notification_view.hpp"

namespace perivane::engine {
class GuardModel;
}

namespace perivane::app {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The key of the "열기" action.
inline constexpr const char* kOpenActionKey = "open";
// How long an unanswered Notify call is kept before it is given up.
inline constexpr int kNotifyTimeoutMs = 10'000;

// Desktop notifications of what the guard did: every notice of the engine becomes one
// org.freedesktop.Notifications.Notify call while the user has them on. A call is sent and never
// waited for, so a daemon that is missing, slow or gone holds up nothing; its answer (the
// notification's id) is only used to recognise the "열기" action, which asks for the window.
// Before the first one the daemon is asked once for its capabilities: only a daemon that reads
// the body as markup gets it escaped, any other shows it as it is. Notifications that come
// while the question is open wait for its answer.
class Notifier final : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(engine::GuardModel& model, QObject* parent = nullptr);
  ~Notifier() override;

  void show(const ui::NotificationView& view);
  // Calls sent so far, answered or not.
  int sent() const { return sent_; }

 Q_SIGNALS:
  void openRequested(const perivane::app::ActivationRequest& request);

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& key);
  void activationToken(uint id, const QString& token);
  void closed(uint id, uint reason);

 private:
  enum class Markup { unknown, asking, read, plain };

  void askCapabilities();
  void send(const ui::NotificationView& view);
  void answered(uint id);

  engine::GuardModel& model_;
  int observer_ = -1;
  ui::LocalFormats formats_;
  int sent_ = 0;
  Markup markup_ = Markup::unknown;
  std::vector<ui::NotificationView> waiting_;
  // The ids the daemon gave our notifications, newest last; a few are enough to recognise a
  // click on any that may still be shown.
  std::deque<uint> ids_;
  std::map<uint, QString> tokens_;
};

}  // namespace perivane::app
