/*
 * Supplies the step list an add starts from and turns steps and outcomes into JSON for the dialog.
 * An outcome nests its steps, so its conversion relies on the one for a single step.
 */
#include "onboarding/addsteps.h"

namespace tolm::onboarding {

std::vector<addStep> freshSteps() {
  static const std::pair<const char*, const char*> kTable[] = {
      {"login", "登录服务器"},
      {"check", "检查服务器"},
      {"key", "生成这台服务器专用的密钥"},
      {"authorize", "把公钥加到服务器"},
      {"config", "写入这台电脑的 SSH 配置"},
      {"keylogin", "用密钥实测登录"},
      {"forward", "实测转发和出口 IP"},
  };
  std::vector<addStep> out;
  // Each call builds new steps from the constant table, so one add can change states and notes
  // without affecting the next.
  for (const auto& [key, title] : kTable) out.push_back({key, title, "wait", ""});
  return out;
}

void to_json(json& j, const addStep& s) {
  j = json{{"key", s.Key}, {"title", s.Title}, {"state", s.State}};
  if (!s.Note.empty()) j["note"] = s.Note;
}

void to_json(json& j, const addOutcome& o) {
  j = json{{"ok", o.OK}};
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("alias", o.Alias);
  text("name", o.Name);
  if (!o.IPs.empty()) j["ips"] = o.IPs;
  text("cc", o.CC);
  text("place", o.Place);
  if (!o.Notes.empty()) j["notes"] = o.Notes;
  text("error", o.Error);
  text("next", o.Next);
  text("undo", o.Undo);
  text("remote", o.Remote);
  // Written even when empty, so an outcome from failedOutcome still carries "steps" as an empty
  // array.
  j["steps"] = o.Steps;
}

addOutcome failedOutcome(std::string error, std::string next) {
  addOutcome o;
  o.Error = std::move(error);
  o.Next = std::move(next);
  return o;
}

}  // namespace tolm::onboarding
