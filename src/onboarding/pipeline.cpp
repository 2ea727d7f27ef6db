// One add: the steps in order, the failure handler and the final record.
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "onboarding/addmgr.h"
#include "onboarding/alias.h"
#include "onboarding/checks.h"
#include "onboarding/hostblock.h"
#include "onboarding/keypair.h"
#include "onboarding/login.h"
#include "onboarding/remote.h"
#include "onboarding/userfiles.h"
#include "onboarding/userr.h"
#include "platform/platform.h"
#include "ssh/knownhosts.h"

namespace tolm::onboarding {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The backup beside the configuration, named for the local time; a name
// taken already (two adds in one second) gets a number.
std::string backupPath(const std::string& config) {
  const std::time_t t = std::time(nullptr);
  const std::tm tm = platform::localTime(t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = config + ".tolmvps-" + stamp;
  std::string path = base + ".bak";
  for (int n = 2; fs::exists(path) && n < 100; ++n) path = base + "-" + std::to_string(n) + ".bak";
  return path;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string freshAlias(const pendingSrv& srv, const std::string& config) {
  return uniqueAlias(aliasBase(srv.in.Name, srv.in.Host), configPatterns(config));
}

}  // namespace

std::vector<addStep> addMgr::progress() const {
  std::lock_guard lk(mu_);
  return steps_;
}

void addMgr::setStep(std::string_view key, std::string_view state, std::string note) {
  std::lock_guard lk(mu_);
  for (addStep& s : steps_) {
    if (s.Key != key) continue;
    s.State = std::string(state);
    s.Note = std::move(note);
    if (state == "run") current_ = s.Key;
  }
}

std::string addMgr::currentStep() const {
  std::lock_guard lk(mu_);
  return current_;
}

bool addMgr::waitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return idle_.wait_for(lk, limit, [this] { return !busy_; });
}

bool addMgr::busy() const {
  std::lock_guard lk(mu_);
  return busy_;
}

void addMgr::setRecordIfIdle(bool record) {
  std::lock_guard lk(mu_);
  if (!busy_) record_ = record;
}

bool addMgr::record() const {
  std::lock_guard lk(mu_);
  return record_;
}

addOutcome addMgr::add(const stopSignal& stop, const std::string& token, const std::string& name,
                       bool confirmed, std::string_view password, std::string_view keyText,
                       std::string_view passphrase) {
  pendingSrv srv;
  {
    const clock::time_point now = now_();
    std::lock_guard lk(mu_);
    if (busy_) return failedOutcome("上一台还在接入中，请稍等");
    auto it = pending_.find(token);
    if (it == pending_.end() || now - it->second.at > kPendingLife) {
      return failedOutcome("等得太久了，请重新点一次「下一步」");
    }
    if (!it->second.known && !confirmed) return failedOutcome("请先核对服务器指纹");
    srv = it->second;
    busy_ = true;
    steps_ = freshSteps();
    current_.clear();
  }
  struct release {
    addMgr& m;
    const std::string& token;
    ~release() {
      {
        std::lock_guard lk(m.mu_);
        m.busy_ = false;
        m.pending_.erase(token);
      }
      m.idle_.notify_all();
    }
  } done{*this, token};

  if (std::string given = srvName(name); !given.empty()) srv.in.Name = std::move(given);
  if (srv.in.Name.empty()) srv.in.Name = srv.in.Host;

  addOutcome out = run(stop.childFor(kAddLimit), srv, password, keyText, passphrase);
  out.Steps = progress();
  return out;
}

addOutcome addMgr::failed(const error& e, addUndo& undo, addOutcome out, bool plain) {
  const std::string step = currentStep();
  if (!step.empty()) setStep(step, "fail");
  if (const error* u = asUserErr(e)) {
    out.Error = u->message;
    out.Next = u->hint;
  } else {
    out.Error = plain ? e.message : "没有接入成功：" + e.message;
  }
  addUndo::texts t = undo.run(paths_);
  out.Undo = std::move(t.local);
  out.Remote = t.server.empty() ? "服务器上没有做任何改动。" : std::move(t.server);
  out.OK = false;
  return out;
}

addOutcome addMgr::run(const stopSignal& stop, const pendingSrv& srv, std::string_view password,
                       std::string_view keyText, std::string_view passphrase) {
  addOutcome out;
  addUndo undo;

  std::string reuseAlias, reuseKey;
  if (!srv.existing.empty()) {
    if (keyLogin(stop, srv.existing)) {
      for (const char* k : {"login", "check", "key", "authorize"}) setStep(k, "skip", "不需要");
      setStep("config", "skip", "~/.ssh/config 里已有（" + srv.existing + "），没有改动");
      setStep("keylogin", "ok");
      out.Notes.push_back("这台服务器之前就接入过（别名 " + srv.existing +
                          "），这次没有改动任何文件，也没有用到你填的登录信息。");
      const std::optional<addedServer> rec = findAdded(paths_.Records, srv.existing);
      return finish(stop, srv, srv.existing, rec ? rec->Key : "", undo, std::move(out));
    }
    if (std::optional<addedServer> rec = findAdded(paths_.Records, srv.existing);
        rec && !rec->Key.empty() && fs::exists(rec->Key)) {
      reuseAlias = srv.existing;
      reuseKey = rec->Key;
    }
  }

  setStep("login", "run");
  result<std::unique_ptr<sshConn>> conn = dialOnce(stop, srv, password, keyText, passphrase);
  if (!conn) return failed(conn.err(), undo, std::move(out));
  undo.client = std::move(*conn);
  setStep("login", "ok");

  setStep("check", "run");
  result<std::map<std::string, std::string>> who = remoteCheck(stop, *undo.client);
  if (!who) return failed(who.err(), undo, std::move(out));
  if (status st = precheckForward(*undo.client); !st) return failed(st.err(), undo, std::move(out));
  if ((*who)["uid"].starts_with('0')) {
    setStep("check", "ok");
  } else {
    const std::string user = (*who)["user"].empty() ? srv.in.User : (*who)["user"];
    out.Notes.push_back("这台服务器用的是普通用户 " + user +
                        "，当出口没问题；以后要在服务器上装软件时需要 root 或 sudo 权限。");
    setStep("check", "ok", "普通用户 " + user);
  }

  setStep("key", "run");
  std::string alias = reuseAlias.empty() ? freshAlias(srv, paths_.Config) : reuseAlias;
  std::string keyPath;
  ssh::sshPubKey pub;
  bool reused = false;
  if (!reuseKey.empty()) {
    if (result<ssh::sshPubKey> k = readPublicKey(reuseKey); k) {
      pub = *k;
      keyPath = reuseKey;
      reused = true;
    } else {
      // A new key needs a block of its own: the old alias names the old key.
      alias = freshAlias(srv, paths_.Config);
    }
  }
  if (reused) {
    setStep("key", "ok", "沿用之前生成的密钥");
  } else {
    result<keyPair> made = newKeyPair(paths_.SSHDir, alias);
    if (!made) {
      return failed(
          userErr("生成密钥失败：" + made.err().message, "请确认 " + paths_.SSHDir + " 可以写入。"),
          undo, std::move(out));
    }
    keyPath = made->path;
    pub = made->pub;
    undo.keyFiles = {made->path, made->path + ".pub"};
    setStep("key", "ok");
  }

  setStep("authorize", "run");
  undo.keyPart = std::string(trimSpace(ssh::authorizedForm(pub)));
  authorizeOutcome auth = authorizeKey(stop, *undo.client, undo.keyPart + " tolmvps:" + alias);
  undo.remote = auth.made;
  if (!auth.err) return failed(auth.err.err(), undo, std::move(out));
  setStep("authorize", "ok", auth.made.added ? "" : "服务器上已经有这把公钥");

  setStep("config", "run");
  {
    std::error_code ec;
    if (!fs::exists(paths_.SSHDir, ec)) {
      fs::create_directories(paths_.SSHDir, ec);
      if (!ec) fs::permissions(paths_.SSHDir, fs::perms::owner_all, ec);
      if (ec) return failed(userErr("写不了 " + paths_.SSHDir, ec.message()), undo, std::move(out));
    }
  }
  if (!srv.known) {
    result<std::string> before = platform::readFile(paths_.KnownHosts);
    if (!before && !before.err().has(platform::kNotFound)) {
      return failed(userErr("写不了 known_hosts：" + before.err().message,
                            "请确认 " + paths_.KnownHosts + " 没有被设成只读。"),
                    undo, std::move(out));
    }
    const std::string line = ssh::knownHostsLine(srv.in.Host, srv.in.Port, srv.key);
    if (status st = appendLine(paths_.KnownHosts, line); !st) {
      return failed(userErr("写不了 known_hosts：" + st.err().message,
                            "请确认 " + paths_.KnownHosts + " 没有被设成只读。"),
                    undo, std::move(out));
    }
    undo.newKnownHosts = !before;
    undo.knownBefore = before ? *before : "";
    undo.knownLine = line;
    undo.knownAfter = platform::readFile(paths_.KnownHosts).valueOr("");
  }
  bool configDone = false;
  if (reused) {
    if (checkConfig(stop, alias, srv, keyPath)) {
      setStep("config", "ok", "~/.ssh/config 里已有（" + alias + "）");
      configDone = true;
    } else {
      alias = freshAlias(srv, paths_.Config);
    }
  }
  if (!configDone) {
    if (status st = writeBlock(stop, srv, alias, keyPath, undo); !st) {
      return failed(st.err(), undo, std::move(out));
    }
    setStep("config", "ok", alias);
  }

  setStep("keylogin", "run");
  if (status st = keyLogin(stop, alias); !st) return failed(st.err(), undo, std::move(out));
  setStep("keylogin", "ok");
  if (reused) {
    out.Notes.push_back("这台服务器之前接入过（别名 " + alias +
                        "），这次重新放好了公钥，没有重复添加。");
  }
  return finish(stop, srv, alias, keyPath, undo, std::move(out));
}

status addMgr::writeBlock(const stopSignal& stop, const pendingSrv& srv, const std::string& alias,
                          const std::string& keyPath, addUndo& undo) {
  const std::string& config = paths_.Config;
  std::string before;
  if (result<std::string> read = platform::readFile(config); read) {
    before = std::move(*read);
    const std::string backup = backupPath(config);
    if (status st = writeInPlace(backup, before); !st) {
      removeQuietly(backup);
      return userErr("备份 ~/.ssh/config 失败：" + st.err().message,
                     "没有备份就不改它。请确认 " + paths_.SSHDir + " 可以写入。");
    }
    undo.backup = backup;
  } else if (read.err().has(platform::kNotFound)) {
    undo.newConfig = true;
  } else {
    return userErr("读不了 ~/.ssh/config：" + read.err().message);
  }

  const std::string block =
      hostBlock(alias, srv.in.Host, srv.in.Port, srv.in.User, keyPath, std::time(nullptr));
  const std::string after = insertHostBlock(before, block);
  if (status st = writeInPlace(config, after); !st) {
    if (undo.newConfig) {
      removeQuietly(config);
      return userErr("写不了 ~/.ssh/config：" + st.err().message,
                     "请确认这个文件没有被设成只读、没有被别的程序占用。");
    }
    result<std::string> now = platform::readFile(config);
    if (!now || *now != before) {
      if (status back = writeInPlace(config, before); !back) {
        const std::string backup = undo.backup;
        undo.backup.clear();  // it stays: the user needs it
        return userErr("写 ~/.ssh/config 时出错，而且没能恢复原样：" + back.err().message,
                       "改之前的内容在 " + backup + "，请用它覆盖回去。");
      }
    }
    removeQuietly(undo.backup);
    undo.backup.clear();
    return userErr("写不了 ~/.ssh/config：" + st.err().message,
                   "请确认这个文件没有被设成只读、没有被别的程序占用。");
  }
  undo.block = block;
  undo.configBefore = before;
  undo.configAfter = after;
  return checkConfig(stop, alias, srv, keyPath);
}

addOutcome addMgr::finish(const stopSignal& stop, const pendingSrv& srv, const std::string& alias,
                          const std::string& keyPath, addUndo& undo, addOutcome out) {
  setStep("forward", "run");
  result<forwardSeen> seen = testForward(stop, alias);
  if (!seen) return failed(seen.err(), undo, std::move(out), true);
  setStep("forward", "ok", joinStrings(seen->ips, " / "));

  addedServer rec;
  rec.Alias = alias;
  rec.Name = srv.in.Name;
  rec.Host = srv.in.Host;
  rec.Port = srv.in.Port;
  rec.User = srv.in.User;
  rec.Key = keyPath;
  rec.IPs = seen->ips;
  rec.CC = seen->at.CC;
  rec.City = seen->at.City;
  rec.Added = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  if (std::optional<addedServer> old = findAdded(paths_.Records, alias)) {
    rec.Added = old->Added;
    if (rec.Name == rec.Host && !old->Name.empty()) rec.Name = old->Name;
  }
  if (status st = putAdded(paths_.Records, rec); !st) {
    out.Notes.push_back("记录没有保存成功（" + st.err().message +
                        "），在分流里可能要重新打开页面才看得到。");
  }
  if (after_) {
    for (std::string& n : after_(stop, rec)) out.Notes.push_back(std::move(n));
  }
  out.OK = true;
  out.Alias = alias;
  out.Name = rec.Name;
  out.IPs = rec.IPs;
  out.CC = rec.CC;
  out.Place = exits_ ? exits_->place(seen->at) : "";
  return out;
}

}  // namespace tolm::onboarding
