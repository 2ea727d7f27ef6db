// known_hosts text as the user's file may hold it: the checker must never
// crash, whatever the lines say.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/knownhosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolm::ssh;
  static const sshPubKey key = [] {
    std::string blob;
    putSSHString(blob, "ssh-ed25519");
    putSSHString(blob, std::string(32, 'k'));
    return sshPubKey{"ssh-ed25519", blob};
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)knownStateText(text, "known_hosts", "[203.0.113.10]:2222", key);
  (void)knownStateText(text, "known_hosts", "host.example", key);
  (void)parseAuthorizedKey(text);
  return 0;
}
