// Resource ids of tovra_agent.exe
#pragma once

#define IDD_AGENT_ABOUT         100
#define IDS_AGENT_ABOUT_MENU    101
#define IDD_AGENT_MAIN          102
#define IDS_SOCKET_INIT_FAILED  103
#define IDI_AGENT               128

// System-menu command of the About box; the system keeps the low four bits.
#define IDM_AGENT_ABOUT         0x0010
