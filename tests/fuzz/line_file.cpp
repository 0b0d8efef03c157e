/*
 * Cuts the input into a section, a key, a value and a file, then sets, rereads and removes the
 * value.
 */
#include "platform/base/line_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"

// In any file, a value that was accepted reads back as it was given, and adds no section.
void Fuzz(std::string_view input) {
  FuzzedDataProvider data(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  const std::string section = data.ConsumeRandomLengthString(16);
  const std::string key = data.ConsumeRandomLengthString(16);
  const std::string value = data.ConsumeRandomLengthString(32);
  vosk::LineFile file(data.ConsumeRemainingBytesAsString());
  // Setting a value in a missing section creates it, so one more is expected then.
  const size_t sections = file.Sections().size() + (file.HasSection(section) ? 0 : 1);

  for (const auto& [name, text] : file.Pairs()) CHECK(file.Get(name) == text);
  file.SetInSection(section, key, value, {.quoted = true});
  // Without a text the write was not accepted, and there is nothing to reread.
  if (!file.Text()) return;

  vosk::LineFile reread(*file.Text());
  CHECK(reread.Get(section, key) == value);
  CHECK(reread.Sections().size() == sections);
  CHECK(reread.RemoveLine(key, vosk::Match::kAnywhere));
  reread.RemoveSection(section);
}
