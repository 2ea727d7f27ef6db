// Stand-ins for the far side of the routing extension: a loopback gate that
// answers the status request and, while passing, serves SOCKS5 itself with
// host names resolved only from its own table (the exit's view of the
// world), and a web server that the table's names lead to.
import http from "node:http";
import net from "node:net";

const profilePattern = /^(Default|Profile [0-9]{1,4}|Guest Profile|[A-Za-z0-9][A-Za-z0-9 _.\-]{0,63})$/;

// The status record with every key, in the gate's order.
export function exitStatus(fields) {
  const s = {
    app: "tolmvps",
    exit_id: "",
    name: "",
    host: "",
    landing: "",
    port: 0,
    enabled: true,
    state: "",
    ok: false,
    msg: "",
    ips: null,
    expect: null,
    since: 0,
    checked: 0,
    ...fields,
  };
  s.ok = s.state === "ok";
  if (!s.ok) s.ips = null;
  return s;
}

// A free loopback port on which nothing listens once this returns.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// The page target. Counts every connection, so a test can tell that nothing
// reached it by any path.
export async function startSite(ip) {
  let connections = 0;
  const server = http.createServer((req, res) => {
    if (req.url === "/ip") {
      res.writeHead(200, { "content-type": "text/plain", "access-control-allow-origin": "*", "cache-control": "no-store" });
      res.end(ip + "\n");
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end("<!doctype html><title>exit page</title><p>through the exit</p>");
  });
  server.on("connection", () => connections++);
  const port = await listen(server);
  return {
    port,
    get connections() {
      return connections;
    },
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Reads from a socket by exact byte counts.
class Reader {
  #buf = Buffer.alloc(0);
  #wait = null;
  #ended = false;
  constructor(sock) {
    sock.on("data", (d) => {
      this.#buf = Buffer.concat([this.#buf, d]);
      this.#wake();
    });
    sock.on("close", () => {
      this.#ended = true;
      this.#wake();
    });
  }
  #wake() {
    const w = this.#wait;
    this.#wait = null;
    if (w) w();
  }
  async take(n) {
    while (this.#buf.length < n) {
      if (this.#ended) throw new Error("closed");
      await new Promise((resolve) => (this.#wait = resolve));
    }
    const out = this.#buf.subarray(0, n);
    this.#buf = this.#buf.subarray(n);
    return out;
  }
  async peek() {
    const b = await this.take(1);
    this.#buf = Buffer.concat([b, this.#buf]);
    return b[0];
  }
  async headers() {
    for (;;) {
      const end = this.#buf.indexOf("\r\n\r\n");
      if (end >= 0) return (await this.take(end + 4)).toString("latin1");
      if (this.#ended || this.#buf.length > 65536) throw new Error("no request");
      await new Promise((resolve) => (this.#wait = resolve));
    }
  }
  rest() {
    const out = this.#buf;
    this.#buf = Buffer.alloc(0);
    return out;
  }
}

const notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// names: host name → port on 127.0.0.1, reachable only through this gate.
export async function startGate({ status, names = {}, passing = false }) {
  const conns = new Set();
  const gate = {
    status,
    passing,
    hellos: [],
    statusRequests: 0,
    socksRefused: 0,
    relayed: [],
    port: 0,
    cut() {
      this.passing = false;
      for (const c of conns) c.destroy();
    },
    close() {
      this.cut();
      return new Promise((resolve) => server.close(resolve));
    },
  };

  async function serveStatus(sock, reader) {
    const head = await reader.headers();
    const [requestLine, ...lines] = head.split("\r\n");
    const [method, target] = requestLine.split(" ");
    const url = new URL(target || "/", "http://127.0.0.1");
    const header = (name) => {
      const line = lines.find((l) => l.toLowerCase().startsWith(name + ":"));
      return line === undefined ? undefined : line.slice(name.length + 1).trim();
    };
    if (method !== "GET" || url.pathname !== "/tolm/status") return sock.end(notFound);
    const origin = header("origin");
    if (origin && !origin.startsWith("chrome-extension://")) return sock.end(forbidden);
    gate.statusRequests++;
    const p = url.searchParams.get("p") || "";
    const mode = header("sec-fetch-mode");
    if (p && (!mode || mode === "cors") && profilePattern.test(p)) gate.hellos.push(p);
    const body = Buffer.from(JSON.stringify(gate.status));
    sock.end(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n" +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`,
    );
  }

  async function serveSocks(sock, reader) {
    if (!gate.passing) {
      gate.socksRefused++;
      return sock.destroy();
    }
    const [, count] = await reader.take(2);
    const methods = await reader.take(count);
    if (!methods.includes(0)) return sock.destroy();
    sock.write(Buffer.from([5, 0]));
    const [, cmd, , atyp] = await reader.take(4);
    let host;
    if (atyp === 1) host = [...(await reader.take(4))].join(".");
    else if (atyp === 3) host = (await reader.take((await reader.take(1))[0])).toString("latin1");
    else if (atyp === 4) host = (await reader.take(16)).toString("hex");
    const port = (await reader.take(2)).readUInt16BE(0);
    const to = names[host];
    if (cmd !== 1 || to === undefined) {
      sock.end(Buffer.from([5, 4, 0, 1, 0, 0, 0, 0, 0, 0]));
      return;
    }
    gate.relayed.push(`${host}:${port}`);
    const up = net.connect(to, "127.0.0.1");
    conns.add(up);
    up.on("close", () => {
      conns.delete(up);
      sock.destroy();
    });
    up.on("error", () => sock.destroy());
    sock.on("close", () => up.destroy());
    up.on("connect", () => {
      sock.setTimeout(0);
      sock.write(Buffer.from([5, 0, 0, 1, 127, 0, 0, 1, 0, 0]));
      const early = reader.rest();
      if (early.length) up.write(early);
      sock.removeAllListeners("data");
      sock.on("data", (d) => up.write(d));
      up.pipe(sock);
    });
  }

  const server = net.createServer((sock) => {
    conns.add(sock);
    sock.on("close", () => conns.delete(sock));
    sock.on("error", () => {});
    sock.setTimeout(10000, () => sock.destroy());
    const reader = new Reader(sock);
    (async () => {
      const first = await reader.peek();
      if (first === 0x05) await serveSocks(sock, reader);
      else if (first === 0x47) await serveStatus(sock, reader);
      else sock.destroy();
    })().catch(() => sock.destroy());
  });
  gate.port = await listen(server);
  return gate;
}

// Another program on a port: answers every request with the given body.
export async function startOther(body, contentType = "application/json") {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": contentType });
    res.end(body);
  });
  const port = await listen(server);
  return {
    port,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
