#include "ui/widgets/guard_view.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "engine/guard_model.hpp"
#include "ui/local_formats.hpp"
#include "ui/panel_actions.hpp"
#include "ui/panel_input.hpp"
#include "ui/panel_view.hpp"
#include "ui/texts.hpp"
#include "ui/widgets/card.hpp"
#include "ui/widgets/event_group.hpp"
#include "ui/widgets/sections.hpp"
#include "ui/widgets/spinner.hpp"
#include "ui/widgets/task_list.hpp"
#include "ui/widgets/text_label.hpp"
#include "ui/widgets/tier_card.hpp"

// The panel's symbols live in a static library: the resource must be pulled in by name, and the
// name must differ from the shell's own resource file, or one of them is lost in the link.
static void loadPanelIcons() {
  Q_INIT_RESOURCE(panel_symbols);
}

namespace perivane::ui {
namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 780;

// Lets the mouse wheel scroll the panel when it passes over a picker or the slider that the
// user has not picked with a click or the keyboard.
class WheelGuard final : public QObject {
 public:
  WheelGuard(QScrollArea* area) : QObject(area), area_(area) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->hasFocus()) return false;
    QCoreApplication::sendEvent(area_->verticalScrollBar(), event);
    return true;
  }

 private:
  QScrollArea* area_;
};

}  // namespace

struct GuardView::Parts {
  explicit Parts(engine::GuardModel& model) : actions(model) {}

  PanelActions actions;
  LocalFormats formats;
  Spinner* spinner = nullptr;
  QTabBar* tabs = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* content = nullptr;
  ControlCard* control = nullptr;
  PermissionCard* permission = nullptr;
  QuotaCard* quota = nullptr;
  ThresholdCard* threshold = nullptr;
  TierCard* tiers = nullptr;
  ConnectionRow* connection = nullptr;
  TaskHeader* taskHeader = nullptr;
  QWidget* emptyList = nullptr;
  TaskList* tasks = nullptr;
  EventGroup* events = nullptr;
  TextLabel* footer = nullptr;
  SymbolButton* settings = nullptr;
  QMenu* menu = nullptr;
  QAction* loginEntry = nullptr;
  QAction* notificationsEntry = nullptr;
  QAction* quit = nullptr;
  QTimer* clockTimer = nullptr;
  TextLabel* loginError = nullptr;
  WheelGuard* wheelGuard = nullptr;
};

GuardView::GuardView(engine::GuardModel& model, Shell shell, QWidget* parent)
    : QWidget(parent), model_(model), shell_(std::move(shell)) {
  loadPanelIcons();
  parts_ = std::make_unique<Parts>(model);
  build();
  wire();
  observer_ = model_.observe([this] { scheduleRedraw(); });
  redraw();
}

GuardView::~GuardView() {
  model_.unobserve(observer_);
}

void GuardView::build() {
  Parts& p = *parts_;
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(22, 22, 22, 22);
  stack->setSpacing(14);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new SymbolView(Symbol::shieldLeftHalfFilled, 30, SymbolView::Ink::mint, this),
                    0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  auto* title = new TextLabel(24, QFont::Bold, TextLabel::Tone::primary, this);
  title->setPlain(text::kTitle);
  titles->addWidget(title);
  auto* subtitle = new TextLabel(12, QFont::Normal, TextLabel::Tone::secondary, this);
  subtitle->setPlain(text::kSubtitle);
  titles->addWidget(subtitle);
  header->addLayout(titles);
  header->addStretch(1);
  p.spinner = new Spinner(this);
  p.spinner->setObjectName("busyIndicator");
  QSizePolicy keep = p.spinner->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  p.spinner->setSizePolicy(keep);
  header->addWidget(p.spinner, 0, Qt::AlignVCenter);
  stack->addLayout(header);

  // Provider selector.
  auto* selector = new QHBoxLayout;
  selector->setSpacing(10);
  auto* pickerLabel = new TextLabel(12, QFont::Normal, TextLabel::Tone::primary, this);
  pickerLabel->setPlain(text::kProviderPicker);
  selector->addWidget(pickerLabel, 0, Qt::AlignVCenter);
  p.tabs = new QTabBar(this);
  p.tabs->setObjectName("providerTabs");
  p.tabs->setAccessibleName(QString::fromUtf8(text::kProviderPicker));
  p.tabs->addTab(QString::fromUtf8(text::kCodexTab));
  p.tabs->addTab(QString::fromUtf8(text::kClaudeTab));
  p.tabs->setDrawBase(false);
  p.tabs->setExpanding(false);
  p.tabs->setFocusPolicy(Qt::StrongFocus);
  selector->addWidget(p.tabs, 0, Qt::AlignVCenter);
  selector->addStretch(1);
  stack->addLayout(selector);

  // The scrolling sections.
  p.scroll = new QScrollArea(this);
  p.scroll->setObjectName("sections");
  p.scroll->setFrameShape(QFrame::NoFrame);
  // The keyboard goes from control to control and the area follows the focus (see wire()).
  p.scroll->setFocusPolicy(Qt::NoFocus);
  p.scroll->setWidgetResizable(true);
  p.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  p.scroll->viewport()->setAutoFillBackground(false);
  p.content = new QWidget;
  p.content->setAutoFillBackground(false);
  auto* sections = new QVBoxLayout(p.content);
  sections->setContentsMargins(0, 0, 5, 0);
  sections->setSpacing(16);
  p.control = new ControlCard(p.content);
  sections->addWidget(p.control);
  p.permission = new PermissionCard(p.content);
  sections->addWidget(p.permission);
  p.quota = new QuotaCard(p.content);
  sections->addWidget(p.quota);
  p.threshold = new ThresholdCard(p.content);
  sections->addWidget(p.threshold);
  p.tiers = new TierCard(p.content);
  p.tiers->setObjectName("tierCard");
  sections->addWidget(p.tiers);
  p.connection = new ConnectionRow(p.content);
  sections->addWidget(p.connection);
  sections->addWidget(new Divider(p.content));
  p.taskHeader = new TaskHeader(p.content);
  sections->addWidget(p.taskHeader);
  p.emptyList = new QWidget(p.content);
  auto* emptyBox = new QVBoxLayout(p.emptyList);
  emptyBox->setContentsMargins(0, 16, 0, 16);
  auto* emptyText = new TextLabel(12, QFont::Normal, TextLabel::Tone::secondary, p.emptyList);
  emptyText->setObjectName("emptyList");
  emptyText->setWrap(TextLabel::Wrap::lines);
  emptyText->setFill(true);
  emptyText->setPlain(text::kNoTasks);
  emptyBox->addWidget(emptyText);
  sections->addWidget(p.emptyList);
  p.tasks = new TaskList(p.content);
  p.tasks->setObjectName("taskList");
  sections->addWidget(p.tasks);
  auto* taskNote = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, p.content);
  taskNote->setWrap(TextLabel::Wrap::lines);
  taskNote->setFill(true);
  taskNote->setPlain(text::kTaskNote);
  sections->addWidget(taskNote);
  p.events = new EventGroup(p.content);
  p.events->setObjectName("events");
  p.events->toggle()->setObjectName("eventsToggle");
  sections->addWidget(p.events);
  sections->addStretch(1);
  p.scroll->setWidget(p.content);
  stack->addWidget(p.scroll, 1);

  stack->addWidget(new Divider(this));

  // Footer.
  auto* footer = new QHBoxLayout;
  p.footer = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, this);
  p.footer->setObjectName("footer");
  p.footer->setFill(true);
  footer->addWidget(p.footer, 1, Qt::AlignVCenter);
  p.settings = new SymbolButton(Symbol::gearshape, 16, text::kSettings, this);
  p.settings->setObjectName("settingsButton");
  p.settings->setFixedWidth(28);
  p.settings->setPopupMode(QToolButton::InstantPopup);
  p.menu = new QMenu(this);
  p.menu->setObjectName("settingsMenu");
  p.loginEntry = p.menu->addAction(QString::fromUtf8(text::kLaunchAtLoginOn));
  p.loginEntry->setObjectName("loginEntry");
  p.notificationsEntry = p.menu->addAction(QString::fromUtf8(text::kNotificationsOff));
  p.notificationsEntry->setObjectName("notificationsEntry");
  p.quit = p.menu->addAction(QString::fromUtf8(text::kQuit));
  p.quit->setObjectName("quitEntry");
  p.settings->setMenu(p.menu);
  footer->addWidget(p.settings, 0, Qt::AlignVCenter);
  stack->addLayout(footer);

  p.loginError = new TextLabel(10, QFont::Normal, TextLabel::Tone::orange, this);
  p.loginError->setObjectName("loginError");
  p.loginError->setWrap(TextLabel::Wrap::lines);
  p.loginError->setFill(true);
  p.loginError->hide();
  stack->addWidget(p.loginError);

  p.wheelGuard = new WheelGuard(p.scroll);
  p.threshold->slider()->installEventFilter(p.wheelGuard);

  p.clockTimer = new QTimer(this);
  p.clockTimer->setObjectName("clockTimer");
  p.clockTimer->setSingleShot(true);
  QObject::connect(p.clockTimer, &QTimer::timeout, this, [this] { redraw(); });
}

void GuardView::wire() {
  Parts& p = *parts_;
  PanelActions& act = p.actions;
  // Every control: the one engine operation, then a draw of what the engine now holds.
  auto then = [this](auto action) {
    return [this, action](auto&&... args) {
      action(std::forward<decltype(args)>(args)...);
      scheduleRedraw();
    };
  };
  QObject::connect(p.tabs, &QTabBar::currentChanged, this, [this](int index) {
    provider_ = index == 1 ? Provider::claude : Provider::codex;
    redraw();
  });
  p.control->onToggle = then([this, &act](bool on) { act.setControl(provider_, on); });
  p.permission->onRequest = then([&act] { act.requestPermission(); });
  p.threshold->onMove = then([this, &act](int value) { act.moveThreshold(provider_, value); });
  p.connection->onRefresh = then([&act] { act.refresh(); });
  p.tasks->onSelect = then([&act](const Job& job, bool value) { act.select(job, value); });
  p.tasks->onRelease = then([&act](const std::string& id) { act.release(id); });
  TierCard& tiers = *p.tiers;
  tiers.onSwitchModels = then([this, &act](bool on) { act.setSwitchModels(provider_, on); });
  tiers.onLoadCatalog = then([this, &act] { act.loadCatalog(provider_); });
  tiers.onBoundary = then([this, &act](std::size_t i, const std::string& entered) {
    act.setBoundary(provider_, i, entered, parts_->formats);
  });
  tiers.onRemove = then([this, &act](std::size_t i) { act.removeRule(provider_, i); });
  tiers.onModel = then([this, &act](std::size_t i, const std::string& model) {
    act.chooseModel(provider_, i, model);
  });
  tiers.onEffort = then([this, &act](std::size_t i, const std::string& effort) {
    act.chooseEffort(provider_, i, effort);
  });
  tiers.onAddRule = then([this, &act] { act.addRule(provider_); });

  QObject::connect(p.menu, &QMenu::aboutToShow, this, [this] {
    const bool on = shell_.launchAtLogin && shell_.launchAtLogin();
    parts_->loginEntry->setText(
        QString::fromUtf8(on ? text::kLaunchAtLoginOff : text::kLaunchAtLoginOn));
  });
  QObject::connect(p.loginEntry, &QAction::triggered, this, [this] {
    if (!shell_.setLaunchAtLogin) return;
    // The status is read again: the entry's title may be older than the login item.
    const bool on = shell_.launchAtLogin && shell_.launchAtLogin();
    if (auto failure = shell_.setLaunchAtLogin(!on)) loginError_ = *failure;
    redraw();
  });
  QObject::connect(p.notificationsEntry, &QAction::triggered, this, [this] {
    parts_->actions.setNotifications(!model_.prefs().notifications);
    redraw();
  });
  QObject::connect(p.quit, &QAction::triggered, this, [this] {
    if (shell_.quit) shell_.quit();
  });

  // The keyboard may land on a control that is scrolled out of sight: bring it in.
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && parts_->content->isAncestorOf(now)) parts_->scroll->ensureWidgetVisible(now, 8, 8);
  });
}

void GuardView::scheduleRedraw() {
  // Engine changes come in bursts (several per step of a refresh): one draw serves them all.
  if (redrawQueued_) return;
  redrawQueued_ = true;
  QTimer::singleShot(0, this, [this] { redraw(); });
}

void GuardView::redraw() {
  redrawQueued_ = false;
  Parts& p = *parts_;
  PanelInput input = readPanel(model_, provider_);
  input.launchAtLogin = shell_.launchAtLogin && shell_.launchAtLogin();
  input.loginError = loginError_;
  const PanelView view = present(input, p.formats);

  p.spinner->setVisible(view.busy);
  {
    const int tab = view.provider == Provider::claude ? 1 : 0;
    if (p.tabs->currentIndex() != tab) {
      const QSignalBlocker quiet(p.tabs);
      p.tabs->setCurrentIndex(tab);
    }
  }
  p.control->apply(view.control);
  p.permission->setVisible(view.permissionCard);
  p.quota->apply(view.quota);
  p.threshold->apply(view.threshold);
  p.tiers->apply(view.tiers);
  for (RuleRow* row : p.tiers->rules()) {
    for (QWidget* picker :
         {static_cast<QWidget*>(row->modelPicker()), static_cast<QWidget*>(row->effortPicker())}) {
      if (!picker->property("wheelGuarded").toBool()) {
        picker->installEventFilter(p.wheelGuard);
        picker->setProperty("wheelGuarded", true);
      }
    }
  }
  p.connection->apply(view.connection);
  p.taskHeader->apply(view.runningCount);
  p.emptyList->setVisible(view.emptyList);
  p.tasks->apply(view.rows, p.connection->refresh());
  p.tasks->setVisible(!view.emptyList);
  p.events->setLines(view.events);
  p.footer->setPlain(view.footer);
  p.loginEntry->setText(QString::fromStdString(view.loginEntry));
  p.notificationsEntry->setText(QString::fromStdString(view.notificationsEntry));
  p.loginError->setPlain(view.loginError);
  p.loginError->setVisible(!view.loginError.empty());
  redrawAfter(view.redrawIn);
}

void GuardView::redrawAfter(std::optional<double> seconds) {
  QTimer& timer = *parts_->clockTimer;
  if (!seconds) {
    timer.stop();
    return;
  }
  timer.start(redrawDelayMs(*seconds));
}

}  // namespace perivane::ui
