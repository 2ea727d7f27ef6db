// The desktop script: runs at the start of every document. It takes the raw
// bindings away from every page and hands the panel's own pages a small,
// frozen tolmDesktop object instead.
//
// The program fills in two values before installing it: the panel origin of
// the configured direct address ("" when there is none) and the configured
// theme ("dark", "light" or "system"), each written as a JSON text.
(function () {
  "use strict";
  var panelOrigin = /*ORIGIN*/"";
  var theme = /*THEME*/"system";

  var names = ["tolmSSHHosts", "tolmReadKey", "tolmDesktopKey", "tolmSetTheme", "tolmOpenSplit", "tolmOpenAddServer"];
  var raw = {};
  names.forEach(function (n) {
    raw[n] = typeof window[n] === "function" ? window[n] : undefined;
    try {
      delete window[n];
    } catch (e) {}
  });

  var loc = window.location;
  var allowed =
    (loc.protocol === "http:" && loc.hostname === "127.0.0.1") ||
    (panelOrigin !== "" && loc.origin === panelOrigin);
  if (!allowed) return;

  // Storage can be refused (for example with cookies blocked); the theme is a nicety.
  try {
    if (theme !== "system" && !sessionStorage.getItem("tolm_theme_sync")) {
      localStorage.setItem("tolm_theme", theme);
      sessionStorage.setItem("tolm_theme_sync", "1");
    }
  } catch (e) {}

  try {
    var params = new URLSearchParams(loc.search);
    var asked = params.get("tolm_theme");
    if (asked === "dark" || asked === "light") {
      localStorage.setItem("tolm_theme", asked);
      params.delete("tolm_theme");
      var query = params.toString();
      history.replaceState(history.state, "", loc.pathname + (query ? "?" + query : "") + loc.hash);
    }
  } catch (e) {}

  if (!raw.tolmSSHHosts) return;

  // Fire-and-forget calls must not leave unhandled rejections behind.
  function quiet(p) {
    if (p && typeof p.catch === "function") p.catch(function () {});
  }

  window.tolmDesktop = Object.freeze({
    version: "1.3",
    sshHosts: function () {
      return raw.tolmSSHHosts();
    },
    readKey: function (path) {
      return raw.tolmReadKey(path == null ? "" : path);
    },
    desktopKey: function () {
      return raw.tolmDesktopKey();
    },
    setTheme: function (t) {
      if (raw.tolmSetTheme) quiet(raw.tolmSetTheme(String(t)));
    },
    openSplit: raw.tolmOpenSplit
      ? function () {
          quiet(raw.tolmOpenSplit());
        }
      : undefined,
    addServer: raw.tolmOpenAddServer
      ? function () {
          quiet(raw.tolmOpenAddServer());
        }
      : undefined,
  });
})();
