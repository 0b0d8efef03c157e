#pragma once

// Has the firewall read the service files in /usr/local/etc/services.d again. 0 on success.
int VOSKFwRuleHup();
