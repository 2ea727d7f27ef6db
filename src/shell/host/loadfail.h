// Why a top-level load failed, in the words the failure view shows after the
// address. They keep the engine's own words where it has them (WebView2's
// statuses in the words WebKit uses), so explainError can still recognise a
// refused connection or an unknown host.
//
// Thread safety: pure.
#pragma once

#include <string>

namespace tolm::shell {

// An address the engine would not open (it says no more).
inline constexpr const char* kRefusedByEngine = "内置浏览器不允许打开这个地址（例如受限的端口）";

// A load refused for its certificate; `flags` are GTlsCertificateFlags.
std::string tlsFailure(unsigned flags);

// Windows: why a WebView2 navigation failed, from its web error status
// (COREWEBVIEW2_WEB_ERROR_STATUS), in the words the network failures above
// use; empty for a navigation cut short by another, which is no failure.
std::string webErrorFailure(int status);

}  // namespace tolm::shell
