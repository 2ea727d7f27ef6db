// Stand-ins for the few answers on a gate port that the program's own gate
// never gives in the case under test: a status that says "ok" while the
// browser's traffic is held by another extension (no exit needed behind it),
// and another program on the port.
import http from "node:http";
import net from "node:net";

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

// Answers every request with `body`: a program that is not ours when the
// body is not our status, or a status-only gate when it is.
export async function startOther(body, contentType = "application/json") {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": contentType, "cache-control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
