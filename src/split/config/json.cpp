// The JSON form of the split configuration. Writing keeps the file's key order
// and leaves out empty optional values; reading is tolerant of null and missing
// values and reports the first value of a wrong type instead of throwing.
#include <cstdint>
#include <limits>

#include "base/text.h"
#include "platform/platform.h"
#include "split/config/jsonerr.h"
#include "split/config/records.h"

namespace tolm::split {
namespace {

// Leaving out an empty value loses nothing, because the reader takes a missing key as the default.
void putIf(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

void putIf(json& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = v;
}

// Gives [] for an empty vector, never null. The item's type selects the toJson overload.
template <class T>
json listJson(const std::vector<T>& items) {
  json j = json::array();
  for (const T& item : items) j.push_back(toJson(item));
  return j;
}

// Walks a parsed document and keeps the first problem it meets.
class reader {
 public:
  // Stays true until the first fail. Loops test it to stop early, and parseSplitConfig tests it
  // once at the end.
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // The value under `key`, or nullptr when it is missing or null.
  static const json* field(const json& obj, const char* key) {
    // The pointer refers into obj, so the document must outlive its use. Treating null as missing
    // here gives the by-key readers the same tolerance.
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  }

  // Builds the place named in an error message, such as "exits[2].port". At the top level `where`
  // is empty and the key stands alone, without a leading dot.
  static std::string at(const std::string& where, const char* key) {
    return where.empty() ? key : where + "." + key;
  }

  static std::string at(const std::string& where, std::size_t i) {
    return where + "[" + std::to_string(i) + "]";
  }

  void text(const json& v, const std::string& where, std::string& out) {
    // A null leaves `out` as it was, so the caller's default stands.
    if (v.is_null()) return;
    if (!v.is_string()) return fail(where, "a string");
    out = v.get<std::string>();
  }

  void text(const json& obj, const char* key, const std::string& where, std::string& out) {
    if (const json* v = field(obj, key)) text(*v, at(where, key), out);
  }

  void boolean(const json& obj, const char* key, const std::string& where, bool& out) {
    const json* v = field(obj, key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return fail(at(where, key), "true or false");
    out = v->get<bool>();
  }

  template <class Int>
  void integer(const json& obj, const char* key, const std::string& where, Int& out) {
    const json* v = field(obj, key);
    if (v == nullptr) return;
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    bool fits = false;
    // The parser stores non-negative integers as unsigned and negative ones as signed. Comparing
    // as unsigned first matters for 9223372036854775808, which would turn negative as an int64. A
    // number like 80.0 is a float, matches neither branch and is refused.
    if (v->is_number_unsigned()) {
      fits = v->get<std::uint64_t>() <= static_cast<std::uint64_t>(hi);
    } else if (v->is_number_integer()) {
      auto n = v->get<std::int64_t>();
      fits = n >= lo && n <= hi;
    }
    if (!fits) return fail(at(where, key), "an integer");
    // The range check has passed, so the narrowing cast keeps the value.
    out = static_cast<Int>(v->get<std::int64_t>());
  }

  template <class T, class ReadOne>
  void list(const json& obj, const char* key, const std::string& where, std::vector<T>& out,
            ReadOne readOne) {
    const json* v = field(obj, key);
    if (v == nullptr) return;
    std::string here = at(where, key);
    if (!v->is_array()) return fail(here, "a list");
    // Stops at the first bad element, since only the first problem is reported.
    for (std::size_t i = 0; i < v->size() && ok(); ++i) {
      // A null element still adds a default item, so the list keeps its length and positions.
      T item{};
      readOne((*v)[i], at(here, i), item);
      out.push_back(std::move(item));
    }
  }

  void strings(const json& obj, const char* key, const std::string& where,
               std::vector<std::string>& out) {
    // The lambda fits the single-value text overload to the callback that list expects.
    list(obj, key, where, out,
         [this](const json& v, const std::string& w, std::string& s) { text(v, w, s); });
  }

  // True when `v` is an object to read fields from; null is an empty record.
  bool record(const json& v, const std::string& where) {
    if (v.is_object()) return true;
    if (!v.is_null()) fail(where, "an object");
    return false;
  }

  void fail(const std::string& where, const char* want) {
    // Only the first problem is kept. Record readers can therefore read field after field without
    // checking in between, as later failures change nothing.
    if (problem_.empty()) problem_ = where + ": want " + want;
  }

 private:
  std::string problem_;
};

// Each key must be spelled as in the matching toJson below, or a written value is silently read
// back as missing. The same holds for the other record readers.
void readExit(reader& r, const json& v, const std::string& w, splitExit& e) {
  if (!r.record(v, w)) return;
  r.text(v, "id", w, e.ID);
  r.text(v, "name", w, e.Name);
  r.text(v, "host", w, e.Host);
  r.strings(v, "expect", w, e.Expect);
  r.integer(v, "port", w, e.Port);
  r.boolean(v, "enabled", w, e.Enabled);
  r.text(v, "landing", w, e.Landing);
  r.text(v, "cc", w, e.CC);
  r.text(v, "city", w, e.City);
}

void readLanding(reader& r, const json& v, const std::string& w, splitLanding& l) {
  if (!r.record(v, w)) return;
  r.text(v, "id", w, l.ID);
  r.text(v, "name", w, l.Name);
  r.text(v, "addr", w, l.Addr);
  r.integer(v, "port", w, l.Port);
  r.text(v, "user", w, l.User);
  r.text(v, "pass_enc", w, l.PassEnc);
  r.text(v, "cc", w, l.CC);
  r.text(v, "city", w, l.City);
  r.strings(v, "ips", w, l.IPs);
  r.strings(v, "confirmed", w, l.Confirmed);
  r.integer(v, "checked", w, l.Checked);
}

void readBinding(reader& r, const json& v, const std::string& w, splitBinding& b) {
  if (!r.record(v, w)) return;
  r.text(v, "profile", w, b.Profile);
  r.text(v, "exit", w, b.Exit);
}

void readBrowser(reader& r, const json& v, const std::string& w, splitBrowser& b) {
  if (!r.record(v, w)) return;
  r.text(v, "id", w, b.ID);
  r.text(v, "name", w, b.Name);
  r.text(v, "exit", w, b.Exit);
}

void readNames(reader& r, const json& doc, std::map<std::string, std::string>& out) {
  const json* v = reader::field(doc, "names");
  if (v == nullptr) return;
  if (!v->is_object()) return r.fail("names", "an object");
  // The folder names are the keys, so they are walked rather than looked up. A bad value is
  // reported as names["Profile 1"], and a null one gives an entry with an empty name.
  for (auto it = v->begin(); it != v->end() && r.ok(); ++it) {
    std::string name;
    r.text(*it, "names[\"" + it.key() + "\"]", name);
    out[it.key()] = std::move(name);
  }
}

splitConfig readConfig(reader& r, const json& doc) {
  splitConfig c;
  // A document that is just null gives an empty configuration without an error; any other
  // non-object is reported as "document".
  if (!r.record(doc, "document")) return c;
  const std::string top;
  // list calls its callback with value, place and item, while the record readers also take the
  // reader. This wrapper supplies it, and its auto parameter lets one wrapper serve every record
  // type.
  auto with = [&r](auto readOne) {
    return [&r, readOne](const json& v, const std::string& w, auto& out) { readOne(r, v, w, out); };
  };
  // The lists are read in this order, so with problems in both exits and bindings the one in exits
  // is reported.
  r.list(doc, "exits", top, c.Exits, with(readExit));
  r.list(doc, "landings", top, c.Landings, with(readLanding));
  r.list(doc, "bindings", top, c.Bindings, with(readBinding));
  r.list(doc, "browsers", top, c.Browsers, with(readBrowser));
  r.strings(doc, "order", top, c.Order);
  readNames(r, doc, c.Names);
  return c;
}

error formatError(const std::filesystem::path& path, const std::string& reason) {
  return error("分流配置 " + platform::utf8(path) + " 格式不对：" + reason);
}

}  // namespace

// Assignments follow the key order wanted in the file. expect, port and enabled are written even
// when empty, zero or false; only landing, cc and city may be left out.
json toJson(const splitExit& e) {
  json j = json::object();
  j["id"] = e.ID;
  j["name"] = e.Name;
  j["host"] = e.Host;
  j["expect"] = e.Expect;
  j["port"] = e.Port;
  j["enabled"] = e.Enabled;
  putIf(j, "landing", e.Landing);
  putIf(j, "cc", e.CC);
  putIf(j, "city", e.City);
  return j;
}

json toJson(const splitLanding& l) {
  json j = json::object();
  j["id"] = l.ID;
  j["name"] = l.Name;
  j["addr"] = l.Addr;
  j["port"] = l.Port;
  putIf(j, "user", l.User);
  putIf(j, "pass_enc", l.PassEnc);
  putIf(j, "cc", l.CC);
  putIf(j, "city", l.City);
  putIf(j, "ips", l.IPs);
  putIf(j, "confirmed", l.Confirmed);
  // Zero counts as empty here, as an empty string does for putIf.
  if (l.Checked != 0) j["checked"] = l.Checked;
  return j;
}

json toJson(const splitBinding& b) {
  json j = json::object();
  j["profile"] = b.Profile;
  j["exit"] = b.Exit;
  return j;
}

json toJson(const splitBrowser& b) {
  json j = json::object();
  j["id"] = b.ID;
  j["name"] = b.Name;
  j["exit"] = b.Exit;
  return j;
}

// exits, bindings and browsers are written even as empty lists, while landings, order and names
// appear only when they hold something.
json toJson(const splitConfig& c) {
  json j = json::object();
  j["exits"] = listJson(c.Exits);
  if (!c.Landings.empty()) j["landings"] = listJson(c.Landings);
  j["bindings"] = listJson(c.Bindings);
  j["browsers"] = listJson(c.Browsers);
  putIf(j, "order", c.Order);
  if (!c.Names.empty()) {
    json names = json::object();
    for (const auto& [folder, name] : c.Names) names[folder] = name;
    j["names"] = std::move(names);
  }
  return j;
}

std::string splitConfigText(const splitConfig& c) {
  // Indents by two spaces and leaves non-ASCII text unescaped, so Chinese names stay readable in
  // the file. With the replace handler, invalid UTF-8 in a value becomes U+FFFD instead of making
  // dump throw.
  return toJson(c).dump(2, ' ', false, json::error_handler_t::replace);
}

result<splitConfig> parseSplitConfig(std::string_view text, const std::filesystem::path& path) {
  text = stripBOM(text);
  json doc;
  try {
    // Syntax errors arrive as exceptions and are turned into an error below. Wrong types are found
    // afterwards by the reader, which checks each type before fetching the value.
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return formatError(path, jsonMessage(e));
  }
  reader r;
  splitConfig c = readConfig(r, doc);
  // After a problem, c may be only partly filled, so it is discarded and only the message is
  // returned.
  if (!r.ok()) return formatError(path, r.problem());
  return c;
}

}  // namespace tolm::split
