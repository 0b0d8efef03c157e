#pragma once

// Puts a copy of `from` in the place of `to`, atomically. A new file is readable by its owner only.
// 0 on success.
int VOSKFileCopy(const char* from, const char* to);
