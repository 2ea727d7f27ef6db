// The status page's states: what the page is given and the scripts that push
// a state into it. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/start/config.h"

namespace tolm::shell {

// The wizard's part of every state: the user's SSH hosts (aliases in file
// order), the SSH client's absence (empty when it was found), whether this is
// a re-configuration (only a boolean true in `data`'s "reconfig"), and the
// current choices.
json wizardPayload(const std::vector<std::string>& hosts, const std::string& sshErr,
                   const json& data, const config& cfg);

// The object the page receives: state, theme, wizard, then every key of
// `data`, which replaces an entry of the same name.
json uiState(const std::string& name, const json& data, const config& cfg, const json& wizard);

// `page` with the first "/*DATA*/null" replaced by the state as JSON that
// cannot end a script element.
std::string uiPage(std::string_view page, const json& state);
// The carried status page so filled; empty when this build carries none.
std::string uiPage(const json& state);

// The connecting view's data for the configuration in effect.
json connectingState(const config& cfg);
// The failure view's data: explainError's title and hint, and the full text.
json errorState(const error& e);

// Scripts evaluated in the current document.
std::string setStateScript(const json& state);
std::string finishScript();
std::string splitDoneScript(const std::string& jobID, const json& answer);

}  // namespace tolm::shell
