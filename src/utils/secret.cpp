/*
 * Encrypts and decrypts through one helper, which takes the platform's conversion as a parameter
 * and turns its zero result into an empty optional.
 */
#include "utils/secret.h"

#include "platform/core/crypt.h"

namespace VOSK::Tunvex {
namespace {

std::optional<std::string> Convert(decltype(VKLIBCryptSzEncrypt) convert, const std::string& text) {
  char buffer[1024];
  if (convert(text.c_str(), buffer, sizeof buffer) == 0) return std::nullopt;
  // Copied up to the first NUL.
  return buffer;
}

}  // namespace

std::optional<std::string> EncryptSecret(const std::string& plain) {
  return Convert(VKLIBCryptSzEncrypt, plain);
}

std::optional<std::string> DecryptSecret(const std::string& stored) {
  return Convert(VKLIBCryptSzDecrypt, stored);
}

}  // namespace VOSK::Tunvex
