#include "claude/claude_desktop.hpp"
#include "claude/text_compare.hpp"
#include "core/guard_error.hpp"

namespace perivane::claude {
namespace {

constexpr double kNavigationDeadline = 3.0;
constexpr double kNavigationPause = 0.1;
constexpr double kStopDeadline = 5.0;
constexpr double kStopPause = 0.15;
constexpr int kMenuDismissAttempts = 3;
constexpr std::string_view kTitleSuffix = ", rename session";
constexpr std::string_view kConversationMarker = "/epitaxy/";

const AXNode* firstWhere(const AXNode& root, auto&& predicate) {
  for (const AXNode* node : root.all()) {
    if (predicate(*node)) return node;
  }
  return nullptr;
}

bool isStopButton(const AXNode& node) {
  return node.role == "AXButton" && node.label == "Stop";
}

bool isSendButton(const AXNode& node) {
  return node.role == "AXButton" && (node.label == "Send" || node.label == "Send message" ||
                                     node.label == "Send prompt" || node.label == "Send Message");
}

}  // namespace

AXNode ClaudeDesktop::current(const Job& job) {
  AXNode snapshot = tree();
  const AXNode* sidebar =
      firstWhere(snapshot, [](const AXNode& node) { return node.label == "Sidebar"; });
  if (!sidebar) throw GuardError("Claude Code 작업 사이드바를 열어주세요");

  const AXNode* button = nullptr;
  int matches = 0;
  for (const AXNode* node : sidebar->all()) {
    if (node->role == "AXButton" && node->label == job.title) {
      button = node;
      ++matches;
    }
  }
  if (matches != 1) throw GuardError("Claude 작업 제목을 유일하게 찾지 못했습니다");
  press(*button);

  const std::string titleControl = job.title + std::string(kTitleSuffix);
  const double deadline = clock_.monotonic() + kNavigationDeadline;
  while (true) {
    AXNode after = tree();
    if (firstWhere(after, [&](const AXNode& node) {
          return node.label == titleControl || node.details == titleControl;
        })) {
      if (job.turnID) {
        const AXNode* conversation = firstWhere(after, [](const AXNode& node) {
          return node.url.find(kConversationMarker) != std::string::npos;
        });
        if (conversation && conversation->url != *job.turnID) {
          throw GuardError("Claude 작업 식별자가 변경되어 제어하지 않았습니다");
        }
      }
      return after;
    }
    clock_.sleep(kNavigationPause);
    if (clock_.monotonic() >= deadline) throw GuardError("Claude 작업 화면 전환 확인 실패");
  }
}

std::optional<Job> ClaudeDesktop::stop(const Job& job) {
  const AXNode snapshot = current(job);
  const AXNode* stopButton = firstWhere(snapshot, isStopButton);
  if (!stopButton) return std::nullopt;
  press(*stopButton);

  const double deadline = clock_.monotonic() + kStopDeadline;
  while (true) {
    const std::vector<Job> jobs = parseJobs(tree());
    for (const Job& each : jobs) {
      if (each.id != job.id) continue;
      if (!each.active) return each;
      break;
    }
    clock_.sleep(kStopPause);
    if (clock_.monotonic() >= deadline) throw GuardError("Claude 중지 결과 확인 필요");
  }
}

void ClaudeDesktop::resume(const Job& job) {
  const AXNode snapshot = current(job);
  if (firstWhere(snapshot, isStopButton)) throw GuardError("Claude 작업이 이미 실행 중입니다");
  if (job.revision) {
    const AXNode* transcript =
        firstWhere(snapshot, [](const AXNode& node) { return node.label == "Chat messages"; });
    if (transcript && fingerprint(*transcript) != *job.revision) {
      throw GuardError("Claude 대화가 변경되어 자동 재개하지 않았습니다");
    }
  }
  const AXNode* field = firstWhere(snapshot, [](const AXNode& node) {
    return (node.role == "AXTextArea" || node.role == "AXTextField") && node.label == "Prompt";
  });
  constexpr const char* kKeepDraft =
      "Claude 입력창의 기존 초안을 보존하기 위해 재개를 생략했습니다";
  if (!field || !trimmed(field->value).empty()) throw GuardError(kKeepDraft);
  const Element fieldElement = field->element;
  if (accessibility_.setAttributeValue(fieldElement, "AXValue", continuationPrompt) != kAXSuccess) {
    throw GuardError("Claude 재개 요청 입력 실패");
  }

  const AXNode typed = tree();
  const AXNode* send = firstWhere(typed, isSendButton);
  if (!send) {
    // Leave the field as the user had it rather than with an unsent prompt.
    (void)accessibility_.setAttributeValue(fieldElement, "AXValue", "");
    throw GuardError("Claude 전송 버튼을 확인하지 못했습니다. 자동 전송하지 않았습니다");
  }
  press(*send);
}

void ClaudeDesktop::dismissMenu() {
  for (int attempt = 0; attempt < kMenuDismissAttempts; ++attempt) {
    try {
      const AXNode snapshot = tree();
      const AXNode* menu =
          firstWhere(snapshot, [](const AXNode& node) { return node.role == "AXMenu"; });
      if (!menu) return;
      (void)accessibility_.performAction(menu->element, "AXCancel");
    } catch (const std::exception&) {
      return;
    }
  }
}

}  // namespace perivane::claude
