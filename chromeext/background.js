// Pins this Chrome profile to its exit's gate as a SOCKS5 proxy and shows the
// exit's status on the toolbar icon. It never falls back to a direct
// connection: whenever the configuration cannot be trusted or the gate has not
// answered as ours, traffic goes to a port where nothing listens.
"use strict";

const DEAD_PORT = 9;
const STATUS_TIMEOUT_MS = 4000;
const RECHECK_MS = 5000;
const ALARM = "tolm-tick";
const ALARM_PERIOD_MINUTES = 0.5;

const RED = "#dc2626";
const GREEN = "#16a34a";
const GREEN_RGBA = [0x16, 0xa3, 0x4a, 255];

// The configuration counts only when it says "off", or "proxy" with a port
// the gate can have; anything else is null.
async function readConfig() {
  try {
    const res = await fetch(chrome.runtime.getURL("config.json"), { cache: "no-store" });
    const cfg = await res.json();
    if (!cfg || typeof cfg !== "object") return null;
    if (cfg.mode === "off") return cfg;
    if (cfg.mode === "proxy" && Number.isInteger(cfg.port) && cfg.port > 1024 && cfg.port < 65536) return cfg;
    return null;
  } catch {
    return null;
  }
}

// The gate's status record; null when nothing answered in time. Any other
// answer is something else holding the port (for example a local proxy that
// speaks both HTTP and SOCKS), so it comes back as a record that is not ours.
async function fetchStatus(cfg) {
  const url = "http://127.0.0.1:" + cfg.port + "/tolm/status?p=" + encodeURIComponent(cfg.profile || "");
  const signal = AbortSignal.timeout(STATUS_TIMEOUT_MS);
  let res;
  try {
    res = await fetch(url, { cache: "no-store", signal });
  } catch {
    return null;
  }
  try {
    const answer = await res.json();
    return res.status === 200 && answer && typeof answer === "object" && !Array.isArray(answer) ? answer : {};
  } catch {
    return signal.aborted ? null : {};
  }
}

function isOurs(answer, cfg) {
  return (
    answer !== null &&
    answer.app === "tolmvps" &&
    typeof answer.exit_id === "string" &&
    answer.exit_id !== "" &&
    answer.exit_id === cfg.exit_id
  );
}

// The proxy value carries no bypass list: the browser's own rule that
// loopback addresses go direct is what lets the status poll reach the gate
// while the proxy points at the dead port or the gate refuses SOCKS.
function setProxy(port) {
  return chrome.proxy.settings.set({
    value: {
      mode: "fixed_servers",
      rules: { singleProxy: { scheme: "socks5", host: "127.0.0.1", port } },
    },
    scope: "regular",
  });
}

// Whether a pass of this browser session found the exit passing at `port`
// and the proxy still points there. The green badge is the mark: Chrome keeps
// it across stops of this worker and drops it on a browser restart, a reload
// and an update, while the proxy setting itself outlives them all.
async function passingAt(port) {
  try {
    const [text, color, setting] = await Promise.all([
      chrome.action.getBadgeText({}),
      chrome.action.getBadgeBackgroundColor({}),
      chrome.proxy.settings.get({ incognito: false }),
    ]);
    const value = setting.levelOfControl === "controlled_by_this_extension" ? setting.value : null;
    const proxy = value && value.mode === "fixed_servers" && value.rules && value.rules.singleProxy;
    return text !== "" && color.join() === GREEN_RGBA.join() && !!proxy && proxy.port === port;
  } catch {
    return false;
  }
}

async function setBadge(text, color, title) {
  await chrome.action.setBadgeText({ text });
  if (color) await chrome.action.setBadgeBackgroundColor({ color });
  await chrome.action.setTitle({ title });
}

let recheck = null;

async function pass() {
  clearTimeout(recheck);
  recheck = null;
  const cfg = await readConfig();
  if (cfg && cfg.mode === "off") {
    await chrome.proxy.settings.clear({ scope: "regular" });
    await chrome.privacy.network.webRTCIPHandlingPolicy.clear({});
    await chrome.privacy.network.networkPredictionEnabled.clear({});
    await setBadge("", null, "Tolmbay 分流：这个用户已取消分流，可以移除本扩展");
    return;
  }
  // Until the gate answers, the port may belong to anyone: a stranger there
  // (another ssh -D, any SOCKS tool) would take the traffic past every check.
  // The status request itself is loopback, which the browser never proxies.
  if (!cfg || !(await passingAt(cfg.port))) await setProxy(DEAD_PORT);
  await chrome.privacy.network.webRTCIPHandlingPolicy.set({ value: "disable_non_proxied_udp" });
  await chrome.privacy.network.networkPredictionEnabled.set({ value: false });
  if (!cfg) {
    await setBadge("!", RED, "Tolmbay 分流：扩展配置读取失败，已断网。请在 Tolmbay 分流页重新生成扩展");
    return;
  }

  // Only a passing exit gets the gate's port. A gate of ours that refuses
  // still gets the dead port: the program may quit and a stranger take the
  // port before the next pass, and Chrome applies a changed proxy only some
  // moments after it is set. Such a gate is looked at again soon, so pages
  // come back shortly after the exit does.
  const answer = await fetchStatus(cfg);
  const ours = isOurs(answer, cfg);
  await setProxy(ours && answer.ok === true ? cfg.port : DEAD_PORT);
  if (ours && answer.ok !== true) recheck = setTimeout(apply, RECHECK_MS);

  const setting = await chrome.proxy.settings.get({ incognito: false });
  if (setting.levelOfControl !== "controlled_by_this_extension") {
    await setBadge("!", RED, "Tolmbay 分流：代理设置被其他扩展或策略接管了，本用户可能没有走出口");
  } else if (answer === null) {
    await setBadge("!", RED, "Tolmbay 分流：连不上 Tolmbay（出口「" + (cfg.exit_name || "") + "」），已断网。请打开 Tolmbay");
  } else if (!ours) {
    await setBadge("!", RED, "端口被其他程序占用，已断网");
  } else if (answer.ok === true) {
    const first = Array.from(cfg.exit_name || "")[0] || "✓";
    const ips = Array.isArray(answer.ips) ? answer.ips.join(" / ") : "";
    await setBadge(first, GREEN, "Tolmbay 分流：走「" + answer.name + "」出口 " + ips);
  } else {
    await setBadge("!", RED, "Tolmbay 分流：出口「" + answer.name + "」" + (answer.msg || "未就绪") + "，已断网");
  }
}

// Passes never overlap: a request during a pass shares the running one.
let running = null;
function apply() {
  if (!running) {
    running = pass()
      .catch(() => {})
      .finally(() => {
        running = null;
      });
  }
  return running;
}

// The alarm is what wakes the worker after Chrome stops it for being idle.
// Creating it again would restart its period, so an existing one is kept.
async function ensureAlarm() {
  const existing = await chrome.alarms.get(ALARM);
  if (!existing || existing.periodInMinutes !== ALARM_PERIOD_MINUTES) {
    await chrome.alarms.create(ALARM, { periodInMinutes: ALARM_PERIOD_MINUTES });
  }
}

chrome.runtime.onStartup.addListener(() => apply());
chrome.runtime.onInstalled.addListener(() => apply());
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === ALARM) apply();
});
chrome.runtime.onMessage.addListener((msg, _sender, sendResponse) => {
  if (msg !== "refresh") return false;
  apply().then(() => sendResponse(true));
  return true;
});

ensureAlarm().catch(() => {});
apply();
