#pragma once

namespace VOSK::Tunvex {

// Closes the connection records of earlier boots where the boot could not, once the database
// answers; ends when they are closed, or at once when no boot noted its beginning.
void BootRecordsThread();

}  // namespace VOSK::Tunvex
