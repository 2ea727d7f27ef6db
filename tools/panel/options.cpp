#include "options.h"

#include <boost/asio/ip/address.hpp>

#include "base/text.h"
#include "platform/platform.h"

namespace tolmvps {

namespace {

tolm::status parseAddr(const std::string& value, options& o) {
  auto colon = value.rfind(':');
  if (colon == std::string::npos) return tolm::error("-addr needs IP:PORT");
  std::string host = value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) return tolm::error("-addr needs a literal IP address: " + host);
  long long port = 0;
  if (!tolm::parseInt(std::string_view(value).substr(colon + 1), 1, 65535, port)) {
    return tolm::error("-addr has a bad port: " + value.substr(colon + 1));
  }
  o.host = host;
  o.port = static_cast<std::uint16_t>(port);
  return {};
}

}  // namespace

tolm::result<options> parseOptions(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "server")
    return tolm::error("usage: tolmvps server -addr IP:PORT -db FILE ...");
  options o;
  bool haveAddr = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "-ssh-monitor") {
      o.sshMonitor = true;
    } else if (a == "-tunnels") {
      o.tunnels = true;
    } else if (a == "-addr" || a == "-db" || a == "-desktop-key-file" || a == "-admin-pass") {
      auto v = value();
      if (!v || v->empty()) return tolm::error(a + " needs a value");
      if (a == "-addr") {
        if (auto st = parseAddr(*v, o); !st) return st.err();
        haveAddr = true;
      } else if (a == "-db") {
        o.db = tolm::platform::fromUtf8(*v);
      } else if (a == "-desktop-key-file") {
        o.desktopKeyFile = tolm::platform::fromUtf8(*v);
      } else {
        o.adminPass = *v;
      }
    } else {
      return tolm::error("unknown flag: " + a);
    }
  }
  if (!haveAddr) return tolm::error("-addr is required");
  if (o.db.empty()) return tolm::error("-db is required");
  if (o.desktopKeyFile.empty()) return tolm::error("-desktop-key-file is required");
  return o;
}

}  // namespace tolmvps
