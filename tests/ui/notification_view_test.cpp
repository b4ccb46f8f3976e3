// The texts of the desktop notifications, for every kind of notice, and none while they are off.

#include "ui/notification_view.hpp"

#include <gtest/gtest.h>

namespace perivane::ui {
namespace {

using engine::Notice;

constexpr Date kNow = Date::fromUnix(1767593045);  // 2026-01-05T06:04:05Z

Notice notice(Notice::Kind kind, Provider provider, std::vector<std::string> titles) {
  return Notice::of(kind, provider, std::move(titles));
}

TEST(NotificationViewTest, EachNoticeHasItsTextsAndNoneAreSentWhileOff) {
  const LocalFormats formats("en_US", "UTC");
  Notice stopped = notice(Notice::Kind::stopped, Provider::codex, {"A", "B"});
  stopped.reset = kNow + 3600;
  Notice tier = notice(Notice::Kind::uncertain, Provider::codex, {"전환 대상"});
  tier.tierSwitch = true;
  Notice off;
  off.kind = Notice::Kind::controlOff;
  off.description = "state.json: No space left on device";
  Notice near = notice(Notice::Kind::nearStop, Provider::codex, {});
  near.left = 27.6;
  near.stopAt = kNow + 1800;
  Notice nearWithoutPace = near;
  nearWithoutPace.stopAt.reset();
  struct Case {
    const char* what;
    Notice notice;
    std::optional<NotificationView> shown;
  };
  const Case cases[] = {
      {"stopped", stopped,
       NotificationView{"ChatGPT 작업 2개 중지",
                        "5시간 중지 기준 도달 · 7:04\u202fAM 갱신 후 선택한 작업만 재개", false}},
      {"stopped without a reset", notice(Notice::Kind::stopped, Provider::claude, {"K"}),
       NotificationView{"Claude 작업 1개 중지", "5시간 중지 기준 도달 · 갱신 대기", false}},
      {"resumed", notice(Notice::Kind::resumed, Provider::claude, {"Alpha", "Gamma"}),
       NotificationView{"Claude 작업 2개 재개", "갱신 후 재개: Alpha · Gamma", false}},
      {"resumed, many", notice(Notice::Kind::resumed, Provider::codex, {"1", "2", "3", "4", "5"}),
       NotificationView{"ChatGPT 작업 5개 재개", "갱신 후 재개: 1 · 2 · 3 외 2개", false}},
      {"uncertain", notice(Notice::Kind::uncertain, Provider::codex, {"R"}),
       NotificationView{"ChatGPT 재개 확인 필요", "중복 재시도 안 함 · R", false}},
      {"uncertain after a tier switch", tier,
       NotificationView{"ChatGPT 모델 전환 후 재개 확인 필요", "전환 대상", false}},
      {"control off", off,
       NotificationView{"자동 제어 중단", "설정 저장 실패: state.json: No space left on device",
                        true}},
      // Titles come from the applications: each is one line that cannot turn the text around
      // it, and long ones are cut. The body stays plain text (bodyMarkup escapes it for daemons
      // that read markup).
      {"a title that is markup and spans lines",
       notice(Notice::Kind::resumed, Provider::codex, {"<b>x</b> & y\nz\u2028w"}),
       NotificationView{"ChatGPT 작업 1개 재개", "갱신 후 재개: <b>x</b> & y z w", false}},
      {"a title that turns text around",
       notice(Notice::Kind::uncertain, Provider::claude, {"\u202eevil\u2066"}),
       NotificationView{"Claude 재개 확인 필요", "중복 재시도 안 함 · evil", false}},
      {"a long title",
       notice(Notice::Kind::uncertain, Provider::codex,
              {std::string(40, 'a') + "가나다라마바사아자차카타파하가나다라마바사아자차"}),
       NotificationView{"ChatGPT 재개 확인 필요",
                        "중복 재시도 안 함 · " + std::string(40, 'a') +
                            "가나다라마바사아자차카타파하가나다라마바…",
                        false}},
      {"near the stop", near,
       NotificationView{"ChatGPT 남은 사용량 27%", "이 속도면 6:34\u202fAM에 중지 기준 도달",
                        false}},
      {"near the stop, no pace yet", nearWithoutPace,
       NotificationView{"ChatGPT 남은 사용량 27%", "곧 중지 기준에 도달합니다", false}},
      {"nothing stopped", notice(Notice::Kind::stopped, Provider::codex, {}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(notificationFor(c.notice, true, formats, kNow), c.shown);
    EXPECT_EQ(notificationFor(c.notice, false, formats, kNow), std::nullopt);
  }
}

TEST(NotificationViewTest, MarkupBodiesEscapeWhatWouldReadAsMarkup) {
  EXPECT_EQ(bodyMarkup("R&D <b>x</b>"), "R&amp;D &lt;b&gt;x&lt;/b&gt;");
  EXPECT_EQ(bodyMarkup("갱신 후 재개: 작업"), "갱신 후 재개: 작업");
}

}  // namespace
}  // namespace perivane::ui
