#include <glib.h>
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

constexpr std::string_view kConversationMarker = "/epitaxy/";
constexpr std::string_view kTitleSuffix = ", rename session";
constexpr std::string_view kMenuPrefix = "More options for ";
constexpr std::string_view kModelPrefix = "Model:";

std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError error{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, error, status));
  if (U_FAILURE(status)) throw std::logic_error("discovery pattern does not compile");
  return compiled;
}

bool found(const icu::RegexPattern& pattern, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toUnicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

bool matchesWhole(const icu::RegexPattern& pattern, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toUnicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
}

const icu::RegexPattern& runningWord() {
  static const auto pattern = compile(R"(\bRunning\b)", 0);
  return *pattern;
}

const icu::RegexPattern& relativeTime() {
  static const auto pattern =
      compile(R"(^(?:\d+ (?:seconds?|minutes?|hours?|days?) ago|Just now|Yesterday|\d+m \d+s)$)",
              UREGEX_CASE_INSENSITIVE);
  return *pattern;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

// GLib's digest and encoding: the toolkit loads GLib anyway, so they cost the program nothing.
std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::string sha256Hex(std::string_view data) {
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out(digest);
  g_free(digest);
  return out;
}

const AXNode* firstWhere(const std::vector<const AXNode*>& nodes, auto&& predicate) {
  for (const AXNode* node : nodes) {
    if (predicate(*node)) return node;
  }
  return nullptr;
}

}  // namespace

std::string ClaudeDesktop::id(std::string_view title) {
  return "claude:" + base64(title);
}

std::string ClaudeDesktop::fingerprint(const AXNode& node) {
  std::string joined;
  bool first = true;
  for (const AXNode* each : node.all()) {
    if (each->role != "AXStaticText" && each->role != "AXHeading") continue;
    const std::string& text = each->label.empty() ? each->value : each->label;
    if (text.empty() || matchesWhole(relativeTime(), text)) continue;
    if (!first) joined += '\n';
    joined += text;
    first = false;
  }
  return sha256Hex(joined);
}

std::vector<Job> ClaudeDesktop::parseJobs(const AXNode& root) {
  const std::vector<const AXNode*> everything = root.all();
  const AXNode* scope = firstWhere(everything, [](const AXNode& node) {
    return node.url.find(kConversationMarker) != std::string::npos;
  });
  const std::vector<const AXNode*> nodes = scope ? scope->all() : everything;
  if (!scope) scope = &root;

  const AXNode* sidebar = firstWhere(nodes, [](const AXNode& node) {
    return node.label == "Sidebar" || node.details == "Sidebar";
  });
  if (!sidebar) throw GuardError("Claude Code 작업 사이드바를 열어주세요");

  std::optional<std::string> currentURL;
  if (!scope->url.empty()) {
    currentURL = scope->url;
  } else if (const AXNode* marked = firstWhere(nodes, [](const AXNode& node) {
               return node.url.find(kConversationMarker) != std::string::npos;
             })) {
    currentURL = marked->url;
  }

  std::optional<std::string> currentTitle;
  if (const AXNode* control = firstWhere(nodes, [](const AXNode& node) {
        return node.role == "AXButton" &&
               (endsWith(node.label, kTitleSuffix) || endsWith(node.details, kTitleSuffix));
      })) {
    const std::string& shown =
        endsWith(control->details, kTitleSuffix) ? control->details : control->label;
    // A control that names no title leaves no task to stand for.
    std::string title = trimmed(removingAll(shown, kTitleSuffix));
    if (!title.empty()) currentTitle = std::move(title);
  }

  std::optional<std::string> revision;
  if (const AXNode* transcript =
          firstWhere(nodes, [](const AXNode& node) { return node.label == "Chat messages"; })) {
    revision = fingerprint(*transcript);
  }

  std::optional<std::string> currentModel;
  if (const AXNode* picker = firstWhere(nodes, [](const AXNode& node) {
        return node.label.starts_with(kModelPrefix) || node.details.starts_with(kModelPrefix);
      })) {
    const std::string& shown =
        picker->details.starts_with(kModelPrefix) ? picker->details : picker->label;
    currentModel = removingAll(shown, "Model: ");
  }

  const bool busy =
      firstWhere(nodes, [](const AXNode& node) {
        return (node.role == "AXButton" && (node.label == "Stop" || node.details == "Stop")) ||
               node.label == "Claude is responding" || node.value == "Claude is responding";
      }) != nullptr;

  const std::vector<const AXNode*> sidebarNodes = sidebar->all();
  std::set<std::string> menuTitles;
  for (const AXNode* node : sidebarNodes) {
    for (const std::string* text : {&node->label, &node->details}) {
      if (text->starts_with(kMenuPrefix)) {
        menuTitles.insert(trimmed(std::string_view(*text).substr(kMenuPrefix.size())));
      }
    }
  }

  const auto makeJob = [&](const std::string& title, bool active, bool isCurrent) {
    Job job;
    job.id = id(title);
    job.title = title;
    job.active = active;
    job.status = active ? "inProgress" : "idle";
    job.provider = Provider::claude;
    if (isCurrent) {
      job.turnID = currentURL;
      job.model = currentModel;
      job.revision = revision;
    }
    return job;
  };

  std::vector<Job> jobs;
  for (const AXNode* node : sidebarNodes) {
    if (node->role != "AXButton") continue;
    const std::string title = trimmed(node->label);
    if (title.empty()) continue;
    const bool isCurrent = currentTitle && title == *currentTitle;
    if (!isCurrent && !menuTitles.contains(title)) continue;
    const bool active = isCurrent ? busy : found(runningWord(), node->text());
    jobs.push_back(makeJob(title, active, isCurrent));
  }

  if (currentTitle) {
    const bool listed = std::any_of(jobs.begin(), jobs.end(),
                                    [&](const Job& job) { return job.title == *currentTitle; });
    if (!listed) jobs.push_back(makeJob(*currentTitle, busy, true));
  }

  std::set<std::string> seen;
  for (const Job& job : jobs) {
    if (!seen.insert(job.id).second) {
      throw GuardError("Claude 작업 제목이 중복됩니다. 고유한 제목이 필요합니다");
    }
  }
  if (busy && std::none_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.active; })) {
    throw GuardError("Claude는 실행 중이지만 작업 제목을 식별하지 못했습니다");
  }
  return jobs;
}

std::vector<Job> ClaudeDesktop::scan() {
  return parseJobs(tree());
}

}  // namespace perivane::claude
