// Secrets are sealed by the system for the current Windows user (DPAPI), and
// stored as the blob in standard Base64.
#include <windows.h>
#include <wincrypt.h>

#include "base/base64.h"
#include "platform/platform.h"

namespace tolm::platform {

namespace {

const char kProtectFailed[] = "加密密码失败";
const char kCorrupt[] = "保存的密码已损坏";
const char kCannotOpen[] = "保存的密码无法解密（换过电脑或 Windows 用户）";

// Owns the buffer DPAPI allocates for its output. The destructor wipes it before LocalFree, since
// after unprotectSecret it holds the plain text; a null pbData is skipped.
struct localBlob {
  DATA_BLOB b{0, nullptr};
  ~localBlob() {
    if (b.pbData) {
      ::SecureZeroMemory(b.pbData, b.cbData);
      ::LocalFree(b.pbData);
    }
  }
};

// Borrows the bytes of `s` without copying, so `s` must outlive the call that uses the blob. The
// const_cast only satisfies the field's type; DPAPI reads its input and does not write it.
DATA_BLOB in(std::string_view s) {
  return {static_cast<DWORD>(s.size()),
          reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

}  // namespace

result<std::string> protectSecret(std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT32_MAX)) return error(kProtectFailed);
  DATA_BLOB src = in(plain);
  localBlob out;
  // UI_FORBIDDEN makes the call fail instead of showing a prompt.
  if (!::CryptProtectData(&src, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.b)) {
    return error(kProtectFailed);
  }
  return base64Encode(std::string_view(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData));
}

result<std::string> unprotectSecret(std::string_view text) {
  auto blob = base64Decode(text);
  if (!blob || blob->empty()) return error(kCorrupt);
  if (blob->size() > static_cast<std::size_t>(INT32_MAX)) return error(kCorrupt);
  DATA_BLOB src = in(*blob);
  localBlob out;
  if (!::CryptUnprotectData(&src, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.b)) {
    return error(kCannotOpen);
  }
  // The returned string is a copy, made before `out` wipes and frees the system's buffer.
  return std::string(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
}

}  // namespace tolm::platform
