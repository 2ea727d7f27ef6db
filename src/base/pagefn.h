// Page functions: what a page in the window calls by name. The web view host
// turns each into a global function of the page that returns a promise; the
// arguments travel as a JSON list and the answer as JSON, and an error
// rejects the promise with its message.
//
// Thread safety: the types hold no state of their own. The host calls page
// functions on its UI thread, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tolm {

// One page function: the call's argument list in, the answer out. A null
// answer resolves the page's promise with null.
using pageFn = std::function<result<json>(const json& args)>;

// Registers one page function under `name`; a later document has it.
using bindFn = std::function<void(const std::string& name, pageFn fn)>;

// Hands a background job's answer to the page: its job ID and the answer
// object. Callable from any thread.
using deliverFn = std::function<void(const std::string& jobID, const json& answer)>;

// The message of a call whose arguments do not fit the function.
inline constexpr std::string_view kBadPageArgs = "参数无效";

namespace detail {

template <class T>
bool pageArg(const json& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!v.is_number_integer()) return false;
    out = v.get<std::int64_t>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) return false;
    out.clear();
    for (const json& e : v) {
      if (!e.is_string()) return false;
      out.push_back(e.get<std::string>());
    }
  } else {
    static_assert(std::is_same_v<T, json>, "unsupported page argument type");
    out = v;
  }
  return true;
}

}  // namespace detail

// The arguments decoded as Ts: exactly as many as there are types, each of
// its type. Anything else is the error kBadPageArgs.
template <class... Ts>
result<std::tuple<Ts...>> pageArgs(const json& args) {
  if (!args.is_array() || args.size() != sizeof...(Ts)) return error(std::string(kBadPageArgs));
  std::tuple<Ts...> out;
  bool ok = true;
  std::size_t i = 0;
  std::apply([&](auto&... field) { ((ok = ok && detail::pageArg(args[i++], field)), ...); }, out);
  if (!ok) return error(std::string(kBadPageArgs));
  return out;
}

// A page function of typed parameters: `fn(Ts...)` answers result<json>.
template <class... Ts, class F>
pageFn typedPageFn(F fn) {
  return [fn = std::move(fn)](const json& args) -> result<json> {
    auto a = pageArgs<Ts...>(args);
    if (!a) return a.err();
    return std::apply(fn, std::move(*a));
  };
}

}  // namespace tolm
