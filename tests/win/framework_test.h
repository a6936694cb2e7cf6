// Resource ids of the framework tests' own dialogs.
#pragma once

#define IDD_AT_ORIGIN  100
#define IDD_PLACED     101
#define IDD_SUITE      102
#define ID_APP_PING    0x8001
