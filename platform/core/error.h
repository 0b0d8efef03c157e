#pragma once

// The calling thread's last platform error, and where it was recorded.

inline constexpr int VKLIB_ERR_OUT_OF_MEMORY = 0x200;
inline constexpr int VKLIB_ERR_PERMISSION = 0x300;
inline constexpr int VKLIB_ERR_READ = 0x900;
inline constexpr int VKLIB_ERR_WRITE = 0xA00;
inline constexpr int VKLIB_ERR_BAD_PARAMETERS = 0xD00;
inline constexpr int VKLIB_ERR_NOT_FOUND = 0x2000;

// `file` must outlive the record, as __FILE__ does.
void VKLIBCErrSetEx(int code, const char* file, int line);
int VKLIBCErrGet();
const char* VKLIBCErrorGetFile();
int VKLIBCErrorGetLine();

// Records `code` and is -1, for a return statement.
#define VKLIB_FAILURE(code) (VKLIBCErrSetEx(code, __FILE__, __LINE__), -1)
