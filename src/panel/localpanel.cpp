#include "panel/localpanel.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/hex.h"
#include "base/json.h"
#include "base/text.h"
#include "embedded/payload.h"
#include "panel/contract.h"
#include "panel/httpclient.h"
#include "panel/timing.h"
#include "platform/platform.h"

namespace tolm::panel {

namespace {

#ifdef _WIN32
constexpr std::string_view kExeSuffix = ".exe";
#else
constexpr std::string_view kExeSuffix = "";
#endif
constexpr const char* kArchitectures[] = {"amd64", "arm64"};

std::string sha256Prefix(std::string_view bytes) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return lowerHex(md, 4);
}

// What a panel holding `key` answers on `port` for `nonce`.
std::string expectedProof(const std::string& key, int port, const std::string& nonce) {
  std::string message = std::string(contract::proofLabel) + std::to_string(port) + "\n" + nonce;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
           &n) == nullptr) {
    return {};
  }
  return lowerHex(mac, n);
}

error fsError(std::string_view op, const fs::path& p, const std::error_code& ec) {
  return error(std::string(op) + " " + p.string() + ": " + lowerAscii(ec.message()));
}

// True when `path` holds a file of exactly `size` bytes.
bool sameSize(const fs::path& path, std::size_t size) {
  std::error_code ec;
  auto have = fs::file_size(path, ec);
  return !ec && have == size;
}

bool isOtherBuild(const fs::path& p, const fs::path& keep) {
  std::string name = p.filename().string();
  std::string prefix = std::string(contract::exeName) + "-";
  if (p.filename() == keep.filename() || name.size() != prefix.size() + 8 + kExeSuffix.size())
    return false;
  return name.starts_with(prefix) && name.ends_with(kExeSuffix) &&
         isLowerHex(name.substr(prefix.size(), 8), 8);
}

}  // namespace

result<fs::path> extractPanel(const payloadFn& payload) {
  auto bytes = payload(embedded::panelEntry);
  if (!bytes || bytes->size() < kMinPanelPayload) {
    return error("这个版本的桌面程序没有内置面板（构建时需要先运行 .\\desktop\\build.ps1）");
  }
  fs::path bin = platform::dataDir() / contract::binDir;
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return fsError("mkdir", bin, ec);
  fs::path target =
      bin / (std::string(contract::exeName) + "-" + sha256Prefix(*bytes) + std::string(kExeSuffix));
  if (!sameSize(target, bytes->size())) {
    if (auto st = platform::writeFileAtomic(target, *bytes, 0755); !st) return st.err();
    for (const auto& e : fs::directory_iterator(bin, ec)) {
      if (e.is_regular_file(ec) && isOtherBuild(e.path(), target)) fs::remove(e.path(), ec);
    }
  }
  if (auto st = extractAgentDownloads(payload, bin); !st) return st.err();
  return target;
}

status extractAgentDownloads(const payloadFn& payload, const fs::path& binDir) {
  fs::path dist = binDir / contract::distDir;
  std::error_code ec;
  fs::create_directories(dist, ec);
  if (ec) return fsError("mkdir", dist, ec);
  for (const char* arch : kArchitectures) {
    std::string entry = std::string(embedded::agentEntryPrefix) + arch;
    auto bytes = payload(entry);
    if (!bytes || bytes->size() < kMinPanelPayload) continue;
    fs::path target = dist / fs::path(entry).filename();
    if (sameSize(target, bytes->size())) continue;
    if (auto st = platform::writeFileAtomic(target, *bytes, 0755); !st) return st;
  }
  return {};
}

localKey localPanelKey(const fs::path& workDir) {
  localKey out;
  out.path = workDir / contract::desktopKeyFile;
  std::error_code ec;
  fs::create_directories(workDir, ec);
  fs::permissions(workDir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (auto text = platform::readFile(out.path)) {
    std::string_view k = trimSpace(*text);
    if (isLowerHex(k, contract::desktopKeyLength)) {
      out.key = std::string(k);
      return out;
    }
  }
  out.key = platform::randomHex(contract::desktopKeyLength / 2);
  out.written = platform::writeFileAtomic(out.path, out.key + "\n", 0600);
  return out;
}

bool panelResponds(int port) {
  httpRequest req;
  req.host = "127.0.0.1";
  req.port = static_cast<std::uint16_t>(port);
  req.target = std::string(contract::publicInfoPath);
  auto res = httpDo(stopSignal(), req, timings().respondsLimit, contract::readyWindow);
  return res && res->status == 200 &&
         res->body.find("\"" + std::string(contract::readyKey) + "\"") != std::string::npos;
}

bool panelProves(int port, const std::string& key, int panelPort) {
  if (key.empty()) return false;
  std::string nonce = platform::randomHex(contract::proofNonceBytes);
  std::string want = expectedProof(key, panelPort, nonce);
  if (want.empty()) return false;
  httpRequest req;
  req.method = "POST";
  req.host = "127.0.0.1";
  req.port = static_cast<std::uint16_t>(port);
  req.target = std::string(contract::desktopProofPath);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = jsonCompact(json{{std::string(contract::proofNonceField), nonce}});
  auto res = httpDo(stopSignal(), req, timings().respondsLimit, contract::readyWindow);
  if (!res || res->status != 200) return false;
  auto body = parseJson(res->body);
  if (!body || !body->is_object()) return false;
  auto it = body->find(std::string(contract::proofField));
  if (it == body->end() || !it->is_string()) return false;
  const std::string& got = it->get_ref<const std::string&>();
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::string tailFile(const fs::path& path, std::size_t count) {
  auto text = platform::readShared(path);
  if (!text) return {};
  std::string_view t = trimSpace(*text);
  if (t.size() > count) t = t.substr(t.size() - count);
  return std::string(t);
}

}  // namespace tolm::panel
