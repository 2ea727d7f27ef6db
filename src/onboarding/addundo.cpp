/*
 * Takes back what one add recorded in addUndo and reports it in two texts, one for the server and
 * one for this computer. run looks at which fields were filled, so an add that stopped early
 * undoes only the steps it reached. The server is handled first, over the login still held; the
 * local files follow, and a failure with one of them is collected without stopping the rest.
 */
#include "onboarding/addundo.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "onboarding/hostblock.h"
#include "onboarding/userfiles.h"
#include "platform/platform.h"

namespace tolm::onboarding {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

status removeFile(const std::string& path) {
  std::error_code ec;
  // A file that is already gone sets no error code here, so it counts as removed.
  fs::remove(path, ec);
  if (ec) return error(path + "：" + ec.message());
  return {};
}

bool blank(std::string_view s) {
  return trimSpace(stripBOM(s)).empty();
}

// What is left of a file once this run's change is cut out; nullopt when
// the file needs no write.
using cutResult = result<std::optional<std::string>>;

// Puts a file back as it was before this run: the old bytes when it still
// holds what the run wrote, else `cut` applied to what it holds now. A file
// this run created goes away when nothing but white space is left.
template <class Cut>
status restoreFile(const std::string& path, bool created, const std::string& before,
                   const std::string& after, Cut cut) {
  result<std::string> now = platform::readFile(path);
  if (!now) {
    // A file that no longer exists holds nothing of this run, so this is success.
    if (now.err().has(platform::kNotFound)) return {};
    return now.err();
  }
  std::string rest;
  if (*now == after) {
    rest = before;
  } else {
    cutResult cutOut = cut(*now);
    if (!cutOut) return cutOut.err();
    // Without a value the file is left as it stands: the block was not found, or the cut has
    // already done its own write.
    if (!*cutOut) return {};
    rest = std::move(**cutOut);
  }
  // Other entries added since by someone else keep a created file alive; it is then rewritten
  // without this run's part.
  if (created && blank(rest)) return removeFile(path);
  return writeInPlace(path, rest);
}

}  // namespace

addUndo::texts addUndo::run(const addPaths& paths) {
  texts out;
  if (remote) {
    if (remote->touched()) {
      // The cautious text is set first and replaced only when the script's output holds TV_CLEAN,
      // so a missing login or a failed call leaves it standing.
      out.server =
          "服务器上 ~/.ssh/authorized_keys 里可能留下了一行带 tolmvps: "
          "的公钥（没有私钥就用不了）。介意的话登录服务器删掉这一行。";
      if (client) {
        // The add's own stop may have fired already.
        const remoteOutput r =
            remoteRun(stopSignal().childFor(20s), *client, removeKeyScript(keyPart, *remote));
        if (r.err.ok() && r.out.find("TV_CLEAN") != std::string::npos) {
          out.server = "服务器上加的公钥已经删掉，没有留下 Tolmbay 的东西。";
        }
      }
    } else {
      out.server = "服务器上没有做任何改动。";
    }
  }

  std::vector<std::string> undone, failed;
  if (!block.empty()) {
    status st = restoreFile(paths.Config, newConfig, configBefore, configAfter,
                            [this](const std::string& now) -> cutResult {
                              auto [rest, found] = removeHostBlock(now, block);
                              if (!found) return std::optional<std::string>();
                              return std::optional<std::string>(std::move(rest));
                            });
    if (st) {
      undone.push_back("~/.ssh/config 里新加的那一段");
      // The backup goes only once the configuration is restored; otherwise it stays and its path
      // is put in the message.
      if (!backup.empty()) (void)removeFile(backup);
    } else {
      std::string item = "~/.ssh/config 里新加的那一段（" + st.err().message;
      if (!backup.empty()) item += "；改之前的备份在 " + backup;
      failed.push_back(item + "）");
    }
  }
  if (!knownLine.empty()) {
    status st = restoreFile(paths.KnownHosts, newKnownHosts, knownBefore, knownAfter,
                            [&](const std::string&) -> cutResult {
                              // removeLine edits the file itself. The content is read back only
                              // for a file this run created, so that restoreFile can delete it
                              // when blank.
                              if (status r = removeLine(paths.KnownHosts, knownLine); !r) {
                                return r.err();
                              }
                              if (!newKnownHosts) return std::optional<std::string>();
                              result<std::string> left = platform::readFile(paths.KnownHosts);
                              if (!left) return left.err();
                              return std::optional<std::string>(std::move(*left));
                            });
    (st ? undone : failed).push_back("known_hosts 里新记的指纹");
  }
  for (const std::string& f : keyFiles) {
    if (status st = removeFile(f); !st) failed.push_back(f);
  }
  if (!keyFiles.empty()) undone.push_back("新生成的密钥");

  // One failure decides the whole text: the items that were undone are then not listed.
  if (!failed.empty()) {
    out.local = "有些改动没能撤掉，请手动删除：" + joinStrings(failed, "、") + "。";
  } else if (!undone.empty()) {
    out.local = "已撤掉这台电脑上的改动：" + joinStrings(undone, "、") + "。";
  } else {
    out.local = "这台电脑上没有留下改动。";
  }
  return out;
}

}  // namespace tolm::onboarding
