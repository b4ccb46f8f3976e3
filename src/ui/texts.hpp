#pragma once

// Every fixed text of the shell and the panel, character for character: the window, the tray
// item, the notifications and the command line. (What the engine writes into its status lines
// and event log is the engine's own.) No header of any toolkit: the Qt-free command-line modes
// take theirs from here too.

namespace perivane::ui::text {

inline constexpr const char* kTitle = "Perivane";
inline constexpr const char* kSubtitle = "5시간 한도 · 모델 구간 · 선택한 작업 재개";
inline constexpr const char* kProviderPicker = "앱";
inline constexpr const char* kCodexTab = "ChatGPT";
inline constexpr const char* kClaudeTab = "Claude";

inline constexpr const char* kSafeMode = "읽기 전용 테스트";
// Another session's instance holds the data folder.
inline constexpr const char* kFollower = "다른 세션에서 제어 중 · 읽기 전용";
inline constexpr const char* kControlOn = "자동 제어 켜짐";
inline constexpr const char* kControlOff = "자동 제어 꺼짐";
inline constexpr const char* kControlSwitch = "자동 제어";

inline constexpr const char* kPermissionTitle = "Claude 데스크톱 Code 연결";
inline constexpr const char* kPermissionBody =
    "화면의 5시간 사용량과 작업 목록을 읽고, 설정한 조건에서 Stop·재개·모델 선택기를 제어합니다. "
    "손쉬운 사용 권한이 필요합니다.";
inline constexpr const char* kPermissionButton = "Perivane 손쉬운 사용 권한 설정";
inline constexpr const char* kPermissionMissing =
    "손쉬운 사용을 켜지 못했습니다: 접근성 버스(AT-SPI)가 응답하지 않습니다. at-spi2-core "
    "패키지를 설치하고 데스크톱 설정에서 손쉬운 사용(보조 기술)을 켠 뒤 다시 로그인해주세요.";

inline constexpr const char* kQuotaTitle = "5시간 한도";
inline constexpr const char* kNoFigure = "—";
inline constexpr const char* kLeft = "남음";
inline constexpr const char* kWeeklyExcluded = "주간 한도는 제어 기준에서 제외";
// "주간 42% 남음 · 갱신 " and the weekly reset.
inline constexpr const char* kWeeklyPrefix = "주간 ";
inline constexpr const char* kWeeklySuffix = "% 남음";

// The quota card's charts as one sentence each, for a screen reader: "최근 5시간: 42%에서 17%로
// · 중지 기준 20% · 작업 중지 1회 · …" and "최근 7일: 5시간 구간 9개 · 가장 낮은 값 12% · …".
inline constexpr const char* kChartWindowPrefix = "최근 5시간: ";
inline constexpr const char* kChartWeekPrefix = "최근 7일: ";
inline constexpr const char* kChartNoReadings = "기록 없음";
inline constexpr const char* kChartFrom = "에서 ";
inline constexpr const char* kChartTo = "로";
inline constexpr const char* kChartThreshold = "중지 기준 ";
inline constexpr const char* kChartStopsPrefix = "작업 중지 ";
inline constexpr const char* kChartStopsSuffix = "회";
inline constexpr const char* kChartWindowsPrefix = "5시간 구간 ";
inline constexpr const char* kChartWindowsSuffix = "개";
inline constexpr const char* kChartLowest = "가장 낮은 값 ";
inline constexpr const char* kChartStoppedWindowsPrefix = "중지된 구간 ";
inline constexpr const char* kChartStoppedWindowsSuffix = "개";
// The short labels drawn in the charts.
inline constexpr const char* kChartStopLine = "중지 ";
inline constexpr const char* kChartWeekTitle = "최근 7일";
inline constexpr const char* kResetPrefix = "갱신 ";
inline constexpr const char* kPacePrefix = "이 속도면 ";
inline constexpr const char* kPaceSuffix = "에 중지 기준 도달";
inline constexpr const char* kResetFirst = "중지 기준 전에 갱신";
inline constexpr const char* kStaleSuffix = "분 전 값";

inline constexpr const char* kThresholdTitle = "5시간 한도 중지 기준";
inline constexpr const char* kThresholdPrefix = "남은 ";
inline constexpr const char* kThresholdSuffix = "% 이하";
inline constexpr const char* kUsagePrefix = "현재 ";
inline constexpr const char* kUsageSuffix =
    "% 사용 시 모두 중지 · 5시간 갱신 후 선택한 작업만 재개";

inline constexpr const char* kCheckingConnection = "연결 확인 중…";
inline constexpr const char* kRefresh = "새로고침";

inline constexpr const char* kTaskList = "작업 목록";
inline constexpr const char* kRunningSuffix = "개 진행 중";
inline constexpr const char* kResumeColumn = "갱신 후 재개";
inline constexpr const char* kNoTasks = "진행 중이거나 재개 대기 중인 작업이 없습니다";
inline constexpr const char* kRunning = "진행 중";
inline constexpr const char* kWaiting = "재개 대기";
inline constexpr const char* kStatusSeparator = " · ";
inline constexpr const char* kRelease = "확인 필요 · 대기 해제";
inline constexpr const char* kResumeSuffix = " 갱신 후 재개";
inline constexpr const char* kTaskNote =
    "이 앱이 중지한 작업만 자동 재개합니다. 주간 한도 소진으로 서버가 거절하면 성공으로 처리하지 "
    "않습니다. Claude는 Code 화면과 사이드바를 열어두어야 하며 제어 시 화면이 전환될 수 있습니다.";
inline constexpr const char* kRecentEvents = "최근 기록";

inline constexpr const char* kFirstCheckHint = "자동 제어는 탭마다 따로 켜주세요";
inline constexpr const char* kCheckedPrefix = "확인 ";
inline constexpr const char* kCheckedSuffix = " · 30초마다 갱신";
inline constexpr const char* kSettings = "설정";
inline constexpr const char* kLaunchAtLoginOn = "로그인 시 실행 켜기";
inline constexpr const char* kLaunchAtLoginOff = "로그인 시 실행 끄기";
inline constexpr const char* kNotificationsOff = "알림 끄기";
inline constexpr const char* kNotificationsOn = "알림 켜기";
inline constexpr const char* kQuit = "종료";

inline constexpr const char* kSwitchModels = "사용량 구간별 모델 전환";
inline constexpr const char* kCatalogHint = "앱에서 실제 선택 가능한 전체 목록을 불러옵니다";
inline constexpr const char* kLoadCatalog = "모델 목록 새로고침";
inline constexpr const char* kClaudeCatalogNote =
    "목록 새로고침은 Claude 모델 메뉴를 읽습니다. 모델을 선택하거나 작업을 중지하지 않습니다.";
inline constexpr const char* kAddRule = "구간 추가";
inline constexpr const char* kRuleOrder = "높은 경계부터 적용 · 경계값은 아래 구간";
inline constexpr const char* kTierNote =
    "구간이 바뀌면 새 모델 설정 → 현재 턴 중지 → 같은 작업 이어가기를 실행합니다. 설정 편집은 자동 "
    "제어를 끈 상태에서 가능합니다.";
inline constexpr const char* kRemaining = "남은";
inline constexpr const char* kBoundaryPlaceholder = "%";
inline constexpr const char* kAboveTier = "% 초과 구간";
inline constexpr const char* kBoundary = "구간 경계";
inline constexpr const char* kRemoveRule = "구간 삭제";
inline constexpr const char* kModelPicker = "모델";
inline constexpr const char* kEffortPicker = "추론";
inline constexpr const char* kUnknownPrefix = "미확인: ";
inline constexpr const char* kDefaultEffort = "기본값";

// The tray item's tooltip: its first line, then one line per application with a reading. Its
// menu names the program and offers to quit (kQuit).
inline constexpr const char* kTrayTitle = "Perivane · ChatGPT + Claude · 5시간 한도";
inline constexpr const char* kTrayLeft = "% 남음";
inline constexpr const char* kTrayReset = " 갱신";
// Written to standard error when no tray has turned up, for whoever started the program from a
// terminal.
inline constexpr const char* kNoTrayNotice =
    "트레이를 찾지 못했습니다: 창을 닫으면 최소화됩니다. 트레이가 나타나면 아이콘이 표시됩니다.";

// Desktop notifications.
inline constexpr const char* kNotificationApp = "Perivane";
inline constexpr const char* kOpenAction = "열기";
inline constexpr const char* kStoppedMiddle = " 작업 ";
inline constexpr const char* kStoppedSuffix = "개 중지";
inline constexpr const char* kResumedSuffix = "개 재개";
inline constexpr const char* kStopReached = "5시간 중지 기준 도달 · ";
inline constexpr const char* kStopResetSuffix = " 갱신 후 선택한 작업만 재개";
inline constexpr const char* kStopNoReset = "갱신 대기";
inline constexpr const char* kResumedPrefix = "갱신 후 재개: ";
// The warning before the stop: "ChatGPT 남은 사용량 27%", then the pace or the plain line.
inline constexpr const char* kNearStopMiddle = " 남은 사용량 ";
inline constexpr const char* kNearStopNoPace = "곧 중지 기준에 도달합니다";
inline constexpr const char* kMoreSuffix = "개";
inline constexpr const char* kMorePrefix = " 외 ";
inline constexpr const char* kUncertainSuffix = " 재개 확인 필요";
inline constexpr const char* kUncertainBody = "중복 재시도 안 함 · ";
inline constexpr const char* kTierUncertainSuffix = " 모델 전환 후 재개 확인 필요";
inline constexpr const char* kControlOffSummary = "자동 제어 중단";
inline constexpr const char* kControlOffPrefix = "설정 저장 실패: ";

// The command line.
inline constexpr const char* kUsage =
    "사용법: perivane [옵션]\n"
    "\n"
    "옵션 없이 실행하면 트레이에서 ChatGPT(Codex)와 Claude 데스크톱의 5시간 한도를 지킵니다.\n"
    "\n"
    "  --safe-mode         읽기 전용으로 실행합니다: 작업을 중지·재개하지 않고 설정을 저장하지\n"
    "                      않습니다 (PERIVANE_SAFE_MODE=1과 같음)\n"
    "  --status            실행 중인 Perivane의 상태를 JSON 한 줄로 출력합니다\n"
    "  --self-test         내장 자체 검사를 실행합니다\n"
    "  --diagnose          Codex 사용량과 모델 목록을 읽기만 하는 진단을 실행합니다\n"
    "  --diagnose-claude   Claude 데스크톱을 읽기만 하는 진단을 실행합니다\n"
    "  --help              이 도움말을 출력합니다\n"
    "  --version           버전을 출력합니다\n";
inline constexpr const char* kVersionPrefix = "Perivane ";
inline constexpr const char* kCodexPlacesHeading = "찾아본 곳:";

}  // namespace perivane::ui::text
