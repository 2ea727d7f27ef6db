// The program's far side for the extension tests: tests/split/exit_harness,
// which runs real exit runners (their gates on loopback ports) against a real
// sshd in a network namespace of its own and writes the extension folder with
// the program's writeExtension. Chromium joins that network namespace only,
// so the gates are on its loopback while the exit's host names stay
// unresolvable for it.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

// Set by ctest (tests/pages/CMakeLists.txt).
export const harnessPath = process.env.TOLM_EXIT_HARNESS;

const replyBound = 90000;

function parse(line, what) {
  const j = JSON.parse(line);
  if (j.error !== undefined) throw new Error(`exit harness (${what}): ${j.error}`);
  return j;
}

// Starts the harness with `exits` exits ("e1" 东京, "e2" 大阪) and the
// profile "Default" (测试) bound to e1; resolves once every exit is "ok".
export async function startExit(root, { exits = 1 } = {}) {
  const child = spawn(harnessPath, ["--root", root, "--exits", String(exits)], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const lines = [];
  const waiting = [];
  let gone = false;
  readline.createInterface({ input: child.stdout }).on("line", (l) => {
    const w = waiting.shift();
    if (w) w.resolve(l);
    else lines.push(l);
  });
  ended.then(() => {
    gone = true;
    for (const w of waiting.splice(0)) w.reject(new Error("the exit harness ended"));
  });
  const next = (what) =>
    new Promise((resolve, reject) => {
      if (lines.length) return resolve(lines.shift());
      if (gone) return reject(new Error("the exit harness ended"));
      const timer = setTimeout(() => reject(new Error(`no answer to ${what} within ${replyBound} ms`)), replyBound);
      waiting.push({
        resolve: (l) => (clearTimeout(timer), resolve(l)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
    });
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.stdin.end("quit\n");
      const timer = setTimeout(() => child.kill("SIGKILL"), replyBound);
      await ended;
      clearTimeout(timer);
    }
  };
  let info;
  try {
    info = parse(await next("start"), "start");
  } catch (e) {
    child.kill("SIGKILL");
    throw e;
  }
  return {
    ...info,
    // Sends one command and resolves with the harness's answer once the
    // state it asks for is reached.
    async send(command) {
      child.stdin.write(command + "\n");
      return parse(await next(command), command);
    },
    close,
  };
}

// The extension folder for an exit on `port`, written by writeExtension
// without any exit running. The popup's measurement goes to a port that
// Chromium never connects to, so that no test reaches the internet.
export function writeFolder(root, port) {
  const r = spawnSync(harnessPath, ["--write-only", "--root", root, "--port", String(port)], {
    encoding: "utf8",
    env: { ...process.env, TOLM_IPANY_URL: "http://127.0.0.1:9/ip" },
  });
  if (r.status !== 0) throw new Error(`exit harness --write-only: ${r.stdout}${r.stderr}`);
  return parse(r.stdout.trim(), "write-only").folder;
}

// An executable that starts Debian's Chromium inside the network namespace
// `netns` (a /proc/<pid>/ns/net path), with everything else of the machine.
export function chromiumIn(netns, dir) {
  const file = path.join(dir, "chromium-in-netns");
  fs.writeFileSync(file, `#!/bin/sh\nexec /usr/bin/nsenter --net=${netns} -- /usr/bin/chromium "$@"\n`, { mode: 0o755 });
  return file;
}
