#pragma once

#include "platform/core/strings.h"

// Key, line and section files, one edit at a time; vosk::LineFile gives the rules. A negative
// result is a failure. A write replaces the file atomically and keeps its mode, but takes no lock.
// A text that does not fit the caller's buffer is a failure, never cut short.
//
// A pair `format` is "%s=%s\n", optionally indented, optionally with the value in double quotes.

// How the line operations match their key.
inline constexpr int VKLIB_LINE_PREFIX = 0;
inline constexpr int VKLIB_LINE_WORD = 2;
inline constexpr int VKLIB_LINE_ANYWHERE = 1024;

// Non-zero for yes.
int VKLIBCFileExist(const char* path);
int VKLIBCFileCheckDir(const char* path);
// Creates the file when it is missing and stamps it with the time. Follows no link.
int VKLIBCFileTouch(const char* path);

// 1 when a line was found or removed, 0 when there is none.
int VKLIBCFileGetLine(const char* path, const char* key, char* buffer, int size, int match);
int VKLIBCFileRemoveLine(const char* path, const char* line);
// Replaces the line, appends it when there is none, or removes it when `line` is null.
int VKLIBCFileSetLine(const char* path, const char* key, const char* line, int match);
// Appends the line, creating the file if need be.
int VKLIBCFileAddLine(const char* path, const char* line);

// 1 when the key was found; a missing key is a failure.
int VKLIBCFileGetKeyValue(const char* path, const char* key, char* buffer, int size);
// `format` is a pair format, or a separator such as " ": the line whose first word is the key then
// becomes the key, the separator's first character and the value. A value that would not read back
// after the separator, such as one that begins with it, is a failure.
int VKLIBCFileSetKeyValue(const char* path, const char* key, const char* value, const char* format);

// 1 when the key was found; a missing key is a failure.
int VKLIBCFileGetSectionValue(const char* path, const char* section, const char* key, char* buffer,
                              int size);
int VKLIBCFileSetSectionValue(const char* path, const char* section, const char* key,
                              const char* value, const char* format);
// Adds the section's pairs to the hash and answers their number: 0 for a missing section.
int VKLIBCFileGetSection(const char* path, const char* section, VKLIBSZHASH** hash);
int VKLIBCFileSetSection(const char* path, const char* section, const VKLIBSZHASH* hash,
                         const char* format);
// Leaves a section that already exists as it is. Creates the file if need be.
int VKLIBCFileAddSection(const char* path, const char* section, const VKLIBSZHASH* hash,
                         const char* format);
