// A realistic split state with several cards, shared by the screenshots and
// the tests that need a full page.
import { exit, landing, line, profile, snapshot } from "./split-fixture.mjs";

export function busyState() {
  const exits = [
    exit("a1b2c3d4", { name: "东京", host: "tokyo", cc: "JP", place: "东京", ips: ["203.0.113.10"], expect: ["203.0.113.10"], users: ["工作", "小号"] }),
    exit("b2c3d4e5", {
      name: "洛杉矶 → 住宅 1", host: "la", cc: "US", place: "洛杉矶", ips: ["198.51.100.7"], expect: ["198.51.100.7"],
      landing: "1a2b3c4d", landing_name: "住宅 1", users: ["购物"],
    }),
    exit("c3d4e5f6", {
      name: "法兰克福", host: "fra", cc: "DE", place: "法兰克福", state: "mismatch", ips: null, expect: ["192.0.2.44"],
      msg: "出口 IP 变成了 192.0.2.99", hint: "出口 IP 和核对过的不一样，请重新核对", users: ["测试"],
    }),
    exit("d4e5f6a7", { name: "新加坡", host: "sg", cc: "SG", place: "新加坡", enabled: false, state: "off", ips: null, expect: ["203.0.113.80"], users: [] }),
  ];
  const profiles = [
    profile("Default", { name: "工作", chrome_name: "个人", email: "li.ming@gmail.com", exit: "a1b2c3d4", state: "ok", ext: "ok", ext_alive: true }),
    profile("Profile 1", { name: "购物", chrome_name: "购物", account: "王芳", exit: "b2c3d4e5", state: "need_ext", ext: "missing" }),
    profile("Profile 2", { name: "", chrome_name: "家人", email: "family@example.com" }),
    profile("Profile 3", { name: "测试", chrome_name: "测试", exit: "c3d4e5f6", state: "down", ext: "ok", ext_alive: true }),
    profile("Profile 4", { name: "小号", chrome_name: "小号", email: "alt@example.com", exit: "a1b2c3d4", state: "ext_off", ext: "dev_off" }),
    profile("Profile 5", {
      name: "旧电脑", chrome_name: "旧电脑", ext: "wrong",
      ext_others: [{ folder: "tolm-default", name: "工作", exit: "a1b2c3d4" }],
    }),
  ];
  return snapshot({
    exits,
    profiles,
    landings: [
      landing("1a2b3c4d", { name: "住宅 1", used: ["购物"] }),
      landing("2b3c4d5e", { name: "住宅 2", addr: "[2001:db8::7]:1080", cc: "GB", place: "伦敦", ips: ["198.51.100.90"] }),
    ],
    browsers: [
      { id: "e5f6a7b8", name: "独立环境", exit: "a1b2c3d4", running: true },
      { id: "f6a7b8c9", name: "独立环境 2", exit: "0badbeef", running: false },
    ],
    lines: [
      line("tokyo", { name: "东京 VPS", cc: "JP", place: "东京", ip: "203.0.113.10" }),
      line("la", { name: "洛杉矶 VPS", cc: "US", place: "洛杉矶", ip: "198.51.100.7" }),
      line("fra", { name: "法兰克福", cc: "DE", place: "法兰克福", ip: "192.0.2.44", online: "no" }),
      line("sg", { name: "新加坡 VPS", cc: "SG", place: "新加坡", ip: "203.0.113.80", online: "" }),
      line("", { name: "香港 VPS", cc: "HK", place: "香港", ip: "192.0.2.8", online: "yes", reason: "这台电脑还登录不了它" }),
    ],
    site: "我的服务器",
    autostart: true,
  });
}
