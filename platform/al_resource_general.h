/* The general resource table of the platform and the variables it sets. The variable of a
 * resource is named after it with the prefix al_res_ ("1st_dow" is al_res_first_dow); the
 * resource debug_level sets al_debug_level (al_resource.h). */
#ifndef PLATFORM_AL_RESOURCE_GENERAL_H
#define PLATFORM_AL_RESOURCE_GENERAL_H

#include <stdint.h>
#include "zdb_export.h"

/* Declares the setting variables that al_resource_general.cpp defines and its table points to, so
   that other code can read a setting as a plain global. The variables are writable and carry no
   lock. The types and array sizes are checked against the definitions, because that file includes
   this header, but the sizes in the table are separate numbers that must be kept equal by hand. */
ZDB_BEGIN_DECLS

extern char al_res_ghoststart;
extern char al_res_ghostend;
/* Null until the setting is filled in, as are the other char pointers below. */
extern char *al_res_unixuser;
extern char al_res_usertype;
extern unsigned char al_res_exec_perms;
extern char al_res_startmenu[17];
extern int16_t al_res_compnr;
extern char al_res_company[31];
/* A single character such as '2', not a terminated string, so it cannot be passed where a C string
   is expected. */
extern char al_res_language;
extern char al_res_datalang[4];
extern char al_res_dateformat[7];
extern char al_res_datesep;
extern char al_res_timesep;
extern char al_res_thousep;
extern char al_res_radixchar;
extern int16_t al_res_starttime;
extern int16_t al_res_endtime;
extern int16_t al_res_termauth;
extern char al_res_compauth;
extern unsigned char al_res_history;
/* The 33 bytes include the terminator, which leaves 32 characters. */
extern char al_res_passwd[33];
/* Can be negative: the default is -1. */
extern int16_t al_res_lockdelay;
extern char al_res_first_dow;
extern char al_res_pacc[9];
extern char al_res_shell[21];
extern int16_t al_res_domaincheck;
extern char al_res_overflow_ch;
extern char al_res_hide_ch;
extern char al_res_noref_ch;
extern char al_res_input_ch;
extern int16_t al_res_timer;
extern unsigned char al_res_max_main;
extern char al_res_locale[15];
extern int16_t al_res_n_vrc_path;
extern int32_t al_res_bidi;
extern int32_t al_res_print_delay;
extern int32_t al_res_all_dev;
extern char *al_res_appl_server;
extern char al_res_std_program[17];
extern char *al_res_startprogram;
extern char *al_res_startprogram_gui;
extern char *al_res_startprogram_inet;
extern char *al_res_system_shell;
extern char al_res_timeam[16];
extern char al_res_timepm[16];
extern char al_res_timezone[51];
extern int32_t al_res_sens_labeling_enabled;
extern int32_t al_res_sens_non_sens_printing_device;
extern char al_res_hostname[30];
extern char *al_res_log_mailcmd;
extern char *al_res_log_errorhook;
extern int32_t al_res_use_extra_logging;
extern int32_t al_res_log_size;
extern int32_t al_res_stp_win_def;
extern char *al_res_def_textg;
extern char *al_res_def_textf;
extern char *al_res_text_auth;
extern char *al_res_roles;
extern int32_t al_res_stp_old_options;
extern int32_t al_res_stp_session_code;
extern int32_t al_res_enable_all_logs;
extern int32_t al_res_compress_iobuf_size;
extern int32_t al_res_toolbar1;
extern int32_t al_res_toolbar2;
extern int32_t al_res_unicode_l2d;
extern int32_t al_res_hide_format_errors;
extern int32_t al_res_no_ipc_msg_window;
/* Can be negative: the default is -1, so a plain test for nonzero also takes the default as set. */
extern int32_t al_res_high_ascii_tolerance;
extern int32_t al_res_shm_compat_mode;

ZDB_END_DECLS

#endif
