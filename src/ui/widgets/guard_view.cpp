#include "ui/widgets/guard_view.hpp"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

#include <span>

#include "ui/texts.hpp"
#include "ui/widgets/card.hpp"
#include "ui/widgets/event_group.hpp"
#include "ui/widgets/focus_rest.hpp"
#include "ui/widgets/redraw_timer.hpp"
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

// The names of the controls that are one of a kind (the rule and task controls are named within
// their row).
struct NamedControl {
  const char* name;
  ControlId::Kind kind;
};
constexpr NamedControl kNamedControls[] = {
    {"providerTabs", ControlId::Kind::tabs},
    {"controlSwitch", ControlId::Kind::controlSwitch},
    {"permissionButton", ControlId::Kind::permission},
    {"thresholdSlider", ControlId::Kind::slider},
    {"switchModels", ControlId::Kind::switchModels},
    {"loadCatalog", ControlId::Kind::loadCatalog},
    {"addRule", ControlId::Kind::addRule},
    {"refreshButton", ControlId::Kind::refresh},
    {"eventsToggle", ControlId::Kind::events},
    {"eventLines", ControlId::Kind::eventLines},
    {"settingsButton", ControlId::Kind::settings},
};
constexpr NamedControl kRuleControls[] = {
    {"boundary", ControlId::Kind::boundary},
    {"remove", ControlId::Kind::removeRule},
    {"model", ControlId::Kind::model},
    {"effort", ControlId::Kind::effort},
};
constexpr NamedControl kTaskControls[] = {
    {"resume", ControlId::Kind::resume},
    {"release", ControlId::Kind::release},
};

const char* nameOf(ControlId::Kind kind) {
  using Table = std::span<const NamedControl>;
  for (const Table table : {Table(kNamedControls), Table(kRuleControls), Table(kTaskControls)}) {
    for (const NamedControl& named : table) {
      if (named.kind == kind) return named.name;
    }
  }
  return "";
}

}  // namespace

struct GuardView::Parts {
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
  QMenu* menu = nullptr;
  QAction* loginEntry = nullptr;
  QAction* notificationsEntry = nullptr;
  QAction* quit = nullptr;
  TextLabel* loginError = nullptr;
  FocusRest* rest = nullptr;
};

GuardView::GuardView(engine::GuardModel& model, Shell shell, QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>()) {
  loadPanelIcons();
  timer_ = std::make_unique<QtRedrawTimer>(this, [this] { session_->timerExpired(); });
  timer_->timer()->setObjectName("clockTimer");
  session_ = std::make_unique<PanelSession>(model, std::move(shell), *timer_);

  // Its window may give it less height on a small screen: the scrolling area takes the
  // difference.
  resize(kPanelWidth, kPanelHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(22, 22, 22, 22);
  stack->setSpacing(14);
  stack->addLayout(buildHeader());
  stack->addLayout(buildSelector());
  stack->addWidget(buildSections(), 1);
  stack->addWidget(new Divider(this));
  stack->addLayout(buildFooter());
  Parts& p = *parts_;
  p.loginError = new TextLabel(10, QFont::Normal, TextLabel::Tone::orange, this);
  p.loginError->setObjectName("loginError");
  p.loginError->setWrap(TextLabel::Wrap::lines);
  p.loginError->setFill(true);
  p.loginError->hide();
  stack->addWidget(p.loginError);
  p.rest = new FocusRest(this);

  wire();
  session_->setDraw([this](const PanelView& view) { draw(view); });
  session_->draw();
}

GuardView::~GuardView() {
  // Closing the window takes the focus from its controls (a field would report its text as
  // kept): nothing of that may reach the session, which goes first. It stops listening to the
  // engine before the widgets it draws into go.
  QObject::disconnect(focusWatch_);
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
  session_.reset();
}

QLayout* GuardView::buildHeader() {
  Parts& p = *parts_;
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
  return header;
}

QLayout* GuardView::buildSelector() {
  Parts& p = *parts_;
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
  return selector;
}

QScrollArea* GuardView::buildSections() {
  Parts& p = *parts_;
  PanelCommands& commands = *session_;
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
  p.control = new ControlCard(commands, p.content);
  sections->addWidget(p.control);
  p.permission = new PermissionCard(commands, p.content);
  sections->addWidget(p.permission);
  p.quota = new QuotaCard(p.content);
  sections->addWidget(p.quota);
  p.threshold = new ThresholdCard(commands, p.content);
  sections->addWidget(p.threshold);
  p.tiers = new TierCard(commands, p.content);
  p.tiers->setObjectName("tierCard");
  sections->addWidget(p.tiers);
  p.connection = new ConnectionRow(commands, p.content);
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
  p.tasks = new TaskList(commands, p.content);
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
  return p.scroll;
}

QLayout* GuardView::buildFooter() {
  Parts& p = *parts_;
  auto* footer = new QHBoxLayout;
  p.footer = new TextLabel(10, QFont::Normal, TextLabel::Tone::secondary, this);
  p.footer->setObjectName("footer");
  p.footer->setFill(true);
  footer->addWidget(p.footer, 1, Qt::AlignVCenter);
  auto* settings = new SymbolButton(Symbol::gearshape, 16, text::kSettings, this);
  settings->setObjectName("settingsButton");
  settings->setFixedWidth(28);
  settings->setPopupMode(QToolButton::InstantPopup);
  p.menu = new QMenu(this);
  p.menu->setObjectName("settingsMenu");
  p.loginEntry = p.menu->addAction(QString::fromUtf8(text::kLaunchAtLoginOn));
  p.loginEntry->setObjectName("loginEntry");
  p.notificationsEntry = p.menu->addAction(QString::fromUtf8(text::kNotificationsOff));
  p.notificationsEntry->setObjectName("notificationsEntry");
  p.quit = p.menu->addAction(QString::fromUtf8(text::kQuit));
  p.quit->setObjectName("quitEntry");
  settings->setMenu(p.menu);
  footer->addWidget(settings, 0, Qt::AlignVCenter);
  return footer;
}

void GuardView::wire() {
  Parts& p = *parts_;
  PanelSession& session = *session_;
  QObject::connect(p.tabs, &QTabBar::currentChanged, this, [&session](int index) {
    session.showTab(index == 1 ? Provider::claude : Provider::codex);
  });
  // The launch-at-login entry says what the login item is now, not at the last draw.
  QObject::connect(p.menu, &QMenu::aboutToShow, this, [this] { draw(session_->view()); });
  QObject::connect(p.loginEntry, &QAction::triggered, this,
                   [&session] { session.toggleLaunchAtLogin(); });
  QObject::connect(p.notificationsEntry, &QAction::triggered, this,
                   [&session] { session.toggleNotifications(); });
  QObject::connect(p.quit, &QAction::triggered, this, [&session] { session.quit(); });

  focusWatch_ =
      QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (placingFocus_ || now == nullptr || now->window() != window()) return;
        session_->focusMoved();
        // The keyboard may land on a control that is scrolled out of sight: bring it in.
        if (parts_->content->isAncestorOf(now)) parts_->scroll->ensureWidgetVisible(now, 8, 8);
      });
}

void GuardView::draw(const PanelView& view) {
  Parts& p = *parts_;
  // What the user holds first: a control that this draw takes away passes its focus to the
  // neutral place before the toolkit can pass it to the next control (and scroll there).
  QWidget* focus = window()->focusWidget();
  const std::optional<ControlId> focused =
      focus != nullptr && focus != p.rest && isAncestorOf(focus) ? controlOf(focus) : std::nullopt;
  const std::optional<ControlId> resting = session_->resting();
  const FocusStep step = session_->focusBeforeDraw(view, focused);
  if (step == FocusStep::rest) {
    placingFocus_ = true;
    p.rest->hold(focus);
    placingFocus_ = false;
  }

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
  p.permission->apply(view.permissionHint);
  p.quota->apply(view.quota);
  p.threshold->apply(view.threshold);
  p.tiers->apply(view.tiers);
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

  if (step == FocusStep::giveBack && resting) {
    if (QWidget* control = widgetOf(*resting)) placeFocus(control);
  }
}

std::optional<ControlId> GuardView::controlOf(const QWidget* widget) const {
  const QString name = widget->objectName();
  for (const NamedControl& named : kNamedControls) {
    if (name == QLatin1String(named.name)) return ControlId{named.kind, 0, {}};
  }
  for (const QWidget* row = widget->parentWidget(); row != nullptr && row != this;
       row = row->parentWidget()) {
    const QString rowName = row->objectName();
    if (rowName.startsWith(QLatin1String("rule:"))) {
      for (const NamedControl& named : kRuleControls) {
        if (name == QLatin1String(named.name)) {
          return ControlId{named.kind, rowName.mid(5).toULongLong(), {}};
        }
      }
      return std::nullopt;
    }
    if (rowName.startsWith(QLatin1String("task:"))) {
      for (const NamedControl& named : kTaskControls) {
        if (name == QLatin1String(named.name)) {
          return ControlId{named.kind, 0, rowName.mid(5).toStdString()};
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

QWidget* GuardView::widgetOf(const ControlId& control) const {
  const QString name = QString::fromUtf8(nameOf(control.kind));
  const QWidget* within = this;
  switch (control.kind) {
    case ControlId::Kind::boundary:
    case ControlId::Kind::removeRule:
    case ControlId::Kind::model:
    case ControlId::Kind::effort:
      within = findChild<QWidget*>(QStringLiteral("rule:%1").arg(control.rule));
      break;
    case ControlId::Kind::resume:
    case ControlId::Kind::release:
      within = findChild<QWidget*>(QString::fromStdString("task:" + control.task));
      break;
    default:
      break;
  }
  return within == nullptr ? nullptr : within->findChild<QWidget*>(name);
}

void GuardView::placeFocus(QWidget* widget) {
  placingFocus_ = true;
  widget->setFocus(Qt::OtherFocusReason);
  placingFocus_ = false;
}

}  // namespace perivane::ui
