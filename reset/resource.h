// Resource ids of reset.exe
#pragma once

#define IDD_RESET_CONFIRM   102
#define IDI_RESET           128
#define IDI_RESET_SMALL     130
#define IDC_RESET_ICON      1000
#define IDC_STATIC_TEXT     65535   // stored as 0x0000FFFF in the template's id field
