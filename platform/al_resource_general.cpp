// The general resource table of the platform.
#include "platform/al_resource_general.h"

#include "platform/al_resource.h"
#include "platform/al_user.h"

extern "C" {

// Holds the variables of the platform's settings and a table that pairs setting names with a
// variable's address, type flags, an array size, a default text and, for some, a converter or an
// environment name. Nothing here fills the variables: code that gets the table through
// al_general_resources reaches them by address, while other code reads them directly by name.
// Before they are set, three variables already hold the value of their table default and the
// others are zero or null. A new setting needs a variable here, an extern in the header and a
// table entry.
char al_res_ghoststart;
char al_res_ghostend;
// The table entry of an AL_RES_TEXT setting holds the address of this pointer, not of a buffer, so
// no length limit is set here. The pointer is null until the setting is filled in, and code that
// runs earlier must allow for that.
char *al_res_unixuser;
// 'S' repeats the default text of the usertype entry in g_general. Change both together, or code
// that runs before registration sees another value than code that runs after it.
char al_res_usertype = 'S';  // defaults already: the logger reads it before registration
// Unsigned to match AL_RES_BYTE in its entry, which also names al_convert_exec_perms as the
// converter for the value.
unsigned char al_res_exec_perms;
// The size 17 stands again as a plain number in the startmenu entry. The two must change together,
// because the table gets only the address and cannot know the real room. The same holds for the
// other arrays.
char al_res_startmenu[17];
int16_t al_res_compnr;
char al_res_company[31];
// This is the character '2', not the number 2, so comparisons need the quotes.
char al_res_language = '2';  // as usertype
char al_res_datalang[4];
// The default "YYMMDD" is six characters and its terminator, which fills the seven bytes exactly.
// A longer format needs a larger array.
char al_res_dateformat[7];
// Zero, not '/', until the table default is applied, unlike usertype and language, which carry an
// initial value.
char al_res_datesep;
char al_res_timesep;
char al_res_thousep;
// The default is ',' with '.' as thousep, so it differs from the decimal point that printf writes
// in the C locale.
char al_res_radixchar;
int16_t al_res_starttime;
// The default text is "2400", well inside int16_t, whose largest value is 32767.
int16_t al_res_endtime;
int16_t al_res_termauth;
char al_res_compauth;
unsigned char al_res_history;
char al_res_passwd[33];
// Must stay signed: the default is "-1".
int16_t al_res_lockdelay;
char al_res_first_dow;
char al_res_pacc[9];
char al_res_shell[21];
int16_t al_res_domaincheck;
char al_res_overflow_ch;
char al_res_hide_ch;
char al_res_noref_ch;
char al_res_input_ch;
int16_t al_res_timer;
unsigned char al_res_max_main;
char al_res_locale[15];
// Set through al_convert_n_vrc_path. The vrc_path entry that follows it in the table has a
// converter but a null address, so it has no variable here.
int16_t al_res_n_vrc_path;
int32_t al_res_bidi;
int32_t al_res_print_delay;
int32_t al_res_all_dev;
char *al_res_appl_server;
// A fixed array, unlike the startprogram settings below, which are pointers. Code that handles
// both kinds must not treat them alike: this one is never null, only empty.
char al_res_std_program[17];
char *al_res_startprogram;
char *al_res_startprogram_gui;
char *al_res_startprogram_inet;
char *al_res_system_shell;
char al_res_timeam[16];
char al_res_timepm[16];
// Its environment name in the table is VORNTZ, so a search for the variable's own name does not
// find that way of setting it.
char al_res_timezone[51];
int32_t al_res_sens_labeling_enabled;
int32_t al_res_sens_non_sens_printing_device;
char al_res_hostname[30];
char *al_res_log_mailcmd;
char *al_res_log_errorhook;
// The 1 must stay equal to the default text "1" of its entry, so that logging behaves the same
// before and after registration.
int32_t al_res_use_extra_logging = 1;  // as usertype
int32_t al_res_log_size;
int32_t al_res_stp_win_def;
char *al_res_def_textg;
char *al_res_def_textf;
char *al_res_text_auth;
char *al_res_roles;
int32_t al_res_stp_old_options;
int32_t al_res_stp_session_code;
int32_t al_res_enable_all_logs;
int32_t al_res_compress_iobuf_size;
int32_t al_res_toolbar1;
int32_t al_res_toolbar2;
// The table default is "1" but the variable starts at 0, so a reader that runs before the defaults
// are applied sees the opposite setting. Its environment name is NEWBIDI.
int32_t al_res_unicode_l2d;
// Its entry has no default text, so the 0 of static storage is the only starting value given here.
int32_t al_res_hide_format_errors;
int32_t al_res_no_ipc_msg_window;
int32_t al_res_high_ascii_tolerance;
int32_t al_res_shm_compat_mode;
}

namespace {

// The flag must match the variable's C type: AL_RES_CHAR for char, AL_RES_BYTE for unsigned char,
// AL_RES_SHORT for int16_t, AL_RES_INT for int32_t, AL_RES_TEXT for a char pointer and
// AL_RES_ARRAY for a char array. The address column takes all of these without a cast, so the
// compiler reports no mismatch. The size column is the array length with the terminator, and 0 for
// the other types. The entry with the empty name must stay last, since no count is handed out with
// the table.
al_resource g_general[] = {
    {"ghoststart", &al_res_ghoststart, AL_RES_CHAR, 0, "<", nullptr, nullptr, nullptr},
    {"ghostend", &al_res_ghostend, AL_RES_CHAR, 0, ">", nullptr, nullptr, nullptr},
    {"unixuser", &al_res_unixuser, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"usertype", &al_res_usertype, AL_RES_CHAR, 0, "S", nullptr, nullptr, nullptr},
    {"exec_perms", &al_res_exec_perms, AL_RES_BYTE | AL_RES_CONV, 0, "1", al_convert_exec_perms,
     nullptr, nullptr},
    {"startmenu", al_res_startmenu, AL_RES_ARRAY, 17, "", nullptr, nullptr, nullptr},
    {"compnr", &al_res_compnr, AL_RES_SHORT, 0, nullptr, nullptr, nullptr, nullptr},
    {"company", al_res_company, AL_RES_ARRAY, 31, "Main company", nullptr, nullptr, nullptr},
    {"language", &al_res_language, AL_RES_CHAR | AL_RES_ENV, 0, "2", nullptr, "KHU_LANG", nullptr},
    {"datalang", al_res_datalang, AL_RES_ARRAY | AL_RES_ENV, 4, "", nullptr, "KHU_DATA_LANG",
     nullptr},
    {"dateformat", al_res_dateformat, AL_RES_ARRAY, 7, "YYMMDD", nullptr, nullptr, nullptr},
    {"datesep", &al_res_datesep, AL_RES_CHAR, 0, "/", nullptr, nullptr, nullptr},
    {"timesep", &al_res_timesep, AL_RES_CHAR, 0, ":", nullptr, nullptr, nullptr},
    {"thousep", &al_res_thousep, AL_RES_CHAR, 0, ".", nullptr, nullptr, nullptr},
    {"radixchar", &al_res_radixchar, AL_RES_CHAR, 0, ",", nullptr, nullptr, nullptr},
    {"starttime", &al_res_starttime, AL_RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"endtime", &al_res_endtime, AL_RES_SHORT, 0, "2400", nullptr, nullptr, nullptr},
    {"termauth", &al_res_termauth, AL_RES_SHORT | AL_RES_CONV, 0, "", al_convert_termauth, nullptr,
     nullptr},
    {"compauth", &al_res_compauth, AL_RES_CHAR | AL_RES_CONV, 0, nullptr, al_convert_compauth,
     nullptr, nullptr},
    {"history", &al_res_history, AL_RES_BYTE, 0, "0", nullptr, nullptr, nullptr},
    {"passwd", al_res_passwd, AL_RES_ARRAY | AL_RES_RAW, 33, nullptr, nullptr, nullptr, nullptr},
    {"lockdelay", &al_res_lockdelay, AL_RES_SHORT, 0, "-1", nullptr, nullptr, nullptr},
    {"1st_dow", &al_res_first_dow, AL_RES_CHAR, 0, "1", nullptr, nullptr, nullptr},
    {"pacc", al_res_pacc, AL_RES_ARRAY, 9, nullptr, nullptr, nullptr, nullptr},
    {"shell", al_res_shell, AL_RES_ARRAY, 21, nullptr, nullptr, nullptr, nullptr},
    {"domaincheck", &al_res_domaincheck, AL_RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"overflow_ch", &al_res_overflow_ch, AL_RES_CHAR, 0, "!", nullptr, nullptr, nullptr},
    {"hide_ch", &al_res_hide_ch, AL_RES_CHAR, 0, "+", nullptr, nullptr, nullptr},
    {"noref_ch", &al_res_noref_ch, AL_RES_CHAR, 0, "*", nullptr, nullptr, nullptr},
    {"input_ch", &al_res_input_ch, AL_RES_CHAR, 0, "u", nullptr, nullptr, nullptr},
    {"timer", &al_res_timer, AL_RES_SHORT, 0, "0", nullptr, nullptr, nullptr},
    {"max_main", &al_res_max_main, AL_RES_BYTE, 0, "5", nullptr, nullptr, nullptr},
    {"locale", al_res_locale, AL_RES_ARRAY | AL_RES_ENV, 15, "ISO-8859-1", nullptr, "KHU_LOCALE",
     nullptr},
    {"n_vrc_path", &al_res_n_vrc_path, AL_RES_SHORT | AL_RES_CONV, 0, nullptr,
     al_convert_n_vrc_path, nullptr, nullptr},
    {"vrc_path", nullptr, 0 | AL_RES_CONV, 0, nullptr, al_convert_vrc_path, nullptr, nullptr},
    {"bidi", &al_res_bidi, AL_RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"print_delay", &al_res_print_delay, AL_RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"all_dev", &al_res_all_dev, AL_RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"debug_level", &al_debug_level, AL_RES_INT | AL_RES_OCTAL | AL_RES_ENV, 0, "0", nullptr,
     "DEBUG_LEVEL", nullptr},
    {"appl_server", &al_res_appl_server, AL_RES_TEXT, 0, "vshell", nullptr, nullptr, nullptr},
    {"std_program", al_res_std_program, AL_RES_ARRAY | AL_RES_ENV, 17, "", nullptr,
     "KHU_STD_PROGRAM", nullptr},
    {"startprogram", &al_res_startprogram, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"startprogram_gui", &al_res_startprogram_gui, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"startprogram_inet", &al_res_startprogram_inet, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"system_shell", &al_res_system_shell, AL_RES_TEXT, 0, "/bin/sh", nullptr, nullptr, nullptr},
    {"timeam", al_res_timeam, AL_RES_ARRAY, 16, "am", nullptr, nullptr, nullptr},
    {"timepm", al_res_timepm, AL_RES_ARRAY, 16, "pm", nullptr, nullptr, nullptr},
    {"timezone", al_res_timezone, AL_RES_ARRAY | AL_RES_ENV, 51, "Europe/Amsterdam", nullptr,
     "VORNTZ", nullptr},
    {"sens_labeling_enabled", &al_res_sens_labeling_enabled, AL_RES_INT, 0, "0", nullptr, nullptr,
     nullptr},
    {"sens_non_sens_printing_device", &al_res_sens_non_sens_printing_device, AL_RES_INT, 0, "0",
     nullptr, nullptr, nullptr},
    {"hostname", al_res_hostname, AL_RES_ARRAY, 30, nullptr, nullptr, nullptr, nullptr},
    {"log_mailcmd", &al_res_log_mailcmd, AL_RES_TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"log_errorhook", &al_res_log_errorhook, AL_RES_TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"use_extra_logging", &al_res_use_extra_logging, AL_RES_INT, 0, "1", nullptr, nullptr, nullptr},
    {"log_size", &al_res_log_size, AL_RES_INT, 0, "512", nullptr, nullptr, nullptr},
    {"stp_win_def", &al_res_stp_win_def, AL_RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"def_textg", &al_res_def_textg, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"def_textf", &al_res_def_textf, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"text_auth", &al_res_text_auth, AL_RES_TEXT, 0, "", nullptr, nullptr, nullptr},
    {"roles", &al_res_roles, AL_RES_TEXT, 0, nullptr, nullptr, nullptr, nullptr},
    {"stp_old_options", &al_res_stp_old_options, AL_RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"stp_session_code", &al_res_stp_session_code, AL_RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"enable_all_logs", &al_res_enable_all_logs, AL_RES_INT | AL_RES_ENV, 0, "0", nullptr,
     "ENABLE_ALL_LOGS", nullptr},
    {"compress_iobuf_size", &al_res_compress_iobuf_size, AL_RES_INT, 0, "0", nullptr, nullptr,
     nullptr},
    {"toolbar1", &al_res_toolbar1, AL_RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"toolbar2", &al_res_toolbar2, AL_RES_INT, 0, "0", nullptr, nullptr, nullptr},
    {"unicode_l2d", &al_res_unicode_l2d, AL_RES_INT | AL_RES_ENV, 0, "1", nullptr, "NEWBIDI",
     nullptr},
    {"hide_format_errors", &al_res_hide_format_errors, AL_RES_INT | AL_RES_ENV, 0, nullptr, nullptr,
     "HIDE_FORMAT_ERRORS", nullptr},
    {"no_ipc_msg_window", &al_res_no_ipc_msg_window, AL_RES_INT | AL_RES_ENV, 0, "0", nullptr,
     "NO_IPC_MSG_WINDOW", nullptr},
    {"high_ascii_tolerance", &al_res_high_ascii_tolerance, AL_RES_INT | AL_RES_ENV, 0, "-1",
     nullptr, nullptr, nullptr},
    {"shm_compat_mode", &al_res_shm_compat_mode, AL_RES_INT, 0, "0", nullptr, nullptr, nullptr},
    // Room for resources that programs add at run time.
    {"(reserved)", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"(reserved)", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"(reserved)", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"(reserved)", nullptr, AL_RES_RESERVED, 0, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Returns the table itself, not a copy, and it is writable: a change made through the pointer is
// seen by every later caller. The storage is static, so the caller must not free it.
extern "C" al_resource *al_general_resources(void) {
    return g_general;
}
