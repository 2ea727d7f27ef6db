// Shared pieces of the page tests: Debian's Chromium driven by playwright-core,
// a loopback HTTP server for the pages, and the fake program that stands in
// for the desktop's bound functions.
import { EventEmitter } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const pagesDir = path.resolve(import.meta.dirname, "../../pages");
export const artifactsDir = process.env.TOLM_PAGES_ARTIFACTS || path.join(os.tmpdir(), "tolm-pages-artifacts");

const chromiumPath = "/usr/bin/chromium";
const chromiumFlags = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function pageText(name) {
  return fs.readFileSync(path.join(pagesDir, name), "utf8");
}

// Starts Chromium with a throw-away home folder. Playwright gives every launch
// a fresh temporary user data folder of its own and removes it on close.
export async function launchBrowser() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tolm-pages-home-"));
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
    },
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// A loopback server that serves whatever HTML a test puts at a path.
export async function startServer() {
  const routes = new Map();
  const server = http.createServer((req, res) => {
    const body = routes.get(new URL(req.url, "http://127.0.0.1").pathname);
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;
  let next = 0;
  return {
    origin,
    port,
    // Serves html at a fresh path and returns its address.
    put(html, name = "page.html") {
      const p = `/${++next}/${name}`;
      routes.set(p, html);
      return origin + p;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The status page as the program writes it: the page object replaces the data
// marker, with the characters that could end a script element escaped.
export function statusPage(pageObject) {
  const json = JSON.stringify(pageObject)
    .replace(/</g, "\\u003c")
    .replace(/>/g, "\\u003e")
    .replace(/&/g, "\\u0026");
  return pageText("status.html").replace("/*DATA*/null", () => json);
}

// The split page as the program writes it: the page data at its marker, the
// given script (the add-server dialog) at the other.
export function splitPage(data, addServerScript = "") {
  return pageText("split.html")
    .replace("/*DATA*/null", () => scriptJSON(data))
    .replace("<!--ADDSERVER-->", () => `<script>\n${addServerScript}</script>`);
}

function scriptJSON(value) {
  return JSON.stringify(value).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026");
}

// The desktop script as the program builds it.
export function desktopScript(origin, theme) {
  return pageText("desktop.js")
    .replace('/*ORIGIN*/""', () => JSON.stringify(origin))
    .replace('/*THEME*/"system"', () => JSON.stringify(theme));
}

// What each binding takes; the real host rejects a call with a wrong count or
// type, and so does the fake.
const signatures = {
  tolmReady: [],
  tolmRetry: [],
  tolmSetup: [],
  tolmWizardSave: ["string"],
  tolmWinMin: [],
  tolmWinMax: [],
  tolmWinClose: [],
  tolmWinDrag: [],
  tolmWinResize: ["string"],
  tolmSSHHosts: [],
  tolmReadKey: ["string"],
  tolmDesktopKey: [],
  tolmSetTheme: ["string"],
  tolmOpenSplit: [],
  tolmOpenAddServer: [],
  tolmSplitState: [],
  tolmSplitAsync: ["string", "string", "string"],
  tolmSplitUse: ["string", "boolean"],
  tolmSplitUnbind: ["string", "boolean"],
  tolmSplitRename: ["string", "string", "string"],
  tolmSplitOrder: ["strings"],
  tolmSplitSetExit: ["string", "string"],
  tolmSplitDeleteExit: ["string"],
  tolmSplitDeleteLanding: ["string"],
  tolmSplitDeleteBrowser: ["string"],
  tolmSplitSaveBrowser: ["string", "string"],
  tolmSplitStopBrowser: ["string"],
  tolmSplitFolder: ["string"],
  tolmSplitAutostart: ["boolean"],
  tolmSplitBack: ["string"],
  tolmSplitTheme: ["string"],
  tolmServerSteps: [],
};

export const statusBindings = ["tolmReady", "tolmRetry", "tolmSetup", "tolmWizardSave"];
export const windowBindings = ["tolmWinMin", "tolmWinMax", "tolmWinClose", "tolmWinDrag", "tolmWinResize"];
export const splitBindings = [
  "tolmReady",
  "tolmSplitState",
  "tolmSplitAsync",
  "tolmSplitUse",
  "tolmSplitUnbind",
  "tolmSplitRename",
  "tolmSplitOrder",
  "tolmSplitSetExit",
  "tolmSplitDeleteExit",
  "tolmSplitDeleteLanding",
  "tolmSplitDeleteBrowser",
  "tolmSplitSaveBrowser",
  "tolmSplitStopBrowser",
  "tolmSplitFolder",
  "tolmSplitAutostart",
  "tolmSplitBack",
  "tolmSplitTheme",
  "tolmServerSteps",
];
export const desktopBindings = [
  "tolmSSHHosts",
  "tolmReadKey",
  "tolmDesktopKey",
  "tolmSetTheme",
  "tolmOpenSplit",
  "tolmOpenAddServer",
];

function validArgs(name, args) {
  const want = signatures[name];
  const fits = (type, arg) =>
    type === "strings" ? Array.isArray(arg) && arg.every((x) => typeof x === "string") : typeof arg === type;
  return args.length === want.length && want.every((type, i) => fits(type, args[i]));
}

const flushName = "__flush";

// Raised by an answer to make the binding's promise reject with this text.
export class BindingError extends Error {}

// The fake program: defines the named bindings as page globals in every
// document, answers each call from a scripted answer and records every call.
// An answer is a value, or a function of the call's arguments returning a
// value or a promise; throwing a BindingError rejects with its text.
export class FakeProgram extends EventEmitter {
  calls = [];
  bad = [];
  #answers = new Map();

  static async attach(page, names, answers = {}) {
    const fake = new FakeProgram();
    for (const [name, answer] of Object.entries(answers)) fake.answer(name, answer);
    await page.exposeBinding("__tolmFakeCall", (source, name, args) => fake.#call(source, name, args));
    await page.addInitScript((list) => {
      for (const name of list) {
        window[name] = function (...args) {
          return window.__tolmFakeCall(name, JSON.parse(JSON.stringify(args))).then((r) => {
            if (r.error !== undefined) throw r.error;
            return r.value;
          });
        };
      }
    }, names);
    return fake;
  }

  // Sets the answer of a binding; a list of answers is used one per call,
  // the last one repeating.
  answer(name, answer) {
    this.#answers.set(name, Array.isArray(answer) ? [...answer] : [answer]);
  }

  async #call(source, name, args) {
    if (name === flushName) return { value: null };
    const call = { name, args, url: source.frame.url() };
    this.calls.push(call);
    if (!validArgs(name, args)) {
      this.bad.push(call);
      this.emit("call", call);
      return { error: "wrong arguments" };
    }
    this.emit("call", call);
    const queue = this.#answers.get(name) || [null];
    const answer = queue.length > 1 ? queue.shift() : queue[0];
    try {
      const value = typeof answer === "function" ? await answer(...args) : answer;
      return { value: value === undefined ? null : value };
    } catch (e) {
      if (e instanceof BindingError) return { error: e.message };
      throw e;
    }
  }

  // Returns once every binding call the page made before has been recorded:
  // calls reach the fake in the order the page made them.
  async flush(page) {
    await page.evaluate((n) => window.__tolmFakeCall(n, []), flushName);
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name);
  }

  // Resolves with the count-th call of name, waiting at most timeout ms.
  waitFor(name, { count = 1, timeout = 5000 } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const seen = this.callsOf(name);
        if (seen.length < count) return false;
        clearTimeout(timer);
        this.off("call", check);
        resolve(seen[count - 1]);
        return true;
      };
      const timer = setTimeout(() => {
        this.off("call", check);
        reject(new Error(`no call ${count} of ${name} within ${timeout} ms`));
      }, timeout);
      if (!check()) this.on("call", check);
    });
  }
}

// A promise with its resolve function, for answers the test releases later.
export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

// Waits until every finite animation of the document has finished, so that a
// screenshot shows the settled view.
export async function settle(page) {
  await page.waitForFunction(
    () =>
      document
        .getAnimations()
        .every((a) => a.playState !== "running" || a.effect.getComputedTiming().endTime === Infinity),
    null,
    { timeout: 5000 },
  );
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  await page.screenshot({ path: file });
  return file;
}
