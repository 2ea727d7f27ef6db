#include "shell/host/bridge.h"

#include "base/json.h"

namespace tolm::shell {

std::string bindingScript(const std::string& name) {
  // Everything the global uses is taken at document start, before the page's
  // own scripts can replace it.
  const std::string key = jsonCompact(json(name));
  return "(function () {\n"
         "  var handler = window.webkit.messageHandlers[" +
         key +
         "];\n"
         "  var post = handler.postMessage.bind(handler);\n"
         "  var encode = JSON.stringify, slice = Array.prototype.slice;\n"
         "  var P = Promise, then = P.prototype.then, E = Error;\n"
         "  var fail = function (e) { throw e instanceof E ? e.message : e; };\n"
         "  window[" +
         key +
         "] = function () {\n"
         "    var sent;\n"
         "    try { sent = post(encode(slice.call(arguments))); } catch (e) { sent = P.reject(e); "
         "}\n"
         "    return then.call(sent, undefined, fail);\n"
         "  };\n"
         "})();\n";
}

}  // namespace tolm::shell
