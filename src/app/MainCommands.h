// Commands and control ids of the main window.
#pragma once

// Commands of the key table "Main".
inline constexpr unsigned ID_MAIN_HELP = 40000;           // F1: consumed, does nothing
inline constexpr unsigned ID_MAIN_REFRESH = 40001;        // F5: the refresh action
inline constexpr unsigned ID_MAIN_PRINT_REPORT = 40002;   // F6: the printed status report
inline constexpr unsigned ID_MAIN_SCREEN_REPORT = 40003;  // F7: the on-screen status report

// Selectors and controls of the template "MAIN".
inline constexpr int IDC_ABOUT = 1000;
inline constexpr int IDC_PRINT_REPORT = 2000;
inline constexpr int IDC_REFRESH = 2200;
inline constexpr int IDC_SCREEN_REPORT = 2400;
inline constexpr int IDC_FIRST_PHYSICAL = 1900;  // 1900 to 1909: floppies A, B, hard disks 0 to 7
inline constexpr int IDC_FIRST_LOGICAL = 1700;   // 1700 to 1725: drive letters A to Z
inline constexpr int IDC_QUIT = 2;
inline constexpr int IDC_HELP_LINE = 201;
