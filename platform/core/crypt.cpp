#include "platform/core/crypt.h"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/base/file.h"

namespace {

constexpr char kKeyFile[] = "/usr/vosk/etc/private/secret.key";
constexpr int kEncoding = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kOverhead = kNonceSize + crypto_secretbox_MACBYTES;

// The device's key, wiped from memory after use.
class Key {
 public:
  Key() : bytes_(vosk::ReadFile(kKeyFile).value_or("")) {}
  ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

  bool Usable() const { return sodium_init() >= 0 && bytes_.size() == crypto_secretbox_KEYBYTES; }
  const unsigned char* Get() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }

 private:
  std::string bytes_;
};

}  // namespace

int VKLIBCryptSzEncrypt(const char* plain, char* buffer, int size) {
  const Key key;
  if (plain == nullptr || buffer == nullptr || size < 1 || !key.Usable()) return 0;

  const size_t length = strlen(plain);
  std::vector<unsigned char> box(kOverhead + length);
  if (sodium_base64_encoded_len(box.size(), kEncoding) > static_cast<size_t>(size)) return 0;

  randombytes_buf(box.data(), kNonceSize);
  crypto_secretbox_easy(box.data() + kNonceSize, reinterpret_cast<const unsigned char*>(plain),
                        length, box.data(), key.Get());
  sodium_bin2base64(buffer, size, box.data(), box.size(), kEncoding);
  return 1;
}

int VKLIBCryptSzDecrypt(const char* stored, char* buffer, int size) {
  const Key key;
  if (stored == nullptr || buffer == nullptr || size < 1 || !key.Usable()) return 0;
  buffer[0] = '\0';
  if (stored[0] == '\0') return 1;

  std::vector<unsigned char> box(strlen(stored));
  size_t box_size = 0;
  if (sodium_base642bin(box.data(), box.size(), stored, box.size(), nullptr, &box_size, nullptr,
                        kEncoding) != 0 ||
      box_size < kOverhead || box_size - kOverhead >= static_cast<size_t>(size)) {
    return 0;
  }
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(buffer), box.data() + kNonceSize,
                                 box_size - kNonceSize, box.data(), key.Get()) != 0) {
    return 0;
  }
  buffer[box_size - kOverhead] = '\0';
  return 1;
}
