#include "platform/sdk/firewall.h"

#include "platform/core/process.h"

int VOSKFwRuleHup() { return VKLIBServiceReload("firewall"); }
