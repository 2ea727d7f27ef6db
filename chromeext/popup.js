// The popup: what this profile is bound to, what the gate says about the
// exit, and the public IP this browser really shows.
"use strict";

const STATUS_TIMEOUT_MS = 4000;
const MEASURE_TIMEOUT_MS = 12000;
// The dual-stack what-is-my-IP endpoint; config.json may name another.
const DEFAULT_IP_URL = "https://api64.ipify.org";

const STATE_WORDS = {
  ok: "正常",
  starting: "连接中",
  retry: "重连中（已断网）",
  mismatch: "出口 IP 不符（已断网）",
  error: "出错（已断网）",
  off: "已停用（已断网）",
};

const $ = (id) => document.getElementById(id);

function row(id, text) {
  $(id).textContent = text;
}

function dot(kind) {
  $("dot").className = kind;
}

// kind is "warn" or "good"; an empty text hides the box.
function message(text, kind) {
  const box = $("msg");
  box.textContent = text;
  box.className = text ? kind : "";
}

async function readConfig() {
  try {
    const res = await fetch(chrome.runtime.getURL("config.json"), { cache: "no-store" });
    const cfg = await res.json();
    return cfg && typeof cfg === "object" ? cfg : null;
  } catch {
    return null;
  }
}

async function fetchStatus(cfg) {
  const url = "http://127.0.0.1:" + cfg.port + "/tolm/status?p=" + encodeURIComponent(cfg.profile || "");
  try {
    const res = await fetch(url, { cache: "no-store", signal: AbortSignal.timeout(STATUS_TIMEOUT_MS) });
    return await res.json();
  } catch {
    return null;
  }
}

async function measure(cfg) {
  const url = typeof cfg.ip_url === "string" && cfg.ip_url ? cfg.ip_url : DEFAULT_IP_URL;
  try {
    const res = await fetch(url, { cache: "no-store", signal: AbortSignal.timeout(MEASURE_TIMEOUT_MS) });
    if (!res.ok) return null;
    return (await res.text()).trim() || null;
  } catch {
    return null;
  }
}

async function check() {
  dot("");
  message("", "");
  const cfg = await readConfig();
  if (!cfg) {
    row("state", "扩展配置读取失败");
    dot("bad");
    message("已断网。请在 Tolmbay 的「浏览器分流」页面重新生成扩展。", "warn");
    return;
  }
  const folder = cfg.profile || "";
  row("profile", cfg.profile_name ? cfg.profile_name + "（" + folder + "）" : folder || "—");

  if (cfg.mode === "off") {
    row("exit", "不分流");
    row("state", "—");
    row("measured", "—");
    message("这个用户已在 Tolmbay 里取消分流，网络恢复为浏览器默认（FlClash）。可以移除本扩展。", "good");
    return;
  }
  row("exit", cfg.exit_name || cfg.exit_id || "—");

  const [setting, answer] = await Promise.all([
    chrome.proxy.settings.get({ incognito: false }).catch(() => null),
    fetchStatus(cfg),
  ]);
  const controlled = setting !== null && setting.levelOfControl === "controlled_by_this_extension";
  const ok = answer !== null && answer.app === "tolmvps" && answer.ok === true;
  const ips = ok && Array.isArray(answer.ips) ? answer.ips : [];

  if (answer === null || answer.app !== "tolmvps") {
    row("state", "Tolmbay 没有运行");
    dot("bad");
    message("本用户已断网，不会走其它网络。打开 Tolmbay 后自动恢复。", "warn");
  } else {
    row("state", Object.hasOwn(STATE_WORDS, answer.state) ? STATE_WORDS[answer.state] : String(answer.state ?? ""));
    row("ips", ips.length ? ips.join("\n") : "—");
    dot(ok ? "good" : "bad");
    if (!ok) message("本用户已断网，不会走其它网络。" + (answer.msg || ""), "warn");
  }
  if (!controlled) {
    dot("bad");
    message("代理设置被其他扩展或策略接管了：本用户可能没有走 Tolmbay 出口。请停用其他代理类扩展。", "warn");
  }

  const seen = await measure(cfg);
  row("measured", seen ?? "打不开（已断网）");
  if (ok && seen !== null && !ips.includes(seen)) {
    dot("bad");
    message("实测出口 " + seen + " 与 Tolmbay 核对的不一致，请检查。", "warn");
  } else if (ok && controlled) {
    message("正常：本用户经「" + answer.name + "」上网。", "good");
  }
}

let checking = false;
async function run(refresh) {
  if (checking) return;
  checking = true;
  const button = $("recheck");
  button.disabled = true;
  try {
    if (refresh) {
      row("measured", "检测中…");
      await chrome.runtime.sendMessage("refresh").catch(() => {});
    }
    await check();
  } finally {
    button.disabled = false;
    checking = false;
  }
}

$("recheck").addEventListener("click", () => run(true));
run(false);
