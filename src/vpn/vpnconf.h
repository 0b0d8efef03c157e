#pragma once

#include <functional>
#include <string>

#include "utils/owners.h"

namespace VOSK::Tunvex {

// One section of the package settings file, in memory from construction until Save. A missing
// section is created with its defaults. Writing waits for the settings lock; failures are thrown as
// TunvexException. Of two copies of one section, the last saved wins.
class VPNConf {
 public:
  explicit VPNConf(const char* section);
  virtual ~VPNConf() = default;

  void Load();
  void SetDefConf();
  void Save() const;
  // Saves, then runs `write`, which stores what the section's keys account for. When that throws,
  // the section is put back as it was stored before, so that the two stay in step.
  void SaveAlongWith(const std::function<void()>& write) const;

  // Null for a missing key. Valid until the object changes.
  const char* Get(const char* key) const;
  int Set(const char* key, const char* value);

  // A missing key reads as an empty text: off as a flag, and boost::bad_lexical_cast as a number.
  std::string GetText(const char* key) const;
  bool GetFlag(const char* key) const;
  int GetNumber(const char* key) const;

  // Refuses a text that the file cannot carry, with InternalErrorException.
  void SetText(const char* key, const std::string& value);
  void SetFlag(const char* key, bool value);
  void SetNumber(const char* key, int value);

 private:
  std::string _strSection;
  SzHash _pHash;
};

}  // namespace VOSK::Tunvex
