/*
 * Fills a parsedCommandLine by looking each option name up in one table, which also supplies the
 * usage text, so a new row is both parsed and listed without further code. A row points at the
 * commandLine member it sets. The first bad option ends parsing through fail(), and whatever
 * follows the end of the options is ignored without an error.
 */
#include "shell/start/cmdline.h"

#include <array>
#include <string_view>

namespace tolm::shell {
namespace {

// Exactly one of `text` and `flag` is set: a text option or a boolean one.
struct option {
  std::string_view name;
  std::string commandLine::*text;
  bool commandLine::*flag;
  std::string_view help;
};

constexpr std::array<option, 4> options{{
    {"url", &commandLine::url, nullptr, "直接打开这个面板地址（不建立 SSH 隧道）"},
    {"mode", &commandLine::mode, nullptr,
     "运行方式：standalone（独立，默认）或 server（连接服务器上的面板）"},
    {"setup", nullptr, &commandLine::setup, "打开设置向导"},
    {"background", nullptr, &commandLine::background,
     "启动后不显示窗口，只在托盘里运行（开机自启用）"},
}};

const option* findOption(std::string_view name) {
  for (const option& o : options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// The spellings a boolean value may take, as in the usual flag syntax.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

parsedCommandLine fail(std::string problem) {
  parsedCommandLine p;
  p.exitCode = 2;
  p.usage = std::move(problem) + "\n" + usageText();
  return p;
}

}  // namespace

std::string usageText() {
  std::string out = "用法：tolmbay [选项]\n";
  for (const option& o : options) {
    out += "  -";
    out += o.name;
    if (o.text != nullptr) out += " 文本";
    out += "\n    \t";
    out += o.help;
    out += "\n";
  }
  return out;
}

parsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  parsedCommandLine p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option: the options end here
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      if (name.size() == 1) break;  // "--" ends the options
      name.remove_prefix(1);
    }
    // One or two dashes are gone by now, so "---url" and "-=x" are rejected here.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("选项格式不对：" + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const option* o = findOption(name);
    if (o == nullptr) {
      if (name == "h" || name == "help") {
        p.exitCode = 0;
        p.usage = usageText();
        return p;
      }
      return fail("未知的选项：-" + std::string(name));
    }
    if (o->flag != nullptr) {
      // A boolean never takes the next argument: in "-setup false" setup becomes true, and "false"
      // then ends the options.
      std::optional<bool> b = value ? parseBool(*value) : true;
      if (!b) return fail("选项 -" + std::string(name) + " 的值不对：" + std::string(*value));
      p.opts.*(o->flag) = *b;
      continue;
    }
    if (!value) {
      // The next argument is taken whatever it looks like: "-url -setup" makes "-setup" the
      // address.
      if (i + 1 == args.size()) return fail("选项 -" + std::string(name) + " 缺少值");
      value = args[++i];
    }
    p.opts.*(o->text) = std::string(*value);
  }
  return p;
}

}  // namespace tolm::shell
