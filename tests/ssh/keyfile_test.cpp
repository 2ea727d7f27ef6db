#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "ssh/config.h"
#include "ssh/testenv.h"

namespace tolm::ssh {
namespace {

using testing::tempHome;
using testing::text;

const std::string kOnlyListed = "只能读取 SSH 配置里列出的私钥或 ~/.ssh 下的默认私钥";
const std::string kNoDefault = "~/.ssh 下没有 id_ed25519 / id_ecdsa / id_rsa";
const std::string kNotValid = "不是有效的私钥文件";
const std::string kNotPEM = "不是 PEM / OpenSSH 格式的私钥（例如 PuTTY 的 .ppk 需要先转换）";

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// An OpenSSH armoured blob, its Base64 wrapped at 70 columns like ssh-keygen does.
std::string armour(std::string_view blob) {
  std::string b64 = base64Encode(blob), out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + "-----END OPENSSH PRIVATE KEY-----\n";
}

const std::string kMagic{"openssh-key-v1\0", 15};

// The start of an OpenSSH key: magic, the cipher name and some more fields.
std::string blob(std::string_view cipher) {
  return kMagic + be32(static_cast<std::uint32_t>(cipher.size())) + std::string(cipher) + be32(4) +
         "none" + be32(0) + be32(1);
}

// ---- keyEncrypted --------------------------------------------------------

struct encCase {
  std::string name, text;
  bool want;
};

void PrintTo(const encCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyEncrypted : public ::testing::TestWithParam<encCase> {};

TEST_P(KeyEncrypted, Decides) {
  EXPECT_EQ(keyEncrypted(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KeyEncrypted,
    ::testing::Values(
        encCase{"CipherNone", armour(blob("none")), false},
        encCase{"CipherAes", armour(blob("aes256-ctr")), true},
        encCase{"CipherCaseMatters", armour(blob("NONE")), true},
        encCase{"NoneWithZeroByte", armour(kMagic + be32(5) + std::string("none\0", 5)), true},
        encCase{"LengthBeyondTheData", armour(kMagic + be32(5) + "none"), false},
        encCase{"NoneExactlyAtTheEnd", armour(kMagic + be32(4) + "none"), false},
        encCase{"TooShort", armour(kMagic + "abc"), false},
        encCase{"WrongMagic", armour("openssh-key-v2" + std::string(1, '\0') + be32(4) + "aes1"),
                false},
        encCase{"MagicWithoutZero", armour("openssh-key-v1x" + be32(4) + "aes1"), false},
        encCase{"BadBase64",
                "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----",
                false},
        encCase{"NoEndLine", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + base64Encode(blob("aes")),
                false},
        encCase{"SpacesInsideTheBody",
                "-----BEGIN OPENSSH PRIVATE KEY-----\n " + base64Encode(blob("aes256-ctr")) +
                    " \t\r\n-----END OPENSSH PRIVATE KEY-----",
                true},
        encCase{
            "PemEncryptedHeader",
            "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n"
            "AAAA\n-----END RSA PRIVATE KEY-----",
            true},
        encCase{"Pkcs8Encrypted",
                "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----",
                true},
        encCase{"PlainPem", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----",
                false},
        encCase{"LowerCaseWordIsNoMark", "encrypted", false}, encCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

// ---- Keys made by ssh-keygen ---------------------------------------------
// The Windows edition has no ssh-keygen of its own to run.
#ifndef _WIN32

class RealKeys : public tempHome {
 protected:
  // Makes a key with ssh-keygen; extra arguments pick type, format, passphrase.
  fs::path keygen(const std::string& name, std::vector<std::string> args) {
    const fs::path p = sshFolder() / name;
    args.insert(args.end(), {"-q", "-C", "", "-f", p.string()});
    auto rc = platform::run(platform::hiddenCmd({}, "/usr/bin/ssh-keygen", args));
    EXPECT_TRUE(rc.ok() && *rc == 0)
        << (rc.ok() ? "exit " + std::to_string(*rc) : rc.err().message);
    return p;
  }
};

TEST_F(RealKeys, EncryptionIsSeen) {
  struct keyCase {
    std::string name;
    std::vector<std::string> args;
    bool encrypted;
  };
  const std::vector<keyCase> cases{
      {"ed_plain", {"-t", "ed25519", "-N", ""}, false},
      {"ed_pass", {"-t", "ed25519", "-N", "secret pass"}, true},
      {"ecdsa_plain", {"-t", "ecdsa", "-N", ""}, false},
      {"rsa_pem_plain", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}, false},
      {"rsa_pem_pass", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret"}, true},
      {"ecdsa_pkcs8_pass", {"-t", "ecdsa", "-m", "PKCS8", "-N", "secret"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = keygen(c.name, c.args);
    auto k = readKeyFile(text(p));
    ASSERT_TRUE(k.ok()) << k.err().message;
    EXPECT_EQ(k->Path, text(p));
    EXPECT_EQ(k->Encrypted, c.encrypted);
    EXPECT_TRUE(k->Key.starts_with("-----BEGIN ")) << k->Key;
    EXPECT_TRUE(k->Key.ends_with("PRIVATE KEY-----")) << k->Key;
  }
}
#endif

// ---- readKeyFile ---------------------------------------------------------

struct readCase {
  std::string name;
  std::string content;  // written as the file "k"
  std::string error;    // empty when the read succeeds
  std::string key;      // the expected text on success
};

void PrintTo(const readCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadKeyFile : public tempHome, public ::testing::WithParamInterface<readCase> {};

TEST_P(ReadKeyFile, Reads) {
  const auto& c = GetParam();
  const std::string p = text(put(".ssh/k", c.content));
  auto k = readKeyFile(p);
  if (!c.error.empty()) {
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.err().message, c.error);
    return;
  }
  ASSERT_TRUE(k.ok()) << k.err().message;
  EXPECT_EQ(*k, (keyResult{p, c.key, false}));
}

const std::string kPem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----";
// A key padded with trailing blanks to exactly `size` bytes.
std::string padded(std::size_t size) {
  return kPem + std::string(size - kPem.size(), ' ');
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadKeyFile,
    ::testing::Values(
        readCase{"Pem", kPem + "\n", "", kPem},
        readCase{"CrlfAndBlanks",
                 "\r\n  -----BEGIN PRIVATE KEY-----\r\nAAAA\r\n-----END PRIVATE KEY-----\r\n\r\n",
                 "", kPem},
        readCase{"Putty",
                 "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\n"
                 "Public-Lines: 2\nAAAA\nAAAA\nPrivate-Lines: 1\nAAAA\nPrivate-MAC: 00\n",
                 kNotPEM, ""},
        readCase{"PublicKey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
                 kNotPEM, ""},
        readCase{"ArmourNotAtTheStart", "junk\n" + kPem, kNotPEM, ""},
        readCase{"TooShort", "-----BEGIN ", kNotPEM, ""}, readCase{"Empty", "", kNotPEM, ""},
        readCase{"LargestAccepted", padded(kMaxKeyFile), "", kPem},
        readCase{"OneByteTooMany", padded(kMaxKeyFile + 1), kNotValid, ""},
        readCase{"Seventy KB", std::string(70 * 1000, 'A'), kNotValid, ""}),
    [](const auto& info) {
      std::string n = info.param.name;
      std::erase(n, ' ');
      return n;
    });

class KeyFiles : public tempHome {};

TEST_F(KeyFiles, MissingAndFolder) {
  const std::string missing = text(sshFolder() / "nope");
  auto k = readKeyFile(missing);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.err().message, "找不到私钥文件 " + missing);

  auto d = readKeyFile(text(sshFolder()));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.err().message, kNotValid);

#ifndef _WIN32
  auto dev = readKeyFile("/dev/zero");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.err().message, kNotValid);
#endif
}

TEST_F(KeyFiles, PickRequested) {
  put(".ssh/config",
      "Host a\n  IdentityFile ~/.ssh/work\nHost b\n  IdentityFile /opt/Keys/B\nHost c\n");
  const auto allowed = allowedKeyPaths(loadSSHHosts(sshFolder() / "config"));
  const std::string s = text(sshFolder());
  EXPECT_THAT(allowed, ::testing::UnorderedElementsAre(
                           lowerAscii(s + "/work"), "/opt/keys/b", lowerAscii(s + "/id_ed25519"),
                           lowerAscii(s + "/id_ecdsa"), lowerAscii(s + "/id_rsa")));
  struct pickCase {
    std::string requested, want;  // want empty: refused
  };
  const std::vector<pickCase> cases{
      {"~/.ssh/work", s + "/work"},      {"work", s + "/work"},
      {"%d/.ssh/./work", s + "/work"},   {"/opt/keys/b", "/opt/keys/b"},
      {"/OPT/KEYS/B", "/OPT/KEYS/B"},    {"~/.ssh/id_rsa", s + "/id_rsa"},
      {"id_ed25519", s + "/id_ed25519"}, {"/etc/passwd", ""},
      {"~/.ssh/work/../../.bashrc", ""}, {"~/.ssh/config", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto p = pickKeyPath(c.requested, allowed);
    if (c.want.empty()) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.err().message, kOnlyListed);
    } else {
      ASSERT_TRUE(p.ok()) << p.err().message;
      EXPECT_EQ(*p, c.want);
    }
  }
}

TEST_F(KeyFiles, PickDefault) {
  const std::string s = text(sshFolder());
  auto none = pickKeyPath("", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.err().message, kNoDefault);

  put(".ssh/id_rsa", kPem);
  EXPECT_EQ(pickKeyPath("", {}).valueOr(""), s + "/id_rsa");

  // A folder under a default name is passed over.
  fs::create_directories(sshFolder() / "id_ed25519");
  put(".ssh/id_ecdsa", kPem);
  EXPECT_EQ(pickKeyPath("", {}).valueOr(""), s + "/id_ecdsa");

  fs::remove(sshFolder() / "id_ed25519");
  put(".ssh/id_ed25519", kPem);
  EXPECT_EQ(pickKeyPath("", {}).valueOr(""), s + "/id_ed25519");
}

}  // namespace
}  // namespace tolm::ssh
