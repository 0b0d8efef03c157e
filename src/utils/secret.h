#pragma once

#include <optional>
#include <string>

// Secrets as they rest in files: encrypted under the device's key. Each gives nothing on failure.
namespace VOSK::Tunvex {

[[nodiscard]] std::optional<std::string> EncryptSecret(const std::string& plain);
[[nodiscard]] std::optional<std::string> DecryptSecret(const std::string& stored);

}  // namespace VOSK::Tunvex
