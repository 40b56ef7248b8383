// resource_win: the ids of the settings dialog and its controls, shared by velmora.rc and the
// dialog's code.
#pragma once

#define WIN_IDD_SETTINGS 100
#define WIN_IDC_SOUND 101
#define WIN_IDC_FOLDER 102
#define WIN_IDC_BROWSE 103
#define WIN_IDC_AUTOMATIC 104
#define WIN_IDC_ABOUT 105
