// Installs the test dependencies from the lock file unless node_modules
// already holds exactly the locked versions.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const dir = import.meta.dirname;
const lock = JSON.parse(fs.readFileSync(path.join(dir, "package-lock.json"), "utf8"));

function installed() {
  return Object.entries(lock.packages).every(([where, info]) => {
    if (where === "") return true;
    try {
      const pkg = JSON.parse(fs.readFileSync(path.join(dir, where, "package.json"), "utf8"));
      return pkg.version === info.version;
    } catch {
      return false;
    }
  });
}

if (!installed()) {
  const r = spawnSync("npm", ["ci", "--ignore-scripts", "--no-audit", "--no-fund"], { cwd: dir, stdio: "inherit" });
  if (r.status !== 0) process.exit(r.status ?? 1);
  if (!installed()) {
    console.error("node_modules does not match package-lock.json after npm ci");
    process.exit(1);
  }
}
console.log("page test dependencies are installed");
