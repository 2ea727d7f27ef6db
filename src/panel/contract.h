// What the desktop fixes of the separate panel program: its command line, its
// files, the requests the desktop sends and the page contract. Everything
// else about the panel is its own business.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolm::panel::contract {

// The panel executable's base name (the Windows build adds ".exe").
inline constexpr std::string_view exeName = "tolmvps";

// The local panel's command line, in this order. The value of each flag
// follows it as the next argument; adminPassFlag is given only when the
// database does not exist yet.
inline constexpr std::string_view serverCommand = "server";
inline constexpr std::string_view addrFlag = "-addr";
inline constexpr std::string_view dbFlag = "-db";
inline constexpr std::string_view sshMonitorFlag = "-ssh-monitor";
inline constexpr std::string_view tunnelsFlag = "-tunnels";
inline constexpr std::string_view desktopKeyFileFlag = "-desktop-key-file";
inline constexpr std::string_view adminPassFlag = "-admin-pass";
// The -addr value is this prefix and the port.
inline constexpr std::string_view loopbackAddrPrefix = "127.0.0.1:";
// Random bytes of the first admin password (twice as many hex characters).
inline constexpr std::size_t adminPassBytes = 12;

// Files in the desktop's data folder.
inline constexpr std::string_view localDir = "local";  // the local panel's working folder
inline constexpr std::string_view binDir = "bin";      // the extracted panel program
inline constexpr std::string_view distDir = "dist";    // in binDir: the agent downloads
// Files in the working folder.
inline constexpr std::string_view desktopKeyFile = "desktop-key";  // the key and a line feed
inline constexpr std::string_view databaseFile = "tolm.db";
inline constexpr std::string_view logFile = "panel.log";
// The desktop key on a server, in the SSH user's home folder.
inline constexpr std::string_view remoteDesktopKeyFile = ".tolm-desktop-key";

// The desktop key: this many lower-case hexadecimal characters.
inline constexpr std::size_t desktopKeyLength = 64;

// Requests, relative to the panel's address.
inline constexpr std::string_view publicInfoPath = "/api/public/info";
inline constexpr std::string_view desktopAuthPath = "/api/auth/desktop";
inline constexpr std::string_view serversPath = "/api/servers";
inline constexpr std::string_view sshMonitorPath = "/api/admin/ssh/monitor";
// Proof that a panel on a loopback port holds the desktop key, asked before
// the desktop adopts one it finds running: it posts proofNonceField, a fresh
// nonce of proofNonceBytes random bytes in hex, and the panel answers in
// proofField HMAC-SHA256 under the key's text of proofLabel + its port + "\n"
// + the nonce, in lower-case hex (tools/panel/API.md).
inline constexpr std::string_view desktopProofPath = "/api/auth/desktop/proof";
inline constexpr std::string_view proofNonceField = "nonce";
inline constexpr std::string_view proofField = "proof";
inline constexpr std::string_view proofLabel = "tolm-desktop-proof\n";
inline constexpr std::size_t proofNonceBytes = 32;
// Readiness: the public info answer names this key within its first bytes.
inline constexpr std::string_view readyKey = "public_status";
inline constexpr std::size_t readyWindow = 4096;
// JSON keys of the requests and answers the desktop relies on.
inline constexpr std::string_view siteNameKey = "site_name";      // public info
inline constexpr std::string_view desktopAuthKeyField = "key";    // desktop login body
inline constexpr std::string_view serversKey = "servers";         // server list
inline constexpr std::string_view adminKey = "admin";             // server list
inline constexpr std::string_view monitorAliasField = "alias";    // monitor body
inline constexpr std::string_view monitorNameField = "name";      // monitor body
inline constexpr std::string_view monitorRecordField = "record";  // monitor body

// Pages: where the panel keeps its theme, and its administration area.
inline constexpr std::string_view themeStorageKey = "tolm_theme";
inline constexpr std::string_view adminPath = "/admin";

}  // namespace tolm::panel::contract
