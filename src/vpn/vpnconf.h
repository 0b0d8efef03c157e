#pragma once

#include <functional>
#include <map>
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

  // The section's keys and values.
  using Values = std::map<std::string, std::string>;

  // Runs `work` with the settings lock held. A thread that holds it already goes on at once, so
  // that a writer can hold it from its read of the stored settings to its last write.
  static void HoldingLock(const std::function<void()>& work);

  void Load();
  void SetDefConf();
  void Save() const;
  // Writes only the keys whose value differs from `read`, into the section as it is stored when
  // the settings lock is held: a key that this copy left as it was keeps what another writer has
  // stored meanwhile.
  void SaveChangesSince(const Values& read) const;
  const std::string& Section() const { return _strSection; }
  Values GetValues() const;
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
