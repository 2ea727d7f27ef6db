#include "split/chrome/extstate.h"

namespace tolm::split {

namespace {

using std::chrono::seconds;

// A hello this recent shows the profile's browser open and asking.
constexpr auto kHelloFresh = seconds(90);
// The extension follows a changed config.json within this time.
constexpr auto kSettle = seconds(45);

}  // namespace

status extReady(std::string_view name, std::string_view state) {
  std::string n(name);
  if (state == "ok") return {};
  if (state == "off") return error(n + " 的扩展被关掉了，请先在 chrome://extensions 里打开它");
  if (state == "extra" || state == "wrong") return error(n + " 里装了别的用户的扩展，请先移除");
  if (state == "dev_off") {
    return error(n + " 的「开发者模式」关着，请先在 chrome://extensions 里打开它");
  }
  if (state == "missing") return error("请先给 " + n + " 装好扩展");
  if (state == "pending") return error("正在等 Chrome 写好扩展记录，请过十几秒再试");
  return error("没法确认 " + n + " 的扩展装没装对，为安全起见没有打开");
}

std::string cardState(std::string_view exitState, std::string_view extState,
                      std::optional<extTime> hello, bool helloFromBound,
                      std::optional<extTime> changed, extTime now) {
  if (exitState.empty()) return "none";
  if (extState == "wrong") return "wrong_ext";
  if (extState == "extra") return "extra_ext";
  if (extState == "missing") return "need_ext";
  if (extState == "off" || extState == "dev_off") return "ext_off";
  if (extState == "pending") return "connecting";
  if (extState != "ok") return "ext_unknown";
  if (exitState == "starting") return "connecting";
  if (exitState != "ok") return "down";
  if (hello && now - *hello < kHelloFresh) return helloFromBound ? "ok" : "connecting";
  if (!changed || now - *changed >= kSettle) return "idle";
  return "connecting";
}

}  // namespace tolm::split
