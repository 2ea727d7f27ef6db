// The setup page: opening it, saving it, and the first page of the run.
#include "shell/flow/desktop.h"
#include "shell/flow/desktopjs.h"
#include "shell/start/wizard_check.h"

namespace tolm::shell {

void desktop::bindWizard() {
  ui_.bind("tolmSetup", typedPageFn<>([this]() -> result<json> {
             {
               std::lock_guard lk(wizardLock_);
               wizardOpen_ = true;
             }
             showState("wizard", json{{"reconfig", true}});
             return json();
           }),
           ownPage(kStatusPage));
  ui_.bind("tolmWizardSave",
           typedPageFn<std::string>(
               [this](const std::string& text) -> result<json> { return json(wizardSave(text)); }),
           ownPage(kStatusPage));
}

void desktop::begin() {
  if (!openWizardFirst_) {
    connectPanel();
    return;
  }
  {
    std::lock_guard lk(wizardLock_);
    wizardOpen_ = true;
  }
  showState("wizard", json{{"reconfig", false}});
}

std::string desktop::wizardSave(const std::string& text) {
  config saved;
  {
    std::lock_guard lk(wizardLock_);
    if (!wizardOpen_) return "设置向导未打开";
    auto in = decodeWizardInput(text);
    if (!in) return "提交的内容无效";
    auto next = validateWizard(*in, activeConfig_);
    if (!next) return next.err().message;
    if (auto ok = saveConfig(*next, dataDir_); !ok) return "保存失败：" + ok.err().message;
    wizardOpen_ = false;
    saved = *next;
  }
  if (scriptInstalled_) {
    // The panel was prepared with the old settings in this run; they apply
    // at the next start.
    ui_.dispatch([this] {
      if (box_) box_("设置已保存。请重新打开 Tolmbay 使其生效。", boxKind::info);
      ui_.terminate();
    });
    return {};
  }
  activeConfig_ = saved;
  currentTheme_ = saved.Theme;
  scriptInstalled_ = true;
  ui_.dispatch([this, script = desktopJS(saved.URL, saved.Theme)] { ui_.init(script); });
  connectPanel();
  return {};
}

}  // namespace tolm::shell
