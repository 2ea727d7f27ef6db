#include "shell/flow/statepage.h"

#include "embedded/payload.h"
#include "split/page/html.h"
#include "ssh/errhint.h"

namespace tolm::shell {

json wizardPayload(const std::vector<std::string>& hosts, const std::string& sshErr,
                   const json& data, const config& cfg) {
  const bool reconfig = data.is_object() && data.contains("reconfig") &&
                        data["reconfig"].is_boolean() && data["reconfig"].get<bool>();
  return json{{"hosts", hosts},
              {"ssh_err", sshErr},
              {"reconfig", reconfig},
              {"cur",
               {{"mode", cfg.Mode},
                {"ssh_host", cfg.SSHHost},
                {"remote_port", cfg.RemotePort},
                {"url", cfg.URL},
                {"theme", cfg.Theme}}}};
}

json uiState(const std::string& name, const json& data, const config& cfg, const json& wizard) {
  json out{{"state", name}, {"theme", cfg.Theme}, {"wizard", wizard}};
  if (data.is_object()) {
    for (const auto& [key, value] : data.items()) out[key] = value;
  }
  return out;
}

std::string uiPage(std::string_view page, const json& state) {
  std::string out(page);
  constexpr std::string_view marker = "/*DATA*/null";
  auto at = out.find(marker);
  if (at != std::string::npos) out.replace(at, marker.size(), split::scriptSafeJson(state));
  return out;
}

std::string uiPage(const json& state) {
  auto page = embedded::entry(std::string(embedded::pagesPrefix) + "status.html");
  if (!page) return {};
  return uiPage(*page, state);
}

json connectingState(const config& cfg) {
  json c;
  if (!cfg.URL.empty()) {
    c = {{"title", "正在连接服务器…"}, {"lead", "正在打开面板，马上就好。"}, {"target", cfg.URL}};
  } else if (cfg.Mode == "server") {
    c = {{"title", "正在连接服务器…"},
         {"lead", "正在打开面板，马上就好。"},
         {"target", "ssh " + cfg.SSHHost + " → 127.0.0.1:" + std::to_string(cfg.RemotePort)}};
  } else {
    c = {{"title", "正在启动本机面板…"},
         {"lead", "通过 SSH 采集服务器状态。首次启动需要几秒。"},
         {"target", ""}};
  }
  return json{{"connecting", c}};
}

json errorState(const error& e) {
  ssh::errorHint h = ssh::explainError(e.message);
  return json{{"error", {{"title", h.title}, {"hint", h.hint}, {"detail", e.message}}}};
}

std::string setStateScript(const json& state) {
  return "window.tolmSetState&&window.tolmSetState(" + split::scriptSafeJson(state) + ")";
}

std::string finishScript() {
  return "window.tolmFinish&&window.tolmFinish()";
}

std::string splitDoneScript(const std::string& jobID, const json& answer) {
  return "window.__splitDone&&window.__splitDone(" + split::scriptSafeJson(json(jobID)) + "," +
         split::scriptSafeJson(answer) + ")";
}

}  // namespace tolm::shell
