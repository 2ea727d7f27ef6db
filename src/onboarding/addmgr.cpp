#include "onboarding/addmgr.h"

#include "onboarding/alias.h"
#include "onboarding/userr.h"
#include "platform/platform.h"
#include "ssh/knownhosts.h"

namespace tolm::onboarding {

namespace {

using namespace std::chrono_literals;

// Host-key algorithms that ask for the recorded key types; "ssh-rsa" keys
// are offered under three signature names.
std::vector<std::string> algosFor(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const std::string& t : types) {
    if (t == "ssh-rsa") {
      out.insert(out.end(), {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"});
    } else {
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace

addMgr::addMgr(options o)
    : paths_(std::move(o.paths)),
      sshPath_(std::move(o.sshPath)),
      now_(std::move(o.now)),
      exits_(std::move(o.exits)),
      after_(std::move(o.after)) {
  if (!sshPath_) {
    sshPath_ = []() -> result<std::string> {
      result<platform::fs::path> p = platform::findSSH();
      if (!p) return p.err();
      return p->string();
    };
  }
  if (!now_) now_ = [] { return clock::now(); };
}

addMgr::~addMgr() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lk(tasksMu_);
    tasks.swap(tasks_);
  }
  for (std::thread& t : tasks) t.join();
}

void addMgr::spawn(std::function<void()> fn) {
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back(std::move(fn));
}

result<json> addMgr::probe(const stopSignal& stop, std::string host, int port, std::string user,
                           std::string name) {
  srvProbeIn in{std::move(host), port, std::move(user), std::move(name)};
  if (status s = in.validate(); !s) return s.err();
  const stopSignal bound = stop.childFor(30s);

  result<hostKeySeen> seen = fetchHostKey(bound, in, {});
  if (!seen) return seen.err();
  result<ssh::knownResult> state =
      ssh::knownState(paths_.KnownHosts, in.Host, seen->remoteAddr, seen->key, in.Port);

  // The first key exchange may have picked another of the server's keys than
  // the recorded one: ask again for the recorded types.
  std::vector<std::string> algos;
  if (state && state->state == ssh::knownStatus::mismatch && !state->types.empty()) {
    algos = algosFor(state->types);
    if (result<hostKeySeen> again = fetchHostKey(bound, in, algos); again) {
      seen = std::move(again);
      state = ssh::knownState(paths_.KnownHosts, in.Host, seen->remoteAddr, seen->key, in.Port);
    }
  }
  if (!state) return userErr("读不了这台电脑的 known_hosts", state.err().message);
  if (state->state == ssh::knownStatus::mismatch) {
    return userErr("这台服务器的指纹和以前记录的不一样，已停止",
                   "可能是服务器重装过系统，也可能连到了别人冒充的机器。请在服务商面板里核对指纹；"
                   "确认没问题后，在 " +
                       paths_.KnownHosts + " 里删掉 " + ssh::knownHostsName(in.Host, in.Port) +
                       " 对应的那一行，再来添加。");
  }

  pendingSrv srv;
  srv.in = in;
  srv.key = seen->key;
  srv.algos = std::move(algos);
  srv.known = state->state == ssh::knownStatus::match;
  srv.existing = sameServer(paths_.Config, in.Host, in.Port, in.User);
  srv.at = now_();
  const std::string token = platform::randomHex(8);
  {
    std::lock_guard lk(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      it = srv.at - it->second.at > kPendingLife ? pending_.erase(it) : std::next(it);
    }
    pending_[token] = srv;
  }
  return json{{"token", token},
              {"fingerprint", ssh::fingerprintSHA256(srv.key)},
              {"key_type", keyTypeName(srv.key.type)},
              {"known", srv.known},
              {"existing", srv.existing},
              {"host", in.Host},
              {"port", in.Port},
              {"user", in.User}};
}

std::optional<pendingSrv> addMgr::pending(const std::string& token) const {
  const clock::time_point now = now_();
  std::lock_guard lk(mu_);
  auto it = pending_.find(token);
  if (it == pending_.end() || now - it->second.at > kPendingLife) return std::nullopt;
  return it->second;
}

void addMgr::dropPending(const std::string& token) {
  std::lock_guard lk(mu_);
  pending_.erase(token);
}

}  // namespace tolm::onboarding
