// Identifiers shared by the resource script and the program.
#pragma once

#define IDR_MAINMENU 101
#define IDM_EXIT 40001
#define IDM_SPHERE 40002
