// The two halves of a binding call and the mark of the program's own pages.
//
// Page scripts never reach the message channel: it exists only in a script
// world of the host's own, where the host's script runs in every top-level
// document. The page's globals hand their calls to that script as DOM events
// on their window; the script adds what the document is (its origin, and the
// mark the host put into a page it loaded itself) and posts the call. A frame
// has neither the globals nor the script, and no page script can run in the
// host's world or change what it reads there.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tolm::shell {

// The script world of the host's own script and its one message channel.
inline constexpr const char* kHostWorld = "tolmbay-host";
inline constexpr const char* kHostChannel = "tolmHost";

// The host's script, run in kHostWorld at the start of every top-level
// document. A call the host answers with null is never settled in the page.
std::string hostWorldScript();

// The page script that defines the globals `names`. Each sends its arguments
// as a JSON list and returns a promise; everything it uses is taken at
// document start, so a reference saved before the page deletes the global
// keeps working. A rejection carries the error's text itself.
std::string pageBridgeScript(const std::vector<std::string>& names);

// `html` with the mark `mark` as the first element of its head, where the
// host's script finds it.
std::string markedPage(std::string html, const std::string& mark);

// One call as the host's script posts it.
struct pageCall {
  std::string name;
  json args;          // the argument list
  std::string origin;  // the calling document's location.origin
  std::string mark;    // the document's mark, empty when it has none
};
// Errors when `text` is not such a call.
result<pageCall> parseCall(std::string_view text);

// The host's answers: a value, or an error's text. A refusal is null.
json answerValue(const json& value);
json answerError(const std::string& text);

}  // namespace tolm::shell
