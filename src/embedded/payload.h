// The payload the desktop carries inside its executable: its build of the
// panel program, the panel's agent downloads, the font, the icon, the pages
// and the routing extension's files. Built in by src/embedded/CMakeLists.txt.
//
// Thread safety: read-only data; call from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tolm::embedded {

// The bytes of the entry `name`, or nullopt when this build carries no such
// entry. The bytes live as long as the program.
std::optional<std::string_view> entry(std::string_view name);

// Entry names.
#ifdef _WIN32
inline constexpr std::string_view panelEntry = "embedded/tolmvps.exe";
#else
inline constexpr std::string_view panelEntry = "embedded/tolmvps";
#endif
// + "amd64" or "arm64": the panel's Linux builds, offered as agent downloads.
inline constexpr std::string_view agentEntryPrefix = "embedded/tolmvps-linux-";
inline constexpr std::string_view fontEntry = "embedded/inter.woff2";
// The program's icon, an SVG drawing.
inline constexpr std::string_view iconEntry = "embedded/tolmbay.svg";
// + a file name of pages/ or chromeext/.
inline constexpr std::string_view pagesPrefix = "pages/";
inline constexpr std::string_view extensionPrefix = "chromeext/";

}  // namespace tolm::embedded
