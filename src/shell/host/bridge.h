// The page side of a binding: the script that defines the global function.
//
// The global sends its arguments as one JSON text to the message handler of
// the same name and returns the handler's promise. It keeps its own
// reference to the handler's postMessage, so a reference to the global saved
// before the page deletes it (or deletes window.webkit) keeps working. A
// rejection carries the error's text itself, as the pages show it unchanged.
#pragma once

#include <string>

namespace tolm::shell {

// The user script that defines the global `name`.
std::string bindingScript(const std::string& name);

}  // namespace tolm::shell
