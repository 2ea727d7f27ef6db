// The one login of the add pipeline: a password (with keyboard-interactive
// answered by it) or one private key, accepting only the host key the user
// confirmed.
//
// The password, key and passphrase serve this login only; nothing here stores
// or logs them, and no error text quotes them.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"
#include "onboarding/probe.h"
#include "onboarding/sshconn.h"

namespace tolm::onboarding {

// True when the text asks for a new password (an expired password).
bool pwChangePrompt(std::string_view text);

// A parsed private key.
struct keyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using privateKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, keyDeleter>;

// Parses an OpenSSH or PEM private key; never prompts for a passphrase. Errors
// are userErrs: a passphrase is needed, the key or passphrase is wrong, a
// PuTTY key, or text that is no key at all.
result<privateKey> parseKey(std::string_view keyText, std::string_view passphrase);

// Logs in to the pending server: connect (12 s), then key exchange and
// authentication within 30 s. With key text, public-key authentication with
// that key only; else the password, then keyboard-interactive. Any host key
// but `srv.key` stops the login. Errors are userErrs.
result<std::unique_ptr<sshConn>> dialOnce(const stopSignal& stop, const pendingSrv& srv,
                                          std::string_view password, std::string_view keyText,
                                          std::string_view passphrase);

}  // namespace tolm::onboarding
