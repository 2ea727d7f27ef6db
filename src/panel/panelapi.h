// panelAPI: the desktop's client of the panel's HTTP API. It logs in with the
// desktop key, keeps the panel's session cookie protected on disk, and offers
// the three operations of panelSource. Only a panel on a loopback address is
// spoken to.
//
// Thread safety: all members may be called from any thread. servers and
// siteName run one at a time (requests included); importSSH holds the lock
// only while it logs in and reads the session.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/stop.h"
#include "panel/httpclient.h"
#include "panel/panelsource.h"

namespace tolm::panel {

// Missing keys and nulls leave the field as it is; a value of another type fails.
result<panelServer> panelServerFromJson(const json& j);

// The code of the login sentinel "需要登录": not logged in, and no login can be
// made now. Test with isLoginRequired, never by the text.
inline constexpr std::string_view kLoginRequired = "loginRequired";
error loginRequiredError();
bool isLoginRequired(const error& e);

// "http://" + host and port of `address` when it is an http address whose
// host is a literal loopback IP; the bool says whether it is.
std::pair<std::string, bool> loopbackBase(std::string_view address);

// "panel-session" in the data folder.
std::filesystem::path panelSessionPath();

class panelAPI : public panelSource {
 public:
  using provider = std::function<std::string()>;
  using clock = std::chrono::steady_clock;

  // `url` gives the panel's address (empty while not connected), `key` the
  // desktop key (empty when none is known). `now` is the clock of the login
  // back-off.
  panelAPI(provider url, provider key, std::filesystem::path sessionFile = panelSessionPath(),
           std::function<clock::time_point()> now = clock::now);

  //   Errors: "面板还没有连上", "面板不在本机", the login sentinel, "面板返回 %d",
  //   a decoding error, transport errors as they are.
  result<std::vector<panelServer>> servers(const stopSignal& stop) override;
  std::string siteName(const stopSignal& stop) override;
  //   Errors: those of servers, "面板返回 %d", transport errors.
  status importSSH(const stopSignal& stop, const std::string& alias, const std::string& name,
                   bool record) override;

 private:
  status prepare();
  status login(const stopSignal& stop);
  result<std::vector<panelServer>> get(const stopSignal& stop);
  result<httpResponse> send(const stopSignal& stop, const std::string& method,
                            const std::string& path, const std::optional<std::string>& body,
                            std::size_t maxBody);
  void saveSession();

  provider url_;
  provider key_;
  std::filesystem::path sessionFile_;
  std::function<clock::time_point()> now_;

  std::mutex mu_;
  bool loaded_ = false;
  std::string base_;
  std::string cookie_;
  std::optional<clock::time_point> failedAt_;
};

}  // namespace tolm::panel
