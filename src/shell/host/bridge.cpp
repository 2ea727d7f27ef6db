#include "shell/host/bridge.h"

#include <cctype>

namespace tolm::shell {

namespace {

constexpr std::string_view kMarkName = "tolm-page";

// Case-insensitive search for `what` (lower case) in `text` from `from`.
std::size_t findLower(const std::string& text, std::string_view what, std::size_t from = 0) {
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() &&
           std::tolower(static_cast<unsigned char>(text[i + k])) == what[k]) {
      ++k;
    }
    if (k == what.size()) return i;
  }
  return std::string::npos;
}

// Just after the opening tag `<name ...>` (or `<name>`); npos without one.
std::size_t afterTag(const std::string& html, std::string_view name) {
  for (std::size_t at = findLower(html, name); at != std::string::npos;
       at = findLower(html, name, at + 1)) {
    const std::size_t next = at + name.size();
    if (next >= html.size()) return std::string::npos;
    const char c = html[next];
    if (c != '>' && !std::isspace(static_cast<unsigned char>(c))) continue;  // <header>
    const std::size_t close = html.find('>', at);
    return close == std::string::npos ? close : close + 1;
  }
  return std::string::npos;
}

}  // namespace

std::string hostWorldScript() {
  // Runs in the host's world: the objects it uses are that world's own, out
  // of reach of the page's scripts. Only the document's window and DOM are
  // shared, and the event's detail is taken only as a text.
  return std::string(R"JS((function () {
  "use strict";
  var channel = window.webkit.messageHandlers.)JS") +
         kHostChannel + R"JS(;
  var loc = window.location, doc = document;
  function mark() {
    var m = doc.querySelector('meta[name=")JS" +
         std::string(kMarkName) + R"JS("]');
    var v = m ? m.getAttribute("content") : "";
    return typeof v === "string" ? v : "";
  }
  window.addEventListener("tolm-call", function (e) {
    var d = e.detail, c;
    if (typeof d !== "string") return;
    try { c = JSON.parse(d); } catch (x) { return; }
    if (!c || typeof c.name !== "string" || typeof c.args !== "string" ||
        typeof c.id !== "number") return;
    var id = c.id;
    var sent = channel.postMessage(JSON.stringify({
      name: c.name, args: c.args, origin: String(loc.origin), mark: mark()
    }));
    sent.then(function (answer) {
      if (!answer || typeof answer !== "object") return;
      var r = { id: id };
      if (typeof answer.err === "string") r.err = answer.err; else r.ok = answer.ok;
      window.dispatchEvent(new CustomEvent("tolm-reply", { detail: JSON.stringify(r) }));
    }, function () {});
  });
})();
)JS";
}

std::string pageBridgeScript(const std::vector<std::string>& names) {
  return R"JS((function () {
  "use strict";
  var w = window, names = )JS" +
         jsonCompact(json(names)) + R"JS(;
  var listen = EventTarget.prototype.addEventListener;
  var fire = EventTarget.prototype.dispatchEvent;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  var CE = CustomEvent, P = Promise, encode = JSON.stringify, decode = JSON.parse;
  var slice = Array.prototype.slice, E = Error, each = Array.prototype.forEach;
  var pending = Object.create(null), next = 0;
  listen.call(w, "tolm-reply", function (e) {
    var r;
    try { r = decode(detailOf.call(e)); } catch (x) { return; }
    if (!r || typeof r !== "object") return;
    var p = pending[r.id];
    if (!p) return;
    delete pending[r.id];
    if (typeof r.err === "string") p[1](r.err); else p[0](r.ok === undefined ? null : r.ok);
  });
  each.call(names, function (name) {
    w[name] = function () {
      var args;
      try { args = encode(slice.call(arguments)); } catch (e) {
        return P.reject(e instanceof E ? e.message : e);
      }
      var id = ++next;
      return new P(function (resolve, reject) {
        pending[id] = [resolve, reject];
        fire.call(w, new CE("tolm-call", { detail: encode({ id: id, name: name, args: args }) }));
      });
    };
  });
})();
)JS";
}

std::string markedPage(std::string html, const std::string& mark) {
  const std::string meta = "<meta name=\"" + std::string(kMarkName) + "\" content=\"" + mark + "\">";
  std::size_t at = afterTag(html, "<head");
  // Without a head element the mark still goes before any content, after the
  // doctype so the page keeps its standards mode.
  if (at == std::string::npos) at = afterTag(html, "<!doctype");
  if (at == std::string::npos) at = 0;
  html.insert(at, meta);
  return html;
}

result<pageCall> parseCall(std::string_view text) {
  auto v = parseJson(text);
  if (!v || !v->is_object()) return error("not a call");
  const json& o = *v;
  for (const char* key : {"name", "args", "origin", "mark"}) {
    if (!o.contains(key) || !o[key].is_string()) return error("not a call");
  }
  auto args = parseJson(o["args"].get<std::string>());
  if (!args || !args->is_array()) return error("not a call");
  return pageCall{o["name"].get<std::string>(), std::move(*args), o["origin"].get<std::string>(),
                  o["mark"].get<std::string>()};
}

json answerValue(const json& value) {
  return json{{"ok", value}};
}

json answerError(const std::string& text) {
  return json{{"err", text}};
}

}  // namespace tolm::shell
