// Why a top-level load failed, in the words the failure view shows after the
// address. They keep WebKit's own words where it has them, so explainError
// can still recognise a refused connection or an unknown host.
//
// Thread safety: pure.
#pragma once

#include <string>

namespace tolm::shell {

// An address the engine would not open (it says no more).
inline constexpr const char* kRefusedByEngine = "内置浏览器不允许打开这个地址（例如受限的端口）";

// A load refused for its certificate; `flags` are GTlsCertificateFlags.
std::string tlsFailure(unsigned flags);

}  // namespace tolm::shell
