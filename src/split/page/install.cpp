// The split page's functions, registered in the order the page's script
// expects them.
#include "split/page/install.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/text.h"
#include "split/browser/open.h"
#include "split/exit/friendlyerr.h"

namespace tolm::split {
namespace {

// Not a friendlyErr text: the page shows it as it is.
constexpr std::string_view kNotShown = "分流页面未打开";

// The answer of a text function: empty on success, else the message to show.
json text(const status& st) {
  return st ? std::string() : friendlyErr(st.err().message);
}

// The page makes its job IDs from the clock and a counter in hexadecimal.
bool jobIDOk(const std::string& id) {
  return id.size() >= 8 && id.size() <= 32 && isLowerHex(id, id.size());
}

// A job's answer object: its result (or a new object) with `error` set.
json jobAnswer(splitMgr::jobResult r) {
  json out = r.object.is_object() ? std::move(r.object) : json::object();
  out["error"] = r.err ? std::string() : friendlyErr(r.err.err().message);
  return out;
}

// `async` as one job, whatever happens inside it: every job is answered once.
splitMgr::jobResult runJob(splitMgr& m, const std::string& op, const std::string& arg) {
  try {
    return m.async(op, arg);
  } catch (const std::exception& e) {
    return {nullptr, error(e.what())};
  }
}

class registrar {
 public:
  registrar(std::atomic<bool>& shown, bindFn bind) : shown_(shown), bind_(std::move(bind)) {}

  // A function whose answer is text: while the page is not shown it answers
  // kNotShown before even looking at its arguments.
  template <class... Ts, class F>
  void textFn(const std::string& name, F fn) {
    pageFn inner = typedPageFn<Ts...>(std::move(fn));
    bind_(name, [&shown = shown_, inner = std::move(inner)](const json& args) -> result<json> {
      if (!shown.load()) return json(std::string(kNotShown));
      return inner(args);
    });
  }

  // A function whose answer is a value: while the page is not shown the call
  // fails with kNotShown.
  template <class... Ts, class F>
  void valueFn(const std::string& name, F fn) {
    pageFn inner = typedPageFn<Ts...>(std::move(fn));
    bind_(name, [&shown = shown_, inner = std::move(inner)](const json& args) -> result<json> {
      if (!shown.load()) return error(std::string(kNotShown));
      return inner(args);
    });
  }

 private:
  std::atomic<bool>& shown_;
  bindFn bind_;
};

}  // namespace

void installSplit(splitMgr& m, std::atomic<bool>& splitShown, bindFn bind, deliverFn done) {
  using strings = std::vector<std::string>;
  registrar r(splitShown, std::move(bind));

  r.valueFn<>("tolmSplitState", [&m]() -> result<json> { return m.snapshot(); });
  r.valueFn<std::string, bool>(
      "tolmSplitUse", [&m](const std::string& planID, bool confirmed) -> result<json> {
        useAnswer a = m.use(planID, confirmed);
        return json{{"id", a.exit},
                    {"error", a.err ? std::string() : friendlyErr(a.err.err().message)}};
      });
  r.textFn<std::string, bool>("tolmSplitUnbind",
                              [&m](const std::string& profile, bool confirmed) -> result<json> {
                                if (!confirmed) return json("需要先确认");
                                return text(m.unbind(profile));
                              });
  r.textFn<std::string, std::string, std::string>(
      "tolmSplitRename",
      [&m](const std::string& kind, const std::string& id,
           const std::string& name) -> result<json> { return text(m.rename(kind, id, name)); });
  r.textFn<strings>("tolmSplitOrder",
                    [&m](const strings& order) -> result<json> { return text(m.setOrder(order)); });
  r.textFn<std::string>("tolmSplitDeleteLanding", [&m](const std::string& id) -> result<json> {
    return text(m.deleteLanding(id));
  });
  r.textFn<std::string>("tolmSplitDeleteExit", [&m](const std::string& id) -> result<json> {
    return text(m.deleteExit(id));
  });
  r.textFn<std::string, std::string>(
      "tolmSplitSetExit", [&m](const std::string& id, const std::string& action) -> result<json> {
        std::optional<bool> enabled;
        if (action == "on") {
          enabled = true;
        } else if (action == "off") {
          enabled = false;
        } else if (action != "reconnect") {
          return json(std::string(kBadPageArgs));
        }
        return text(m.setExit(id, enabled));
      });
  // A new browser always gets the generated name; renames go through
  // tolmSplitRename.
  r.textFn<std::string, std::string>(
      "tolmSplitSaveBrowser",
      [&m](const std::string& id, const std::string& exitID) -> result<json> {
        return text(m.saveBrowser(id, "", exitID));
      });
  r.textFn<std::string>("tolmSplitDeleteBrowser", [&m](const std::string& id) -> result<json> {
    return text(m.deleteBrowser(id, true));
  });
  r.textFn<std::string>("tolmSplitStopBrowser", [&m](const std::string& id) -> result<json> {
    m.browsers().stop(id);
    return json(std::string());
  });
  r.textFn<std::string>("tolmSplitFolder", [](const std::string& path) -> result<json> {
    return text(openFolder(path));
  });
  r.textFn<bool>("tolmSplitAutostart",
                 [&m](bool on) -> result<json> { return text(m.setAutostart(on)); });
  r.valueFn<>("tolmServerSteps", [&m]() -> result<json> {
    json steps = json::array();
    if (onboarding::addMgr* a = m.addServer()) {
      for (const auto& s : a->progress()) steps.push_back(s);
    }
    return steps;
  });
  r.textFn<std::string, std::string, std::string>(
      "tolmSplitAsync",
      [&m, done = std::move(done)](const std::string& jobID, const std::string& op,
                                   const std::string& arg) -> result<json> {
        if (!jobIDOk(jobID)) return json(std::string(kBadPageArgs));
        m.startJob([&m, op, arg] { return jobAnswer(runJob(m, op, arg)); },
                   [done, jobID](json answer) { done(jobID, std::move(answer)); });
        return json(std::string());
      });
}

}  // namespace tolm::split
