#pragma once

#include "platform/core/strings.h"

// The name as the name service spells it. Negative for an unknown account.
int VKLIBUserRealNameGet(const char* name, char* buffer, int size);
int VKLIBGroupRealNameGet(const char* name, char* buffer, int size);

// The decimal ids of the user's groups, for the caller to free. Null for an unknown user.
VKLIBSZLIST* VKLIBGroupInfoListGet(const char* user);

// Seconds for which a web login stays valid.
int VKLIBCConfGetQIMOSTimeout();
