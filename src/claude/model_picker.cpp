#include <unicode/regex.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "claude/claude_desktop.hpp"
#include "claude/text_compare.hpp"
#include "core/guard_error.hpp"

namespace perivane::claude {
namespace {

constexpr std::string_view kPickerPrefix = "Model:";
constexpr double kPickerPause = 0.2;
constexpr double kSubmenuPause = 0.15;

const AXNode* firstWhere(const AXNode& root, auto&& predicate) {
  for (const AXNode* node : root.all()) {
    if (predicate(*node)) return node;
  }
  return nullptr;
}

bool isPicker(const AXNode& node) {
  return node.label.starts_with(kPickerPrefix);
}

bool isMenuItem(const AXNode& node) {
  return node.role == "AXMenuItem" || node.role == "AXRadioButton" || node.role == "AXButton";
}

bool isEffortEntry(const AXNode& node) {
  return node.label == "Effort" || node.label.starts_with("Effort ");
}

bool showsRule(const AXNode& picker, const ModelRule& rule) {
  return containsIgnoringCase(picker.label, rule.model) &&
         (rule.effort.empty() || containsIgnoringCase(picker.label, rule.effort));
}

const icu::RegexPattern& modelName() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(
            R"(^(?:Claude\s+)?(?:Opus|Sonnet|Haiku|Fable)\s+\d+(?:\.\d+)?(?:\s*\([^)]*\))?)"),
        UREGEX_CASE_INSENSITIVE, error, status));
    if (U_FAILURE(status)) throw std::logic_error("model-name pattern does not compile");
    return compiled;
  }();
  return *pattern;
}

std::optional<std::string> modelNameAtStart(std::string_view label) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toUnicode(label);
  std::unique_ptr<icu::RegexMatcher> matcher(modelName().matcher(input, status));
  if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  return toUtf8(matcher->group(status));
}

}  // namespace

bool ClaudeDesktop::setModel(const Job& job, const ModelRule& rule) {
  const AXNode snapshot = current(job);
  const AXNode* picker = firstWhere(snapshot, isPicker);
  if (!picker) throw GuardError("Claude 모델 선택기를 찾지 못했습니다");
  if (showsRule(*picker, rule)) return false;
  press(*picker);

  const AXNode menu = tree();
  const AXNode* choice = nullptr;
  int matches = 0;
  const std::string spaced = rule.model + " ";
  for (const AXNode* node : menu.all()) {
    if (isMenuItem(*node) &&
        (equalsIgnoringCase(node->label, rule.model) || node->label.starts_with(spaced))) {
      choice = node;
      ++matches;
    }
  }
  if (matches != 1) {
    throw GuardError("Claude 모델 메뉴에서 정확한 모델명을 찾지 못했습니다: " + rule.model);
  }
  press(*choice);

  if (!rule.effort.empty()) {
    const AXNode reopened = tree();
    if (const AXNode* again = firstWhere(reopened, isPicker)) press(*again);
    const AXNode opened = tree();
    if (const AXNode* entry = firstWhere(opened, isEffortEntry)) press(*entry);
    const AXNode efforts = tree();
    const AXNode* effort = firstWhere(efforts, [&](const AXNode& node) {
      return isMenuItem(node) && equalsIgnoringCase(node.label, rule.effort);
    });
    if (!effort) throw GuardError("Claude가 선택한 추론 강도를 지원하지 않습니다");
    press(*effort);
  }

  const AXNode after = tree();
  const AXNode* shown = firstWhere(after, isPicker);
  if (!shown || !showsRule(*shown, rule)) {
    throw GuardError("Claude 모델·추론 강도 적용을 확인하지 못했습니다");
  }
  return true;
}

std::vector<ModelChoice> ClaudeDesktop::catalog() {
  const AXNode snapshot = tree();
  const AXNode* picker = firstWhere(snapshot, isPicker);
  if (!picker) throw GuardError("Claude Code 모델 선택기를 열 수 없습니다");
  press(*picker);
  // From here on the menus are closed again whatever the outcome.
  std::vector<ModelChoice> choices;
  try {
    choices = readCatalog();
  } catch (...) {
    dismissMenu();
    throw;
  }
  dismissMenu();
  return choices;
}

std::vector<ModelChoice> ClaudeDesktop::readCatalog() {
  clock_.sleep(kPickerPause);
  std::vector<AXNode> menus;
  menus.push_back(tree());
  if (const AXNode* more = firstWhere(
          menus.front(), [](const AXNode& node) { return node.label == "More models"; })) {
    press(*more);
    clock_.sleep(kSubmenuPause);
    menus.push_back(tree());
  }

  std::set<std::string> names;  // std::string orders by bytes, which is code-point order in UTF-8
  const AXNode* effortEntry = nullptr;
  for (const AXNode& menu : menus) {
    for (const AXNode* node : menu.all()) {
      if (isMenuItem(*node)) {
        if (std::optional<std::string> name = modelNameAtStart(node->label)) names.insert(*name);
      }
      if (!effortEntry && isEffortEntry(*node)) effortEntry = node;
    }
  }
  if (names.empty()) {
    throw GuardError("Claude 모델 메뉴를 읽지 못했습니다. 모델 메뉴를 연 뒤 다시 불러와주세요");
  }

  std::vector<std::string> efforts;
  if (effortEntry) {
    press(*effortEntry);
    clock_.sleep(kSubmenuPause);
    const AXNode submenu = tree();
    for (const AXNode* node : submenu.all()) {
      if (isMenuItem(*node) && (node->label == "Low" || node->label == "Medium" ||
                                node->label == "High" || node->label == "Max")) {
        efforts.push_back(node->label);
      }
    }
  }

  std::vector<ModelChoice> choices;
  for (const std::string& name : names) choices.push_back(ModelChoice{name, name, efforts});
  return choices;
}

}  // namespace perivane::claude
