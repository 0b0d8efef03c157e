#pragma once

#include <map>
#include <string>

namespace vosk {
class StagedFile;
}

namespace VOSK::Tunvex {

// A key and value file held whole in memory: Read, change, Write. Both answer 0, or log and answer
// -1. Write replaces the file atomically, and takes no lock.
class Config {
 public:
  Config() = default;
  explicit Config(const std::string& path) : _strName(path) {}
  virtual ~Config() = default;

  virtual int Write() = 0;
  virtual int Read() = 0;

  void SetName(const std::string& path) { _strName = path; }
  std::string GetNameString() const { return _strName; }
  const char* GetNameCString() const { return _strName.c_str(); }
  std::string GetDirName() const;
  // Creates the last component only.
  int CheckAndMakeDir(const std::string& directory, unsigned int mode) const;

 protected:
  // The stored form of a value. A literal needs its own overload, or it would become a bool.
  static std::string ToText(const std::string& value) { return value; }
  static std::string ToText(const char* value) { return value; }
  static std::string ToText(bool value) { return value ? "yes" : "no"; }
  static std::string ToText(int value) { return std::to_string(value); }
  static std::string ToText(double value);

  bool CheckExists() const;
  bool MakeOwnDirectory() const;

  std::string _strName;
};

// A flat file of key=value lines.
class ConfigNoSection : public Config {
 public:
  using Config::Config;

  int Write() override;
  int Read() override;

  template <class Value>
  void AddKeyValue(const std::string& key, const Value& value) {
    values_[key] = ToText(value);
  }
  // A missing key is added, with an empty value.
  std::string GetKeyValue(const std::string& key) { return values_[key]; }
  std::map<std::string, std::string> GetKeyValues() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// A file of sections. Read adds to what is in memory, and fails at a section without keys.
class ConfigSection : public Config {
 public:
  using Sections = std::map<std::string, std::map<std::string, std::string>>;
  using Config::Config;

  int Write() override;
  int Read() override;
  // The first half of Write: the caller gets the temporary file, to rename or remove.
  int WriteTemp(std::string& temporary);

  template <class Value>
  void AddKeyValue(const std::string& section, const std::string& key, const Value& value) {
    sections_[section][key] = ToText(value);
  }
  // A missing section or key is added, with an empty value.
  std::string GetKeyValue(const std::string& section, const std::string& key) {
    return sections_[section][key];
  }
  Sections GetKeyValues() const { return sections_; }

  bool Find(const std::string& section) const { return sections_.contains(section); }
  bool Empty() const { return sections_.empty(); }
  void DeleteSection(const std::string& section) { sections_.erase(section); }

 private:
  bool Stage(vosk::StagedFile& file) const;

  Sections sections_;
};

}  // namespace VOSK::Tunvex
